#!/usr/bin/env bash
# Configures and builds the project into build/ (or $BUILD_DIR). Extra
# arguments go to the configure step.
#
# Environment: BUILD_DIR, BUILD_TYPE (default RelWithDebInfo), BUILD_TARGETS
# (default: everything; the demo builds only its two programs),
# CORVINA_WERROR=1 (a warning fails the build; CI sets it).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
werror=OFF
[[ "${CORVINA_WERROR:-0}" == 1 ]] && werror=ON
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DCORVINA_WERROR="$werror" "$@" >/dev/null
targets=()
[[ -n "${BUILD_TARGETS:-}" ]] && read -r -a targets <<<"--target $BUILD_TARGETS"
cmake --build "$build" -j "$(nproc)" "${targets[@]}"
