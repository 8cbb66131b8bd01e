#!/usr/bin/env bash
# The gateway against nginx in one run, in front of the upstream stub (an
# epoll server far faster than either), with CPUs pinned apart: the load
# generator, the stub, and the proxy under test (nginx with 4 workers, or the
# gateway) on the same 4 CPUs. Prints a Markdown report.
#
#   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVARA_BENCH=ON
#   cmake --build build-bench
#   bench/gateway_vs_nginx.sh
#
# DURATION (10s), ROUNDS (3), LOAD_CPUS (0-1), STUB_CPUS (6-7),
# PROXY_CPUS (2-5), BUILD (build-bench); SKIP_WRK=1 leaves the request table
# out. Needs wrk and nginx.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
duration=${DURATION:-10s}
rounds=${ROUNDS:-3}
load_cpus=${LOAD_CPUS:-0-1}
stub_cpus=${STUB_CPUS:-6-7}
proxy_cpus=${PROXY_CPUS:-2-5}
probe="$build/bench_stream_probe"

# --- the stub -------------------------------------------------------------
taskset -c "$stub_cpus" "$build/bench_upstream_stub" --threads 2 > "$work/stub.out" 2> "$work/stub.err" &
stub_pid=$!
pids+=($stub_pid)
for _ in $(seq 200); do [[ -s $work/stub.out ]] && break; sleep 0.05; done
FAKE_URL=$(head -n1 "$work/stub.out")
stub_port=${FAKE_URL##*:}

# --- the gateway ----------------------------------------------------------
PIN_GATEWAY="taskset -c $proxy_cpus" start_gateway
gateway_port=$GATEWAY_PORT

# --- nginx ----------------------------------------------------------------
NGINX_WORKERS=4 PIN_NGINX="taskset -c $proxy_cpus" start_nginx "$stub_port"
nginx_port=$NGINX_PORT
nginx_pid=$NGINX_PID

# CPU seconds used so far by a process and its children's threads.
cpu_seconds() {  # pid...
  local total=0 t
  for pid in "$@"; do
    t=$(awk '{print $14 + $15}' "/proc/$pid/stat")
    total=$((total + t))
  done
  echo "scale=3; $total / $(getconf CLK_TCK)" | bc
}
nginx_pids() { echo "$nginx_pid $(pgrep -P "$nginx_pid" | tr '\n' ' ')"; }

to_us() {  # wrk latency such as 512.00us, 1.20ms, 1.01s
  awk -v v="$1" 'BEGIN { n = v + 0; if (v ~ /us$/) print n; else if (v ~ /ms$/) print n * 1000; else if (v ~ /s$/) print n * 1000000; else print n }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "-"; else printf "%.2f", a / b }'; }
added() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", a - b }'; }
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

write_post_lua

# wrk_round NAME URL CONNECTIONS -> "rps p50_us p99_us"
wrk_round() {
  local threads=$(( $3 < 2 ? 1 : 2 )) out
  out=$(taskset -c "$load_cpus" wrk -t "$threads" -c "$3" -d "$duration" --latency -s "$work/post.lua" "$2")
  if grep -q "Non-2xx" <<< "$out"; then echo "non-2xx answers from $1:" >&2; echo "$out" >&2; exit 1; fi
  echo "$(awk '/Requests\/sec/ {print $2}' <<< "$out") $(to_us "$(awk '$1=="50%" {print $2}' <<< "$out")") $(to_us "$(awk '$1=="99%" {print $2}' <<< "$out")")"
}

declare -A rps p50 p99 qp99 wp99 qrps wrps
if [[ -z ${SKIP_WRK:-} ]]; then
stub_cpu_start=$(cpu_seconds "$stub_pid"); stub_wall_start=$(date +%s.%N)
# Rounds are the outer loop, so the three targets share whatever else the
# machine is doing at the time.
for round in $(seq "$rounds"); do
  for c in 1 16 64; do
    for name in direct nginx gateway; do
      case $name in
        direct) url="http://127.0.0.1:$stub_port/api/v1/messages" ;;
        nginx) url="http://127.0.0.1:$nginx_port/api/v1/messages" ;;
        gateway) url="http://127.0.0.1:$gateway_port/v1/messages" ;;
      esac
      wrk_round "$name" "$url" "$c" >> "$work/rounds.$name.$c"
    done
  done
done
for c in 1 16 64; do
  for name in direct nginx gateway; do
    rps[$name,$c]=$(awk '{print $1}' "$work/rounds.$name.$c" | median)
    p50[$name,$c]=$(awk '{print $2}' "$work/rounds.$name.$c" | median)
    p99[$name,$c]=$(awk '{print $3}' "$work/rounds.$name.$c" | median)
  done
done
stub_cpu=$(echo "$(cpu_seconds "$stub_pid") - $stub_cpu_start" | bc)
stub_wall=$(echo "$(date +%s.%N) - $stub_wall_start" | bc)


