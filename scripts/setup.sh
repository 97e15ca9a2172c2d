#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test, run the demo
# and run the benchmarks. Idempotent and non-interactive; safe to run twice.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libpugixml-dev libmicrohttpd-dev libcurl4-openssl-dev libsimpleini-dev
  qt6-base-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang clang-format
  mingw-w64
  curl wrk sqlite3 libsqlite3-dev nginx
  python3
  xvfb
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "setup: all packages present"
fi
