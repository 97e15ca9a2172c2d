#!/usr/bin/env bash
# Load and abuse run against the engine on a large generated catalogue. Builds
# in Release, serves a catalogue of 100 000 programmes through cvsearch beside
# the stand-in library server on free loopback ports, under a machine root of
# its own, then checks:
#   1. wrk, 64 connections for LOAD_SECONDS (60) over a mix of searches, after
#      a 10 s warm-up with the same mix: no socket error, no answer other than
#      2xx, and resident memory at rest after the run no larger than after the
#      warm-up (sampled every 5 s during the run for the peak);
#   2. 500 idle connections held open while another client is served;
#   3. an over-long URL, an over-long header and requests that never finish
#      sending, each answered with an error or closed, the engine serving
#      normally right after;
#   4. abuse from 127.0.0.2 while 127.0.0.1 (the library server) is served:
#      the processor time of the costliest queries, memory while 60 and 16
#      clients ask for every programme and never read and while 186 ask by
#      HEAD, 1100 unfinished request heads, a GET trickling its body, and
#      how long /STOP takes with two costly searches running.
# The idle and slow connections come from 127.0.0.2 as well: the listener
# caps the connections of one address.
# Prints a short report and exits non-zero when a check fails.
#
#   scripts/load.sh      LOAD_SECONDS=60 LOAD_CONNECTIONS=64 LOAD_COUNT=100000
#                        LOAD_IDLE=500 CVSEARCH_THREADS (unset: thread per connection)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh" build load
build="${LOAD_BUILD_DIR:-$root/build-release}"
seconds="${LOAD_SECONDS:-60}"
connections="${LOAD_CONNECTIONS:-64}"
count="${LOAD_COUNT:-100000}"
idle="${LOAD_IDLE:-500}"
warmup=10
# Memory at rest may grow by this much over the run: percent of the figure
# after the warm-up plus a fixed allowance for allocator noise.
grow_percent=10
grow_mb=16

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j 2 --target cvsearch corvina-standin >/dev/null
bin="$build/bin"

work="$(mktemp -d)"
machine="$work/root"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
report() {
  local key=$1
  shift
  printf "%-10s %s\n" "$key" "$*"
}
fail() {
  report FAIL "$1"
  failures=$((failures + 1))
}

# A port is taken when something on this machine answers on it.
taken() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

rss_kb() { awk '/VmRSS/ {print $2}' "/proc/$engine_pid/status"; }

# The engine answers a search with a result set.
serves() {
  local body
  body="$(curl -s -m 30 "http://127.0.0.1:$engine_port$1")" && [[ $body == *"<"* ]]
}

# ---- Catalogue, stand-in server and engine --------------------------------------------
python3 "$root/scripts/gencatalogue.py" --count "$count" --seed 1 -o "$work/catalogue.xml"
for ((p = 20000 + RANDOM % 20000; ; p += 10)); do
  if ! taken "$p" && ! taken $((p + 2)); then xml_port=$p; break; fi
done
engine_port=$((xml_port + 2))
data="$machine/var/opt/Corvina/v8"
mkdir -p "$data/Config" "$data/Server"
printf '[QXsvr]\nSVRip=127.0.0.1\nXMLport=%s\n' "$xml_port" >"$data/Config/QX8comms.ini"
printf '[QX8_CVFservice]\nDataFile=%s\nName=ClickView\n' "$work/catalogue.xml" \
  >"$data/Server/QX8_Addin.ini"
export CORVINA_ROOT="$machine"
"$bin/corvina-standin" --port "$xml_port" >"$work/standin.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  grep -q listening "$work/standin.out" 2>/dev/null && break
  sleep 0.1
done
"$bin/cvsearch" </dev/null >"$work/engine.out" 2>&1 &
engine_pid=$!
pids+=("$engine_pid")
ready=0
for _ in $(seq 300); do
  if "$bin/cvsearch" /STATUS /Q 2>/dev/null | grep -q Ready; then ready=1; break; fi
  kill -0 "$engine_pid" 2>/dev/null || break
  sleep 0.2
done
if ((!ready)); then
  echo "load.sh: the engine did not get ready" >&2
  tail -20 "$work/engine.out" >&2
  exit 1
fi
probe="/search?F=title&Q=gallipoli&M=1"
report engine "pid $engine_pid port $engine_port, $count programmes," \
  "$(stat -c %s "$work/catalogue.xml" | awk '{printf "%.1f MB file", $1 / 1048576}')," \
  "listener threads ${CVSEARCH_THREADS:-per connection}"

