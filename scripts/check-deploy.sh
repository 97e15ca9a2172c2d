#!/usr/bin/env bash
# Checks what a Linux machine gets from a built tree: the Debian package
# builds and holds the programs (and nothing else in bin/), its maintainer
# scripts are sound shell that install and remove the service through the
# packaged engine, and the packaged engine answers --help, -h and --version
# without starting. (The unit the engine writes is verified by its tests.)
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
! grep -q '/systemd/system/' "$work/contents" ||
  fail "the package ships a unit of its own: $(grep '/systemd/system/' "$work/contents" | tr '\n' ' ')"
installed="$(grep -c '/bin/[^/]\+$' "$work/contents" || true)"
[ "$installed" -eq "${#expected[@]}" ] ||
  fail "bin/ holds more than ${expected[*]}: $(grep '/bin/[^/]\+$' "$work/contents" | tr '\n' ' ')"
echo "check-deploy: package holds ${expected[*]}"

# The maintainer scripts: sound shell, naming the engine the package holds.
dpkg-deb -x "$deb" "$work/root"
dpkg-deb -e "$deb" "$work/control"
exec_start="$(grep -x '.*/bin/cvsearch' "$work/contents")"
for script in postinst prerm postrm; do
  [ -x "$work/control/$script" ] || fail "the package lacks an executable $script"
  sh -n "$work/control/$script" || fail "$script is not sound shell"
  ! grep -q '@[A-Z_]*@' "$work/control/$script" || fail "$script holds an unconfigured @VALUE@"
done
grep -q "^engine=$exec_start\$" "$work/control/postinst" || fail "postinst does not run $exec_start"
grep -q '"$engine" /INSTALL' "$work/control/postinst" || fail "postinst does not install the service"
grep -q '"$engine" /UNINSTALL' "$work/control/prerm" || fail "prerm does not remove the service"
echo "check-deploy: maintainer scripts install and remove the service through $exec_start"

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
