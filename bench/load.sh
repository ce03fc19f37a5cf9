#!/usr/bin/env bash
# Load and memory of the snapshot server, against nginx serving the same bytes.
#   bench/load.sh [path/to/tolvane]     (a Release build; needs scripts/setup-deps.sh --bench)
# 1. GET /snapshot over fresh connections: wrk, 50 clients, 10 s, against `tolvane --headless`
#    and against nginx (one worker, keep-alive off) serving the very same JSON; once plain, once
#    with the headers the page sends from a phone (the pairing code checked), from uid 65534.
# 2. RSS of tolvane while 1,000 idle connections are held open (measured first).
# Uses port 47823 (tolvane's fixed port) and 18080 for nginx on 127.0.0.1; both must be free.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exe=$(realpath "${1:-$here/../build/tolvane}")
for tool in wrk nginx curl python3; do
    command -v "$tool" >/dev/null || { echo "needs $tool (scripts/setup-deps.sh --bench)" >&2; exit 1; }
done
ulimit -n 8192 2>/dev/null || true

work=$(mktemp -d)
chmod 755 "$work" # nginx workers run as nobody
tolvane_pid=""; nginx_pid=""; sleeper_pid=""
cleanup() {
    [ -n "$tolvane_pid" ] && kill "$tolvane_pid" 2>/dev/null && wait "$tolvane_pid" 2>/dev/null
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null
    [ -n "$sleeper_pid" ] && kill "$sleeper_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# A realistic picture: twelve terminal sessions of a live process, so the snapshot has rows.
sleep 600 & sleeper_pid=$!
mkdir -p "$work/home/.claude/sessions"
now_ms=$(($(date +%s) * 1000))
for i in $(seq 1 12); do
    printf '{"pid": %d, "sessionId": "5f0c2a1e-0000-4000-8000-%012d", "cwd": "/home/alex/work/project-%d", "startedAt": %d, "kind": "interactive", "entrypoint": "cli", "name": "project-%d refactor", "status": "%s", "updatedAt": %d, "statusUpdatedAt": %d}\n' \
        "$sleeper_pid" "$i" "$i" "$now_ms" "$i" "$([ $((i % 3)) = 0 ] && echo busy || echo idle)" "$now_ms" "$now_ms" \
        > "$work/home/.claude/sessions/$i.json"
done

HOME="$work/home" XDG_CONFIG_HOME= XDG_DATA_HOME= DISPLAY= WAYLAND_DISPLAY= LC_ALL=C.UTF-8 \
    "$exe" --headless > "$work/tolvane.out" 2>&1 &
tolvane_pid=$!
for _ in $(seq 1 50); do
    grep -q "Listening on port 47823" "$work/tolvane.out" && break
    sleep 0.1
done
grep -q "Listening on port 47823" "$work/tolvane.out" || { cat "$work/tolvane.out"; exit 1; }
sleep 2.5 # let the first refresh pick up the sessions
curl -s http://127.0.0.1:47823/snapshot > "$work/snapshot.json"
echo "snapshot: $(wc -c < "$work/snapshot.json") bytes"

# Memory first, on the fresh process, before the load run has grown its heap.
echo "== 1,000 idle connections" >&2
rss=$(python3 - "$tolvane_pid" <<'PY'
import socket, sys, time
pid = sys.argv[1]
def status(key):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(key):
            return int(line.split()[1])
before = status("VmRSS:")
held = [socket.create_connection(("127.0.0.1", 47823)) for _ in range(1000)]
time.sleep(2)
during = status("VmRSS:")
# A fresh client is still answered while the idle ones are held.
c = socket.create_connection(("127.0.0.1", 47823))
c.sendall(b"GET /ping HTTP/1.1\r\n\r\n")
answered = c.recv(4096).startswith(b"HTTP/1.1 200")
for s in held:
    s.close()
print(before, during, status("VmHWM:"), "yes" if answered else "NO")
PY
)
read -r rss_before rss_during rss_peak ping_ok <<<"$rss"

mkdir -p "$work/nginx/logs" "$work/nginx/tmp"
cat > "$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 4096; }
http {
    access_log off;
    client_body_temp_path $work/nginx/tmp;
    proxy_temp_path $work/nginx/tmp;
    fastcgi_temp_path $work/nginx/tmp;
    uwsgi_temp_path $work/nginx/tmp;
    scgi_temp_path $work/nginx/tmp;
    keepalive_timeout 0;
    server {
        listen 127.0.0.1:18080;
        location = /snapshot { default_type application/json; alias $work/snapshot.json; }
    }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
nginx_pid=$!
sleep 0.5

run_wrk() {
    local url=$1
    shift
    "$@" wrk -t2 -c50 -d10s -H 'Connection: close' "${page_headers[@]}" "$url" | tee "$work/wrk.out" >&2
    awk '/Requests\/sec/ {print $2}' "$work/wrk.out"
}
page_headers=()
echo "== tolvane" >&2
tolvane_rate=$(run_wrk http://127.0.0.1:47823/snapshot)
echo "== nginx" >&2
nginx_rate=$(run_wrk http://127.0.0.1:18080/snapshot)

# What the page sends every two seconds from a phone: a browser's headers and the pairing code.
# From another user of this computer the app takes it as a phone's poll and checks the code.
code=$(sed -n 's/^Pairing code: //p' "$work/tolvane.out")
page_headers=(
    -H "X-Pair-Code: $code"
    -H 'User-Agent: Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Mobile Safari/537.36'
    -H 'Accept: */*' -H 'Accept-Language: en-GB,en;q=0.9' -H 'Accept-Encoding: gzip, deflate'
    -H 'Sec-Fetch-Site: same-origin' -H 'Sec-Fetch-Mode: cors' -H 'Sec-Fetch-Dest: empty'
    -H 'Cache-Control: no-cache' -H 'Pragma: no-cache'
)
as_phone=(setpriv --reuid 65534 --regid 65534 --clear-groups)
echo "== tolvane, the page's polls with the code" >&2
tolvane_page_rate=$(run_wrk http://127.0.0.1:47823/snapshot "${as_phone[@]}")
echo "== nginx, the same requests" >&2
nginx_page_rate=$(run_wrk http://127.0.0.1:18080/snapshot "${as_phone[@]}")


printf '\n| requests | tolvane | nginx (1 worker) | ratio |\n|---|---|---|---|\n'
for pair in "plain:$tolvane_rate:$nginx_rate" "page polls with the code:$tolvane_page_rate:$nginx_page_rate"; do
    IFS=: read -r what t n <<<"$pair"
    python3 -c "print(f'| $what | $t | $n | {float(\"$t\")/float(\"$n\"):.2f} |')"
done
printf '\nRSS before: %s KiB, with 1,000 idle connections: %s KiB, peak (VmHWM) until then: %s KiB; /ping answered meanwhile: %s\n' \
    "$rss_before" "$rss_during" "$rss_peak" "$ping_ok"