# ---- 1. wrk over a mix of searches, memory sampled -------------------------------------
cat >"$work/mix.lua" <<'LUA'
-- Selective searches in every mode and field, two-word and phrase searches,
-- some finding nothing, and every 50th a common word (8 000 hits, 6 MB).
local paths = {
  "/search?F=searchable&Q=gallipoli&M=1", "/search?F=title&Q=health&M=0",
  "/search?F=notes&Q=volcano&M=2", "/search?F=subject&Q=earth&M=3",
  "/search?F=searchable&Q=gallipoli+war&M=1", "/search?F=title&Q=%22world+war%22&M=0",
  "/search?F=searchable&Q=pythagoras&M=2", "/search?F=title&Q=macbeth&M=4",
  "/search?F=searchable&Q=zzzznothing&M=1", "/search?F=title&Q=kokoda&M=1&B=1",
  "/search?F=notes&Q=trenches&M=0",
}
local i = 0
request = function()
  i = i + 1
  if i % 50 == 0 then return wrk.format("GET", "/search?F=searchable&Q=revision&M=1") end
  return wrk.format("GET", paths[(i % #paths) + 1])
end
LUA
run_wrk() {
  wrk -t2 -c"$connections" -d"$1s" --timeout 30s --latency -s "$work/mix.lua" \
    "http://127.0.0.1:$engine_port" >"$2" 2>&1 || true
}
# Memory at rest: a few seconds after the last request, when the answers in
# flight have been sent and freed.
rest_kb() {
  sleep 3
  rss_kb
}
run_wrk "$warmup" "$work/warmup.out"
rss_start="$(rest_kb)"
samples="$work/rss"
(
  while kill -0 "$engine_pid" 2>/dev/null; do
    rss_kb >>"$samples"
    sleep 5
  done
) &
sampler=$!
pids+=("$sampler")
run_wrk "$seconds" "$work/wrk.out"
kill "$sampler" 2>/dev/null || true
wait "$sampler" 2>/dev/null || true
rss_end="$(rest_kb)"

requests="$(awk '/requests in/ {print $1}' "$work/wrk.out")"
rps="$(awk '/Requests\/sec/ {print $2}' "$work/wrk.out")"
p50="$(awk '$1 == "50%" {print $2}' "$work/wrk.out")"
p99="$(awk '$1 == "99%" {print $2}' "$work/wrk.out")"
errors="$(grep -hE 'Socket errors|Non-2xx' "$work/warmup.out" "$work/wrk.out" | tr -s ' ' |
  paste -sd';' || true)"
report wrk "$connections connections ${seconds}s after a ${warmup}s warm-up:" \
  "${requests:-0} requests, $rps req/s, latency p50 $p50 p99 $p99"
if [[ -z $requests ]] || ((requests == 0)); then
  fail "wrk made no requests: $(head -5 "$work/wrk.out")"
elif [[ -n $errors ]]; then
  fail "wrk:$errors"
fi
rss_peak="$(sort -n "$samples" | tail -1)"
mb() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }
report memory "resident MB at rest: after the warm-up $(mb "$rss_start"), after the run" \
  "$(mb "$rss_end"); during the run, every 5 s: $(while read -r kb; do
    printf '%s ' "$(mb "$kb")"
  done <"$samples")(peak $(mb "$rss_peak"))"
limit_kb=$((rss_start + rss_start * grow_percent / 100 + grow_mb * 1024))
if ((rss_end > limit_kb)); then
  fail "memory grew: $(mb "$rss_end") MB at rest > $(mb "$limit_kb") MB allowed"
fi
serves "$probe" || fail "no answer right after the wrk run"

# ---- 2. Idle connections held while another client is served -----------------------------
python3 "$root/scripts/loadprobe.py" idle "$engine_port" "$probe" --count "$idle" \
  >"$work/idle.out" 2>&1 &
idle_pid=$!
sleep 3
held="$(awk '/VmRSS/ {r = $2} /Threads/ {t = $2} END {printf "%.1f MB, %d threads", r / 1024, t}' \
  "/proc/$engine_pid/status")"
if ! wait "$idle_pid"; then
  fail "idle connections: $(paste -sd' ' "$work/idle.out")"
fi
report idle "$(paste -sd' ' "$work/idle.out") engine_while_held=($held)"
serves "$probe" || fail "no answer right after the idle connections"

# ---- 3. Over-long requests and requests that never finish ----------------------------------
for mode in overlong slow; do
  if ! python3 "$root/scripts/loadprobe.py" "$mode" "$engine_port" "$probe" \
    >"$work/$mode.out" 2>&1; then
    fail "$mode: $(paste -sd' ' "$work/$mode.out")"
  fi
  report "$mode" "$(paste -sd' ' "$work/$mode.out")"
  serves "$probe" || fail "no answer right after the $mode requests"
done