echo "## Gateway against nginx ($(date -u +%Y-%m-%d), $(nproc) CPUs; wrk on $load_cpus, stub on $stub_cpus, proxy on $proxy_cpus)"
echo
echo "1 KiB POST to /v1/messages, 1 KiB JSON answer; median of $rounds rounds of $duration."
echo
echo "| | 1 conn | 16 conns | 64 conns |"
echo "|---|---|---|---|"
row() { printf '| %s | %s | %s | %s |\n' "$1" "$2" "$3" "$4"; }
row "stub direct req/s (p50 µs)" "${rps[direct,1]} (${p50[direct,1]})" "${rps[direct,16]} (${p50[direct,16]})" "${rps[direct,64]} (${p50[direct,64]})"
for c in 1 16 64; do
  na[$c]=$(added "${p50[nginx,$c]}" "${p50[direct,$c]}")
  ga[$c]=$(added "${p50[gateway,$c]}" "${p50[direct,$c]}")
done
row "nginx added p50" "+${na[1]} µs" "+${na[16]} µs" "+${na[64]} µs"
row "gateway added p50 (× nginx)" "+${ga[1]} µs ($(ratio "${ga[1]}" "${na[1]}")×)" "+${ga[16]} µs ($(ratio "${ga[16]}" "${na[16]}")×)" "+${ga[64]} µs ($(ratio "${ga[64]}" "${na[64]}")×)"
row "nginx req/s (p99 µs)" "${rps[nginx,1]} (${p99[nginx,1]})" "${rps[nginx,16]} (${p99[nginx,16]})" "${rps[nginx,64]} (${p99[nginx,64]})"
row "gateway req/s (× nginx; p99 µs)" "${rps[gateway,1]} ($(ratio "${rps[gateway,1]}" "${rps[nginx,1]}")×; ${p99[gateway,1]})" "${rps[gateway,16]} ($(ratio "${rps[gateway,16]}" "${rps[nginx,16]}")×; ${p99[gateway,16]})" "${rps[gateway,64]} ($(ratio "${rps[gateway,64]}" "${rps[nginx,64]}")×; ${p99[gateway,64]})"
echo
echo "Stub headroom: over all rounds it used $(awk -v c="$stub_cpu" -v w="$stub_wall" 'BEGIN { printf "%.0f%%", 100 * c / w / 2 }') of its 2 CPUs."
echo

# --- p99 while the app rewrites its credentials -------------------------------
# The app itself provisions its API key again 100 times a second (ensure_key:
# a call to the stub, then one synced rewrite of credentials.json), while wrk
# runs; each round measures the gateway without and then with the writes.
cat > "$work/rewrite.py" <<'PY'
import sys, time
path, seconds = sys.argv[1], float(sys.argv[2])
with open(path, "w", buffering=1) as harness:
    start, n = time.monotonic(), 0
    while time.monotonic() - start < seconds:
        n += 1
        harness.write('{"id":%d,"cmd":"ensure_key"}\n' % (1000000 + n))
        time.sleep(max(0.0, start + n * 0.01 - time.monotonic()))
PY
seconds=${duration%s}
for round in $(seq "$rounds"); do
  for c in 16 64; do
    url="http://127.0.0.1:$gateway_port/v1/messages"
    wrk_round gateway "$url" "$c" >> "$work/quiet.$c"
    taskset -c "$load_cpus" python3 "$work/rewrite.py" "$work/gateway.in" "$((seconds + 1))" &
    writer=$!
    sleep 0.5
    wrk_round gateway "$url" "$c" >> "$work/writes.$c"
    wait "$writer"
  done
done
stored=$(grep -c '"id":1[0-9]\{6\},"ok"' "$work/gateway.out" || true)
failed=$(grep -c '"id":1[0-9]\{6\},"err"' "$work/gateway.out" || true)
echo "| gateway p99 with the app rewriting credentials.json 100×/s | 16 conns | 64 conns |"
echo "|---|---|---|"
for c in 16 64; do
  qp99[$c]=$(awk '{print $3}' "$work/quiet.$c" | median)
  wp99[$c]=$(awk '{print $3}' "$work/writes.$c" | median)
  qrps[$c]=$(awk '{print $1}' "$work/quiet.$c" | median)
  wrps[$c]=$(awk '{print $1}' "$work/writes.$c" | median)
done
printf '| without writes: p99 µs (req/s) | %s (%s) | %s (%s) |\n' "${qp99[16]}" "${qrps[16]}" "${qp99[64]}" "${qrps[64]}"
printf '| with writes: p99 µs (req/s) | %s (%s) | %s (%s) |\n' "${wp99[16]}" "${wrps[16]}" "${wp99[64]}" "${wrps[64]}"
printf '| p99 with / without | %s× | %s× |\n' "$(ratio "${wp99[16]}" "${qp99[16]}")" "$(ratio "${wp99[64]}" "${qp99[64]}")"
echo
echo "Credential writes: $stored stored by ensure_key, $failed failed."
echo
fi

