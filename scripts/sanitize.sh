#!/usr/bin/env bash
# Builds the project with sanitizers and runs the whole test suite under them.
#   scripts/sanitize.sh asan   AddressSanitizer + UndefinedBehaviorSanitizer, into build-asan/
#   scripts/sanitize.sh tsan   ThreadSanitizer, into build-tsan/
# Extra arguments go to ctest (for example -R qcINI).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
mode="${1:-}"
shift || true
case "$mode" in
  asan) sanitize="address,undefined" ;;
  tsan) sanitize="thread" ;;
  *) echo "usage: $0 asan|tsan [ctest arguments]" >&2; exit 2 ;;
esac
build="${BUILD_DIR:-$root/build-$mode}"
BUILD_DIR="$build" BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  bash "$root/scripts/build.sh" -DCORVINA_SANITIZE="$sanitize"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp}"
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 900 "$@"