# ---- 4. Abuse -------------------------------------------------------------------------------
hz="$(getconf CLK_TCK)"
cpu_ticks() { awk '{print $14 + $15}' "/proc/$engine_pid/stat"; }
# The engine's processor seconds for one request.
cost() {
  local before after
  before="$(cpu_ticks)"
  curl -s -o /dev/null -m 300 "http://127.0.0.1:$engine_port$1" || true
  after="$(cpu_ticks)"
  awk -v t=$((after - before)) -v hz="$hz" 'BEGIN {printf "%.2f", t / hz}'
}
repeat() { for ((i = 0; i < $2; i++)); do printf '%s+' "$1"; done; }
# Distinct short words that each occur in nearly every programme's texts:
# every one of them costs a pass over all compared texts.
many=""
for w in e a i o t n s r h l d c u m f p g w y b v k er an re on at en nd ti es or \
  te of ed is it al ar st to nt ng se ha as ou io le ve co me de hi ri ro ic ne ea ra ce li th ll; do
  many+="$w+"
done
worst="/search?F=searchable&M=2&Q=${many%+}"
report cost "processor seconds per request:" \
  "8000 x t (M=1) $(cost "/search?F=searchable&M=1&Q=$(repeat t 8000)")," \
  "8000 x e (M=2) $(cost "/search?F=searchable&M=2&Q=$(repeat e 8000)")," \
  "64 distinct common words (M=2) $(cost "$worst")," \
  "the same in M=0 $(cost "${worst/M=2/M=0}"), M=1 $(cost "${worst/M=2/M=1}")," \
  "M=3 $(cost "${worst/M=2/M=3}"), M=4 $(cost "${worst/M=2/M=4}")," \
  "e repeated 64 times $(cost "/search?F=searchable&M=2&Q=$(repeat e 64)")," \
  "every programme (M=1, empty Q) $(cost "/search?F=searchable&M=1&Q=")"
all_bytes="$(curl -s -m 120 "http://127.0.0.1:$engine_port/search?Q=" | wc -c)"
# Peak resident memory while a probe holds its connections.
peak_during() {
  local out=$1 peak_file="$work/peak" probe_pid
  shift
  : >"$peak_file"
  python3 "$root/scripts/loadprobe.py" "$@" >"$out" 2>&1 &
  probe_pid=$!
  while kill -0 "$probe_pid" 2>/dev/null; do
    rss_kb >>"$peak_file"
    sleep 0.5
  done
  wait "$probe_pid" || fail "$(paste -sd' ' "$out")"
  mb "$(sort -n "$peak_file" | tail -1)"
}
rest="$(rest_kb)"
report noread "every programme is $(awk -v b="$all_bytes" 'BEGIN {printf "%.1f MB", b / 1048576}');" \
  "resident MB at rest $(mb "$rest"), peak with 60 never reading" \
  "$(peak_during "$work/noread60.out" noread "$engine_port" "/search?Q=" --count 60 --hold 15)," \
  "with 16 $(peak_during "$work/noread16.out" noread "$engine_port" "/search?Q=" --count 16 --hold 10)," \
  "with 186 HEAD $(peak_during "$work/head.out" noread "$engine_port" "/search?Q=" --count 186 \
    --hold 10 --method HEAD); $(paste -sd' ' "$work/head.out")"
sleep 12 # the never-read connections are closed by the idle time-out
for mode in trickle; do
  python3 "$root/scripts/loadprobe.py" "$mode" "$engine_port" "$probe" >"$work/$mode.out" 2>&1 ||
    fail "$mode: $(paste -sd' ' "$work/$mode.out")"
  report "$mode" "$(paste -sd' ' "$work/$mode.out")"
done
python3 "$root/scripts/loadprobe.py" slow "$engine_port" "$probe" --count 1100 --served 30 \
  >"$work/flood.out" 2>&1 || fail "flood: $(paste -sd' ' "$work/flood.out")"
report flood "1100 unfinished heads: $(paste -sd' ' "$work/flood.out")," \
  "engine threads after $(awk '/Threads/ {print $2}' "/proc/$engine_pid/status")"
serves "$probe" || fail "no answer right after the abuse"

kill -0 "$engine_pid" 2>/dev/null || fail "the engine is no longer running"
# Last: a stop while two costly searches run.
searches=()
for _ in 1 2; do
  curl -s -o /dev/null -m 300 "http://127.0.0.1:$engine_port$worst" &
  searches+=($!)
done
sleep 0.3
stop_start="$(date +%s.%N)"
"$bin/cvsearch" /STOP >/dev/null 2>&1 || true
while kill -0 "$engine_pid" 2>/dev/null; do sleep 0.1; done
report stop "$(awk -v a="$stop_start" -v b="$(date +%s.%N)" 'BEGIN {printf "%.1f", b - a}') s" \
  "from /STOP to the engine's end with two costly searches running"
wait "${searches[@]}" || true
if ((failures)); then
  report result "FAILED ($failures)"
  exit 1
fi
report result ok
