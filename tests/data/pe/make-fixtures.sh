#!/usr/bin/env bash
# Rebuilds the small Windows executables next to this script from their
# resource scripts with the MinGW cross toolchain (Debian package mingw-w64).
# Each is a do-nothing program with one resource section, stripped.
set -euo pipefail
cd "$(dirname "$0")"
bash ../../../scripts/setup.sh fixtures
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

build() {  # build <name> <toolchain prefix> <entry symbol>
  local name="$1" cc="$2-gcc" windres="$2-windres" entry="$3"
  "$windres" --codepage=65001 -O coff -i "$name.rc" -o "$tmp/$name.res.o"
  "$cc" -Os -s -nostdlib -Wl,--entry="$entry" -Wl,--no-insert-timestamp \
    -o "$name.exe" tiny.c "$tmp/$name.res.o"
}

build v8_8_10_856 x86_64-w64-mingw32 entry
build v8_8_0_5 i686-w64-mingw32 _entry
build v8_8_27_5 x86_64-w64-mingw32 entry
build no_translation x86_64-w64-mingw32 entry
build no_version x86_64-w64-mingw32 entry
