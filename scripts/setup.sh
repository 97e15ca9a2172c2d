#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test, run the demo
# and run the benchmarks. Idempotent and non-interactive; safe to run twice.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  dpkg-dev systemd  # the Debian package (dpkg-shlibdeps) and its unit check (systemd-analyze)
  libpugixml-dev libmicrohttpd-dev libcurl4-openssl-dev
  qt6-base-dev fonts-liberation2
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang clang-format libclang-rt-dev  # libclang-rt-dev: libFuzzer and the sanitizer runtimes for clang
  mingw-w64
  curl wrk sqlite3 libsqlite3-dev nginx
  python3
  xvfb
  locales
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "setup: all packages present"
fi

# A locale whose decimal separator is a comma, for the tests that check that
# numbers in XML do not depend on the user's locale and that INI files use it.
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
  echo "setup: generating the de_DE.UTF-8 locale"
  "${sudo_cmd[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8 ||
    echo "setup: could not generate de_DE.UTF-8; the comma-locale tests will be skipped"
fi
