# Shared set-up of the gateway benchmarks: the fake service, a temporary
# HOME with an API key and a gateway token, the gateway (the headless
# harness with the real start-up path) and clean-up. Sourced, not run.

build=${BUILD:-build-bench}
work=$(mktemp -d /tmp/kelvara-bench.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# start_fake [args...]: sets FAKE_URL and FAKE_PORT.
start_fake() {
  "$build/kelvara-fake-service" "$@" > "$work/fake.out" 2> "$work/fake.err" &
  pids+=($!)
  for _ in $(seq 100); do [[ -s $work/fake.out ]] && break; sleep 0.05; done
  FAKE_URL=$(head -n1 "$work/fake.out")
  FAKE_PORT=${FAKE_URL##*:}
}

# start_gateway: sets GATEWAY_PORT, GATEWAY_PID and TOKEN. Commands for the
# harness go to $work/gateway.in, its answers to $work/gateway.out.
start_gateway() {
  local data="$work/home/Library/Application Support/Kelvara Desktop"
  mkdir -p "$data" && chmod 700 "$data"
  TOKEN="zvg_$(head -c 32 /dev/urandom | base64 | tr '+/' '-_' | tr -d '=')"
  printf '{\n  "api-key": "sk-bench",\n  "device-token": "dt-bench",\n  "gateway-token": "%s"\n}\n' "$TOKEN" > "$data/credentials.json"
  chmod 600 "$data/credentials.json"
  GATEWAY_PORT=$(free_port)
  mkfifo "$work/gateway.in"
  # PIN_GATEWAY: a command prefix such as "taskset -c 2-5".
  HOME="$work/home" ${PIN_GATEWAY:-} "$build/kelvara-headless" --gateway-port "$GATEWAY_PORT" --service-url "$FAKE_URL" \
    < "$work/gateway.in" > "$work/gateway.out" 2> "$work/gateway.err" &
  GATEWAY_PID=$!
  pids+=($GATEWAY_PID)
  exec 9> "$work/gateway.in"  # keeps the harness's input open
  echo '{"id":1,"cmd":"proxy_status"}' >&9
  # START_TRIES: 50 ms each; more for a gateway run under valgrind.
  for _ in $(seq "${START_TRIES:-100}"); do grep -q '"running":true' "$work/gateway.out" 2>/dev/null && break; sleep 0.05; done
  grep -q '"running":true' "$work/gateway.out" || { echo "gateway did not start:"; cat "$work/gateway.out" "$work/gateway.err"; exit 1; }
}

rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }

# start_nginx UPSTREAM_PORT: nginx in front of 127.0.0.1:UPSTREAM_PORT
# (proxy_pass with upstream keep-alive, no buffering); sets NGINX_PORT and
# NGINX_PID. NGINX_WORKERS (auto) and PIN_NGINX (a command prefix) adjust it.
start_nginx() {
  NGINX_PORT=$(free_port)
  mkdir -p "$work/nginx"
  cat > "$work/nginx/nginx.conf" <<CONF
worker_processes ${NGINX_WORKERS:-auto};
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  upstream upstream { server 127.0.0.1:$1; keepalive 128; }
  server {
    listen 127.0.0.1:$NGINX_PORT;
    location / {
      proxy_pass http://upstream;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_buffering off;
    }
  }
}
CONF
  ${PIN_NGINX:-} nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
  NGINX_PID=$!
  pids+=($NGINX_PID)
  sleep 0.5
}

# write_post_lua: $work/post.lua, a wrk script sending a 1 KiB Anthropic
# request with the gateway token; sets body.
write_post_lua() {
  body=$(python3 -c 'import json; print(json.dumps({"model":"claude-bench","max_tokens":64,"messages":[{"role":"user","content":"x"*930}]}))')
  cat > "$work/post.lua" <<LUA
wrk.method = "POST"
wrk.body = [[$body]]
wrk.headers["Content-Type"] = "application/json"
wrk.headers["anthropic-version"] = "2023-06-01"
wrk.headers["Authorization"] = "Bearer $TOKEN"
LUA
}
