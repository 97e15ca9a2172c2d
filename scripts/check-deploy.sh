#!/usr/bin/env bash
# Checks what a Linux machine gets from a built tree: the Debian package
# builds and holds the programs and the engine's systemd unit (and nothing
# else in bin/), the unit passes systemd-analyze verify, and the packaged
# engine answers --help, -h and --version without starting.
#
#   scripts/check-deploy.sh [BUILD_DIR]     (default: build/)
#
# Works on a copy: the package and everything unpacked go to a temporary
# folder that is removed afterwards. Exit code 0 when every check passes.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-${BUILD_DIR:-$root/build}}" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() {
  echo "check-deploy: FAILED: $*" >&2
  exit 1
}

# The package.
(cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }
deb="$(ls "$work"/package/*.deb 2>/dev/null | head -n 1)"
[ -n "$deb" ] || fail "cpack made no .deb"
echo "check-deploy: built $(basename "$deb")"
dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' >"$work/contents"

expected=(cvsearch)
[ -x "$build/bin/cvsearchmgr" ] && expected+=(cvsearchmgr)
for program in "${expected[@]}"; do
  grep -qx ".*/bin/$program" "$work/contents" || fail "the package lacks $program"
done
unit="$(grep -x '.*/systemd/system/cvsearch\.service' "$work/contents")" ||
  fail "the package lacks cvsearch.service"
installed="$(grep -c '/bin/[^/]\+$' "$work/contents" || true)"
[ "$installed" -eq "${#expected[@]}" ] ||
  fail "bin/ holds more than ${expected[*]}: $(grep '/bin/[^/]\+$' "$work/contents" | tr '\n' ' ')"
echo "check-deploy: package holds ${expected[*]} and $unit"

# The unit, verified with its paths moved into the unpacked package (verify
# wants the programs it names to exist). Verify reports a bad setting as a
# warning and still ends with 0, so any output fails the check.
dpkg-deb -x "$deb" "$work/root"
exec_start="$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$work/root$unit")"
bindir="$(dirname "$exec_start")"
[ -x "$work/root$exec_start" ] || fail "ExecStart names $exec_start, which the package lacks"
mkdir -p "$work/verify"
sed "s|$bindir/|$work/root$bindir/|g" "$work/root$unit" >"$work/verify/cvsearch.service"
verdict="$(systemd-analyze verify "$work/verify/cvsearch.service" 2>&1)" && [ -z "$verdict" ] ||
  fail "systemd-analyze verify: $verdict"
echo "check-deploy: systemd-analyze verify passed"

# The packaged engine at a terminal, on a machine of its own.
engine="$work/root$exec_start"
for flag in --help -h; do
  out="$(CORVINA_ROOT="$work/machine" "$engine" "$flag" </dev/null 2>&1)" ||
    fail "cvsearch $flag exited with $?"
  grep -q '^Usage: "cvsearch"' <<<"$out" || fail "cvsearch $flag printed no usage text"
done
out="$(CORVINA_ROOT="$work/machine" "$engine" --version </dev/null 2>&1)" ||
  fail "cvsearch --version exited with $?"
grep -q '^cvsearch [0-9]' <<<"$out" || fail "cvsearch --version printed: $out"
echo "check-deploy: cvsearch --help, -h and --version answer"
echo "check-deploy: all checks passed"
