#!/usr/bin/env bash
# What following other computers costs a running Tolvane: N cheap stand-in servers on loopback
# ports each answer GET /snapshot with a realistic snapshot (three sessions and two usage
# windows); `tolvane --headless` follows them all (added to its list, with codes) and the app's
# CPU share of one core and its RSS are measured over the window, against the same window
# following none.
#
#   bench/follow.sh [path-to-tolvane] [computers] [seconds]   (defaults: build/tolvane 20 60;
#                    a Release build; uses port 47823, so no other Tolvane may run)
set -euo pipefail
tolvane=$(realpath "${1:-build/tolvane}")
count=${2:-20}
seconds=${3:-60}

work=$(mktemp -d)
app=""; standins=""
cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null && wait "$app" 2>/dev/null
    [ -n "$standins" ] && kill "$standins" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# One process, one thread per port, each answering every request with the same snapshot.
cat > "$work/standins.py" <<'PY'
import http.server, json, socketserver, sys, threading, datetime
count, ports_file = int(sys.argv[1]), sys.argv[2]
now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
def snapshot(i):
    return json.dumps({"generatedAt": now, "hostName": f"standin-{i}", "hooksInstalled": True,
        "sessions": [{"id": f"s{i}-{k}", "title": f"Session {k}", "project": "p", "cwd": "/w",
                      "state": ["running", "complete", "complete"][k], "lastActivity": now,
                      "source": "terminal"} for k in range(3)],
        "usage": {"windows": [{"id": "five_hour", "label": "Current session", "percent": 42,
                               "resetsAt": now}], "fetchedAt": now}}).encode()
class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
ports = []
for i in range(count):
    body = snapshot(i)
    class H(http.server.BaseHTTPRequestHandler):
        payload = body
        def do_GET(self):
            self.send_response(200); self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(self.payload))); self.end_headers()
            self.wfile.write(self.payload)
        def log_message(self, *a): pass
    server = Server(("127.0.0.1", 0), H)
    ports.append(server.server_address[1])
    threading.Thread(target=server.serve_forever, daemon=True).start()
open(ports_file, "w").write("".join(f"{port}\n" for port in ports))
threading.Event().wait()
PY
python3 "$work/standins.py" "$count" "$work/ports" & standins=$!
until [ -s "$work/ports" ]; do sleep 0.05; done

home="$work/home"
mkdir -p "$home/.config/tolvane"
environment=(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_CONFIG_HOME="$home/.config"
    XDG_DATA_HOME="$home/.local/share" XDG_STATE_HOME="$home/.local/state"
    DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent LC_ALL=C.UTF-8)
cpu() { cat /proc/"$app"/task/*/schedstat | awk '{sum += $1} END {printf "%d\n", sum}'; }
rss() { awk '/^VmRSS/ {printf "%.1f", $2 / 1024}' "/proc/$app/status"; }
share() { awk -v b="$1" -v a="$2" -v s="$seconds" 'BEGIN {printf "%.3f %%", (a - b) / 1e9 * 100 / s}'; }
start() {
    # Started directly, not through a function, so that $! is the app itself.
    "${environment[@]}" "$tolvane" --headless > "$work/out" 2>&1 &
    app=$!
    until grep -q '^Server: Listening' "$work/out" 2>/dev/null; do
        kill -0 "$app" 2>/dev/null || { cat "$work/out"; exit 1; }
        sleep 0.05
    done
    sleep 5
}
measure() {
    local before; before=$(cpu)
    sleep "$seconds"
    echo "$(share "$before" "$(cpu)") CPU, RSS $(rss) MB"
}

start
none=$(measure)
kill "$app"; wait "$app" 2>/dev/null || true; app=""
# The stand-ins are this user's on loopback: they need no code, as an SSH forward would not.
while read -r port; do
    echo | "${environment[@]}" "$tolvane" --add-computer "127.0.0.1:$port" > /dev/null
done < "$work/ports"
start
some=$(measure)
followed=$(curl -s http://127.0.0.1:47823/computers | grep -o '"reachability":"reachable"' | wc -l)
echo "following none: $none"
echo "following $count stand-ins ($followed reachable), each every 3 s for $seconds s: $some"
