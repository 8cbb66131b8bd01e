#!/usr/bin/env bash
# Requests per second and p50/p99 latency of a 1 KiB Anthropic request at 1,
# 16 and 64 concurrent clients (wrk): straight to the fake service, through
# the gateway, and through nginx (proxy_pass with upstream keep-alive).
# Run by hand after building with -DKELVARA_BENCH=ON (BUILD=dir to choose).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
duration=${DURATION:-8s}

start_fake
start_gateway

start_nginx "$FAKE_PORT"
nginx_port=$NGINX_PORT

write_post_lua

run() {  # name url connections
  local out
  out=$(wrk -t "$(( $3 < 4 ? $3 : 4 ))" -c "$3" -d "$duration" --latency -s "$work/post.lua" "$2")
  local rps p50 p99 non2xx
  rps=$(awk '/Requests\/sec/ {print $2}' <<< "$out")
  p50=$(awk '$1=="50%" {print $2}' <<< "$out")
  p99=$(awk '$1=="99%" {print $2}' <<< "$out")
  non2xx=$(awk '/Non-2xx/ {print $NF}' <<< "$out")
  printf '%-8s c=%-3s %10s req/s  p50 %-9s p99 %-9s %s\n' "$1" "$3" "$rps" "$p50" "$p99" "${non2xx:+non-2xx: $non2xx}"
}

echo "body: ${#body} bytes; fake service $FAKE_URL; gateway :$GATEWAY_PORT; nginx :$nginx_port"
for c in 1 16 64; do
  run direct "http://127.0.0.1:$FAKE_PORT/api/v1/messages" "$c"
  run gateway "http://127.0.0.1:$GATEWAY_PORT/v1/messages" "$c"
  run nginx "http://127.0.0.1:$nginx_port/api/v1/messages" "$c"
done
