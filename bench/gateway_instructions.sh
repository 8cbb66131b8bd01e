#!/usr/bin/env bash
# Instructions the gateway runs per request, counted by callgrind: a figure
# that does not move with whatever else the machine is doing, so that two
# builds can be compared on a busy machine where req/s cannot. Counting is
# on only while wrk sends the 1 KiB Anthropic request of gateway_vs_nginx.sh
# to the gateway, in front of bench_upstream_stub, after a warm-up.
#
#   bench/gateway_instructions.sh [BUILD...]   (default: build-bench)
#
# CONNECTIONS (1 16), DURATION (8s). Needs wrk and valgrind. The system
# calls per request (strace -c) are the other half of the cost; see README.
set -euo pipefail
cd "$(dirname "$0")/.."
builds=("$@")
[[ ${#builds[@]} -gt 0 ]] || builds=(build-bench)
duration=${DURATION:-8s}

count() {  # build connections -> "requests instructions"
  local build=$1 c=$2
  (
    BUILD=$build
    source bench/common.sh
    "$build/bench_upstream_stub" --threads 2 > "$work/stub.out" 2> "$work/stub.err" &
    pids+=($!)
    for _ in $(seq 200); do [[ -s $work/stub.out ]] && break; sleep 0.05; done
    FAKE_URL=$(head -n1 "$work/stub.out")
    PIN_GATEWAY="valgrind -q --tool=callgrind --instr-atstart=no --callgrind-out-file=$work/callgrind.out" \
      START_TRIES=600 start_gateway
    write_post_lua
    url="http://127.0.0.1:$GATEWAY_PORT/v1/messages"
    wrk -t 1 -c "$c" -d 2s -s "$work/post.lua" "$url" > /dev/null  # warm-up
    callgrind_control -i on "$GATEWAY_PID" > /dev/null 2>&1
    out=$(wrk -t 1 -c "$c" -d "$duration" -s "$work/post.lua" "$url")
    callgrind_control -i off "$GATEWAY_PID" > /dev/null 2>&1
    callgrind_control -d "$GATEWAY_PID" > /dev/null 2>&1
    for _ in $(seq 100); do compgen -G "$work/callgrind.out*" > /dev/null && break; sleep 0.1; done
    sleep 1
    requests=$(awk '/requests in/ {print $1}' <<< "$out")
    file=$(ls -t "$work"/callgrind.out* | head -n1)
    instructions=$(callgrind_annotate "$file" 2> /dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')
    echo "$requests $instructions"
  )
}

echo "| build | connections | requests counted | instructions per request |"
echo "|---|---|---|---|"
for c in ${CONNECTIONS:-1 16}; do
  for build in "${builds[@]}"; do
    read -r requests instructions < <(count "$build" "$c")
    echo "| $build | $c | $requests | $((instructions / requests)) |"
  done
done