# --- time to the first event ------------------------------------------------
small='{"model":"stub-1","stream":true}'
first() {  # port path -> median µs to the first body byte over 300 requests
  taskset -c "$load_cpus" "$probe" "$1" "$2" "$TOKEN" "$small" 300 1 | sed 's/.*first_us=\([0-9]*\).*/\1/'
}
fd=$(first "$stub_port" /api/v1/messages)
fn=$(first "$nginx_port" /api/v1/messages)
fg=$(first "$gateway_port" /v1/messages)
fgem=$(first "$gateway_port" /v1beta/models/stub-1:streamGenerateContent)
echo "| time to the first event (median of 300) | µs | added |"
echo "|---|---|---|"
echo "| stub direct | $fd | |"
echo "| nginx | $fn | +$(added "$fn" "$fd") |"
echo "| gateway, pass-through | $fg | +$(added "$fg" "$fd") ($(ratio "$(added "$fg" "$fd")" "$(added "$fn" "$fd")")× nginx) |"
echo "| gateway, Gemini translation | $fgem | +$(added "$fgem" "$fd") |"
echo

# --- 50 MB streams ----------------------------------------------------------
big='{"model":"stub-50000000","stream":true}'
stream_run() {  # name port path cpu-pids...
  local name=$1 port=$2 path=$3; shift 3
  local before after out
  before=$(cpu_seconds "$@")
  out=$(taskset -c "$load_cpus" "$probe" "$port" "$path" "$TOKEN" "$big" 1 1)
  after=$(cpu_seconds "$@")
  local total_us=$(sed 's/.*total_us=\([0-9]*\).*/\1/' <<< "$out")
  echo "$name $total_us $(echo "$after - $before" | bc)"
}
upstream_bytes=$(taskset -c "$load_cpus" "$probe" "$stub_port" /api/v1/chat/completions "$TOKEN" "$big" 1 1 | sed 's/.*bytes=\([0-9]*\).*/\1/')
read -r _ d_us _ <<< "$(stream_run direct "$stub_port" /api/v1/messages "$stub_pid")"
read -r _ n_us n_cpu <<< "$(stream_run nginx "$nginx_port" /api/v1/messages $(nginx_pids))"
read -r _ g_us g_cpu <<< "$(stream_run gateway "$gateway_port" /v1/messages "$GATEWAY_PID")"
read -r _ t_us t_cpu <<< "$(stream_run gemini "$gateway_port" /v1beta/models/stub-50000000:streamGenerateContent "$GATEWAY_PID")"
mbs() { awk -v b="$upstream_bytes" -v us="$1" 'BEGIN { printf "%.0f", b / us }'; }
echo "| $((upstream_bytes / 1000000)) MB SSE stream | MB/s | proxy CPU s |"
echo "|---|---|---|"
echo "| stub direct | $(mbs "$d_us") | |"
echo "| nginx pass-through | $(mbs "$n_us") | $n_cpu |"
echo "| gateway pass-through (× nginx) | $(mbs "$g_us") ($(ratio "$(mbs "$g_us")" "$(mbs "$n_us")")×) | $g_cpu |"
echo "| gateway Gemini translation | $(mbs "$t_us") | $t_cpu |"
echo

# --- memory with 64 streams of 10 MB ----------------------------------------
rss_run() {  # path
  local before peak now probe_pid
  before=$(rss_kib "$GATEWAY_PID"); peak=$before
  taskset -c "$load_cpus" "$probe" "$gateway_port" "$1" "$TOKEN" '{"model":"stub-10000000","stream":true}' 1 64 > /dev/null &
  probe_pid=$!
  while kill -0 "$probe_pid" 2>/dev/null; do
    now=$(rss_kib "$GATEWAY_PID"); (( now > peak )) && peak=$now
    sleep 0.02
  done
  wait "$probe_pid"
  echo "$(( (peak - before) / 1024 ))"
}
rp=$(rss_run /v1/messages)
rg=$(rss_run /v1beta/models/stub-10000000:streamGenerateContent)
echo "RSS growth with 64 concurrent 10 MB streams: pass-through +$rp MB, Gemini translation +$rg MB."
echo

# --- idle ---------------------------------------------------------------------
sleep 1
idle_before=$(cpu_seconds "$GATEWAY_PID")
sleep 10
idle_after=$(cpu_seconds "$GATEWAY_PID")
echo "Idle: the gateway used $(echo "$idle_after - $idle_before" | bc) CPU s over 10 s; $(awk '/^Threads/ {print $2}' "/proc/$GATEWAY_PID/status") threads."
