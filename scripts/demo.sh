#!/usr/bin/env bash
# Sets up, builds, and serves the sample catalogue through the search handler
# on port 16003 (PORT overrides). Ctrl+C stops it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
exec "$build/bin/cvsearch-demo" \
  --catalogue "$root/samples/clickview-sample.xml" \
  --port "${PORT:-16003}" \
  --log "$build/demo/cvsearch-demo.log"
