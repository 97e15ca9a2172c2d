#!/usr/bin/env bash
# Installs the Debian packages of the layers asked for, and nothing else.
# Idempotent and non-interactive; safe to run twice.
#
#   scripts/setup.sh [LAYER...]      (default: build test)
#
# Layers:
#   build     compile, link and run the programs (the demo needs only this)
#   test      the test suite: GoogleTest, expat (a strict XML parser for
#             checking answers), the deployment check (dpkg-dev,
#             systemd-analyze), the window test's font, a comma locale
#   package   the Debian package (scripts/package.sh)
#   bench     the benchmark programs: Google Benchmark, SQLite
#   load      what bench/run and scripts/load.sh drive them with: wrk, nginx,
#             python3, curl
#   fuzz      scripts/fuzz.sh and scripts/sanitize.sh: clang with libFuzzer
#             and the sanitizer runtimes
#   fixtures  tests/data/pe/make-fixtures.sh: the MinGW cross toolchain
#   display   a virtual X server, to run the manager on a machine without one
#
# Installing never leaves a system service enabled or running: while packages
# are installed no service is started (policy-rc.d), and a package that came
# with a service (nginx) has it disabled again. bench/run starts nginx from a
# configuration of its own and stops it.
set -euo pipefail

layer_packages() {
  case "$1" in
    build)
      echo build-essential cmake ninja-build pkg-config \
        libpugixml-dev libmicrohttpd-dev libcurl4-openssl-dev \
        libsystemd-dev qt6-base-dev ;;
    test) echo googletest libgtest-dev libgmock-dev libexpat1-dev dpkg-dev systemd fonts-liberation2 locales ;;
    package) echo dpkg-dev ;;
    bench) echo libbenchmark-dev libsqlite3-dev ;;
    load) echo wrk nginx python3 curl ;;
    fuzz) echo clang libclang-rt-dev ;;
    fixtures) echo mingw-w64 ;;
    display) echo xvfb ;;
    *)
      echo "setup: unknown layer '$1' (build, test, package, bench, load, fuzz, fixtures, display)" >&2
      return 1 ;;
  esac
}

# Services the packages above bring; each is disabled again when this script
# installed its package.
service_packages=(nginx:nginx.service)

layers=("$@")
((${#layers[@]})) || layers=(build test)

packages=()
for layer in "${layers[@]}"; do
  list="$(layer_packages "$layer")" || exit 2
  read -r -a names <<<"$list"
  packages+=("${names[@]}")
done

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

missing=()
for p in "${packages[@]}"; do
  installed "$p" || [[ " ${missing[*]} " == *" $p "* ]] || missing+=("$p")
done

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

# Keeps maintainer scripts from starting services while this script installs
# packages; an administrator's own policy-rc.d is left as it is.
policy=/usr/sbin/policy-rc.d
own_policy=0
block_service_starts() {
  [ -e "$policy" ] && return 0
  printf '#!/bin/sh\n# Written by a package set-up script while it installs; removed afterwards.\nexit 101\n' |
    "${sudo_cmd[@]}" tee "$policy" >/dev/null
  "${sudo_cmd[@]}" chmod 0755 "$policy"
  own_policy=1
}
allow_service_starts() {
  ((own_policy)) && "${sudo_cmd[@]}" rm -f "$policy"
  own_policy=0
}

# Disables, without starting or stopping anything else, the services of the
# packages this run installed.
disable_new_services() {
  local entry pkg unit
  for entry in "${service_packages[@]}"; do
    pkg="${entry%%:*}" unit="${entry#*:}"
    [[ " ${missing[*]} " == *" $pkg "* ]] || continue
    echo "setup: disabling $unit, which the $pkg package enabled"
    "${sudo_cmd[@]}" systemctl disable --no-reload "$unit" >/dev/null 2>&1 ||
      "${sudo_cmd[@]}" rm -f "/etc/systemd/system/multi-user.target.wants/$unit"
    if [ -x "/etc/init.d/${unit%.service}" ] && command -v update-rc.d >/dev/null; then
      "${sudo_cmd[@]}" update-rc.d "${unit%.service}" disable >/dev/null 2>&1 || true
    fi
  done
}

if ((${#missing[@]})); then
  echo "setup: installing ${#missing[@]} Debian packages for the layers '${layers[*]}'"
  echo "setup: ${missing[*]}"
  echo "setup: on a new machine this takes a few minutes; each package is named as it is set up"
  export DEBIAN_FRONTEND=noninteractive
  trap allow_service_starts EXIT
  block_service_starts
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" |
    sed -n 's/^Setting up \([^ ]*\).*/setup:   set up \1/p'
  disable_new_services
  allow_service_starts
  trap - EXIT
else
  echo "setup: the layers '${layers[*]}' are installed"
fi

# A locale whose decimal separator is a comma, for the tests that check that
# numbers in XML do not depend on the user's locale and that INI files use it.
if [[ " ${layers[*]} " == *" test "* ]] && ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
  echo "setup: generating the de_DE.UTF-8 locale"
  "${sudo_cmd[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8 ||
    echo "setup: could not generate de_DE.UTF-8; the comma-locale tests will be skipped"
fi
