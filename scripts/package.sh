#!/usr/bin/env bash
# Builds the Debian package corvina-cvsearch_<version>_<arch>.deb from a
# Release build in build-release/ (or $BUILD_DIR), leaves it there and lists
# what it holds and what it depends on.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-release}"
bash "$root/scripts/setup.sh" build package
BUILD_DIR="$build" BUILD_TYPE=Release bash "$root/scripts/build.sh" -DBUILD_TESTING=OFF
cd "$build"
rm -f corvina-cvsearch_*.deb
cpack -G DEB
deb="$(ls "$build"/corvina-cvsearch_*.deb)"
dpkg-deb -f "$deb" Package Version Architecture Depends
dpkg-deb -c "$deb"
echo "package: $deb"
