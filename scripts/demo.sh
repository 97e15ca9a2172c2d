#!/usr/bin/env bash
# The engine on the sample catalogue: sets up and builds, then runs the
# stand-in library server and cvsearch in the console under ./demo-root (a
# machine root of its own), prints search URLs to try, and stops both cleanly
# on Ctrl+C.
#
# Environment: BUILD_DIR (default ./build), DEMO_PORT (the stand-in server's
# XML port; the engine listens on it + 2; default: the first free pair from
# 16101 on).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
echo "demo: checking the Debian packages the programs need (scripts/setup.sh build)"
bash "$root/scripts/setup.sh" build
echo "demo: building cvsearch and corvina-standin into $build (a few minutes the first time)"
BUILD_TARGETS="cvsearch corvina-standin" bash "$root/scripts/build.sh"
bin="$build/bin"

# A port is taken when something on this machine answers on it.
taken() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
xml_port="${DEMO_PORT:-}"
if [[ -z "$xml_port" ]]; then
  for ((p = 16101; p < 16400; p += 10)); do
    if ! taken "$p" && ! taken $((p + 2)); then xml_port=$p; break; fi
  done
fi
[[ -n "$xml_port" ]] || { echo "demo: no free pair of ports found" >&2; exit 1; }
engine_port=$((xml_port + 2))

export CORVINA_ROOT="$root/demo-root"
data="$CORVINA_ROOT/var/opt/Corvina/v8"
rm -rf "$CORVINA_ROOT"
mkdir -p "$data/Config" "$data/Server"
cat >"$data/Config/QX8comms.ini" <<EOF
[QXsvr]
SVRip=127.0.0.1
XMLport=$xml_port
TestGap=2
TestRetries=3
EOF
cat >"$data/Server/QX8_Addin.ini" <<EOF
[QX]
Tracing=0
[QX8_CVFservice]
DataFile=$root/samples/clickview-sample.xml
Name=ClickView Demo
Cycle=15
EOF

server_pid=""
engine_pid=""
stop_all() {
  trap - INT TERM EXIT
  [[ -n "$engine_pid" ]] && kill -TERM "$engine_pid" 2>/dev/null || true
  [[ -n "$engine_pid" ]] && wait "$engine_pid" 2>/dev/null || true
  [[ -n "$server_pid" ]] && kill -TERM "$server_pid" 2>/dev/null || true
  [[ -n "$server_pid" ]] && wait "$server_pid" 2>/dev/null || true
  echo "demo: stopped"
}
trap stop_all INT TERM EXIT

"$bin/corvina-standin" --port "$xml_port" \
  --registrations "$CORVINA_ROOT/registrations.txt" >"$CORVINA_ROOT/standin.out" 2>&1 &
server_pid=$!
for _ in $(seq 50); do
  grep -q listening "$CORVINA_ROOT/standin.out" 2>/dev/null && break
  sleep 0.1
done
grep -q listening "$CORVINA_ROOT/standin.out" || {
  cat "$CORVINA_ROOT/standin.out" >&2
  exit 1
}

echo "demo: stand-in library server listening on port $xml_port; starting the engine"
"$bin/cvsearch" </dev/null &
engine_pid=$!
for _ in $(seq 100); do
  "$bin/cvsearch" /STATUS /Q 2>/dev/null | grep -q Ready && break
  kill -0 "$engine_pid" 2>/dev/null || exit 1
  sleep 0.2
done

cat <<EOF

------------------------------------------------------------
The engine serves the sample catalogue on port $engine_port
(stand-in library server on port $xml_port; files under demo-root/).
Try, in another terminal:

  curl 'http://127.0.0.1:$engine_port/search?F=title&Q=health&M=0&B=1'
  curl 'http://127.0.0.1:$engine_port/search?F=title,notes&Q=jazz&M=1&B=1'
  curl 'http://127.0.0.1:$engine_port/search?F=subject&Q=music&M=2&B=1'

  CORVINA_ROOT=$CORVINA_ROOT $bin/cvsearch /STATUS /Q

Registrations the library server received: demo-root/registrations.txt
Press Ctrl+C to stop.
------------------------------------------------------------
EOF
wait "$engine_pid" || true
engine_pid=""
