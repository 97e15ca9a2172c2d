#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/ and runs each for the given
# number of seconds (default 60), starting from its seed corpus.
#   scripts/fuzz.sh [seconds] [target...]   targets: the names in fuzz/*_fuzz.cpp
# New inputs go to build-fuzz/corpus/<target>/, findings to
# build-fuzz/findings/<target>/; the script fails when a target finds a fault.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh" build fuzz
seconds="${1:-60}"
shift || true
build="${BUILD_DIR:-$root/build-fuzz}"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$root"/fuzz/*_fuzz.cpp; do
    n="$(basename "$f" .cpp)"
    targets+=("${n%_fuzz}")
  done
fi
werror=OFF  # CORVINA_WERROR=1: a warning fails the build, as in CI
[[ "${CORVINA_WERROR:-0}" == 1 ]] && werror=ON
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCORVINA_FUZZ=ON \
  -DBUILD_TESTING=OFF -DCORVINA_WERROR="$werror" >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/%/_fuzz}"
# The targets write their inputs to files (the INI layer syncs every write to
# disk): a memory-backed temporary folder keeps them from waiting on the disk.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
failed=0
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  findings="$build/findings/$t"
  mkdir -p "$corpus" "$findings"
  echo "== $t: $seconds s"
  if ! "$build/bin/${t}_fuzz" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
      -timeout=10 -artifact_prefix="$findings/" -print_final_stats=1 \
      "$corpus" "$root/fuzz/corpus/$t" 2>"$build/$t.log"; then
    echo "   FAULT found: see $build/$t.log and $findings/"
    failed=1
  fi
  grep -E "^stat::number_of_executed_units|^Done" "$build/$t.log" || true
done
exit "$failed"
