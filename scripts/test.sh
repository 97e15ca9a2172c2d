#!/usr/bin/env bash
# Sets up the machine (the build and test layers), builds everything and runs
# the test suite with CTest.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh" build test
bash "$root/scripts/build.sh" -DCORVINA_REQUIRE_TESTS=ON
cd "${BUILD_DIR:-$root/build}"
export QT_QPA_PLATFORM=offscreen
ctest --output-on-failure -j "$(nproc)" --timeout 300
