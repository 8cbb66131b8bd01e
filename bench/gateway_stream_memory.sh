#!/usr/bin/env bash
# Resident memory of the gateway while 64 clients stream 10 MB answers at
# once through it (the Anthropic pass-through and the Gemini translation),
# and after they finish. Run by hand after building with -DKELVARA_BENCH=ON.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
clients=${CLIENTS:-64}

# 10 MB answers: 160 events of 64 KiB, on both upstream endpoints.
python3 - "$work/script.json" <<'PY'
import json, sys
event = "data: " + json.dumps({"choices": [{"delta": {"content": "x" * 65500}}]}) + "\n\n"
chunks = [event] * 160
routes = [{"method": "POST", "path": p, "chunks": chunks} for p in ("/api/v1/messages", "/api/v1/chat/completions")]
json.dump({"routes": routes}, open(sys.argv[1], "w"))
PY
start_fake --no-defaults --script "$work/script.json"
start_gateway

measure() {  # name path
  local before peak after sizes
  before=$(rss_kib "$GATEWAY_PID")
  peak=$before
  : > "$work/sizes"
  local started=$SECONDS clients_pids=()
  for _ in $(seq "$clients"); do
    curl -s -N -o /dev/null -w '%{size_download}\n' -X POST -H "Authorization: Bearer $TOKEN" \
      -H 'Content-Type: application/json' --data '{}' "http://127.0.0.1:$GATEWAY_PORT$2" >> "$work/sizes" &
    clients_pids+=($!)
  done
  local running=1 now
  while (( running )); do
    running=0
    for pid in "${clients_pids[@]}"; do kill -0 "$pid" 2>/dev/null && running=1; done
    now=$(rss_kib "$GATEWAY_PID")
    if (( now > peak )); then peak=$now; fi
    sleep 0.05
  done
  wait "${clients_pids[@]}" || true
  local elapsed=$(( SECONDS - started ))
  sleep 2
  after=$(rss_kib "$GATEWAY_PID")
  sizes=$(sort -u "$work/sizes" | tr '\n' ' ')
  printf '%-22s RSS before %6d KiB, peak %6d KiB (+%d), 2 s after %6d KiB; %s s; bytes per answer: %s\n' \
    "$1" "$before" "$peak" "$(( peak - before ))" "$after" "$elapsed" "$sizes"
}

echo "$clients concurrent answers of about 10 MB each"
measure "anthropic pass-through" /v1/messages
measure "gemini translation" "/v1beta/models/m:streamGenerateContent"
measure "anthropic again" /v1/messages
