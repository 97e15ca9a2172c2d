#!/usr/bin/env bash
# Builds the project with sanitizers and runs the whole test suite under them.
#   scripts/sanitize.sh asan   AddressSanitizer + UndefinedBehaviorSanitizer, into build-asan/
#   scripts/sanitize.sh tsan   ThreadSanitizer, into build-tsan/
# Extra arguments go to ctest (for example -R qcINI).
#
# Every program of the run (test programs and the engines, stand-in servers
# and services they start, which inherit the environment) writes its reports
# to $build/sanitizer/<program>.<pid> rather than to its standard error, which
# a service sends to /dev/null. A report ends the program with an error, and
# any report left there fails the run and is printed at its end, so a finding
# in a child process is never lost even when its test passed.
#
# The instrumented programs run several times slower; CORVINA_TEST_TIME_SCALE
# stretches the tests' waits for other threads and processes to match.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
mode="${1:-}"
shift || true
case "$mode" in
  asan) sanitize="address,undefined" scale=3 ;;
  tsan) sanitize="thread" scale=5 ;;
  *) echo "usage: $0 asan|tsan [ctest arguments]" >&2; exit 2 ;;
esac
build="${BUILD_DIR:-$root/build-$mode}"
bash "$root/scripts/setup.sh" build test
BUILD_DIR="$build" BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  bash "$root/scripts/build.sh" -DCORVINA_SANITIZE="$sanitize"

reports="$build/sanitizer"
rm -rf "$reports"
mkdir -p "$reports"
chmod 1777 "$reports"  # services may run under other accounts
log="log_path=$reports/report:log_exe_name=1"
export QT_QPA_PLATFORM=offscreen
export CORVINA_TEST_TIME_SCALE="${CORVINA_TEST_TIME_SCALE:-$scale}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}:$log"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}:$log"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp}:$log"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp}"

cd "$build"
status=0
SECONDS=0
ctest --output-on-failure -j "$(nproc)" --timeout 900 "$@" || status=$?
echo "sanitize.sh $mode: ctest ended with $status after ${SECONDS}s"
found=("$reports"/*)
if [ -e "${found[0]}" ]; then
  for report in "${found[@]}"; do
    echo "==== $report"
    cat "$report"
  done
  echo "sanitize.sh $mode: ${#found[@]} sanitizer report(s) in $reports" >&2
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
