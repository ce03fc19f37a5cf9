#!/usr/bin/env bash
# What a hostile neighbour's flood costs a running Tolvane in memory: starts `tolvane --headless`
# in a temporary home on a free port, then opens HOSTS x PER_HOST connections at once, each
# sending a request head that never ends (BYTES of it, then held) for 15 seconds, longer than a
# connection may live. Reports the app's RSS (VmRSS) before, its highest during the flood (VmHWM
# and the most sampled every 0.1 s), and 3 seconds after the last connection closed; and how
# long a GET /ping from this user took in the middle of the flood.
# As root the flood comes from HOSTS addresses of a second host on a private link (a network
# namespace and a veth pair), as from a neighbour on the LAN; where no namespace can be made,
# from loopback as another user (uid 65534: one peer whatever HOSTS says).
#
#   bench/flood.sh [path-to-tolvane] [hosts] [per-host] [bytes]
#                  (defaults: build/tolvane 5 800 990000; a Release build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tolvane=$(realpath "${1:-build/tolvane}")
hosts=${2:-5}
per_host=${3:-800}
bytes=${4:-990000}
hold=15
ulimit -n $((hosts * per_host + 1024)) 2>/dev/null || true

work=$(mktemp -d)
chmod 755 "$work"
app=""; netns=""
cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null && wait "$app" 2>/dev/null
    [ -n "$netns" ] && ip netns del "$netns" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("", 0)); print(s.getsockname()[1])')
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
    XDG_DATA_HOME="$work/home/.local/share" XDG_STATE_HOME="$work/home/.local/state" \
    DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent LC_ALL=C.UTF-8 \
    "$tolvane" --headless --port "$port" > "$work/out" 2>&1 &
app=$!
until grep -q "^Server: Listening on port $port" "$work/out" 2>/dev/null; do
    kill -0 "$app" 2>/dev/null || { cat "$work/out"; exit 1; }
    sleep 0.05
done

kb() { awk -v key="$1:" '$1 == key {print $2}' "/proc/$app/status"; }
mb() { awk -v k="$1" 'BEGIN {printf "%.1f MB", k / 1024}'; }

target=127.0.0.1
sources=()
if [ "$(id -u)" = 0 ]; then
    flood=(setpriv --reuid 65534 --regid 65534 --clear-groups /usr/bin/python3 "$here/flood.py")
    where="from loopback, as another user"
else
    flood=(python3 "$here/flood.py")
    where="from loopback as this user (its own pool, not a neighbour's: run as root for that)"
fi
if [ "$(id -u)" = 0 ] && ip netns add "tolvane-flood-$$" 2>/dev/null; then
    netns="tolvane-flood-$$"
    # A subnet of its own: the link of a run just before may linger while the kernel removes it.
    net=10.215.$(($$ % 250))
    ip link add "tvf$$a" type veth peer name "tvf$$b"
    ip link set "tvf$$b" netns "$netns"
    ip addr add "$net.1/24" dev "tvf$$a"
    ip link set "tvf$$a" up
    ip -n "$netns" link set "tvf$$b" up
    ip -n "$netns" link set lo up
    for i in $(seq 1 "$hosts"); do
        ip -n "$netns" addr add "$net.$((i + 1))/24" dev "tvf$$b"
        sources+=("$net.$((i + 1))")
    done
    target=$net.1
    flood=(ip netns exec "$netns" /usr/bin/python3 "$here/flood.py")
    where="from $hosts addresses of a second host (network namespace)"
else
    hosts=1
fi

sleep 2 # the first refresh is done
before=$(kb VmRSS)
"${flood[@]}" "$target" "$port" "$per_host" "$bytes" "$hold" "${sources[@]}" > "$work/flood" &
flooding=$!
most=$before
ping_ms=""
ticks=0
while kill -0 "$flooding" 2>/dev/null; do
    now=$(kb VmRSS)
    [ "$now" -gt "$most" ] && most=$now
    ticks=$((ticks + 1))
    if [ "$ticks" = 40 ]; then # 4 s in: this user's request amid the flood
        ping_ms=$(curl -s -o /dev/null -m 10 -w '%{http_code} in %{time_total}' \
            "http://127.0.0.1:$port/ping" || true)
    fi
    sleep 0.1
done
wait "$flooding"
peak=$(kb VmHWM)
sleep 3
after=$(kb VmRSS)

echo "flood $where: $hosts x $per_host connections, $bytes bytes of head each: $(cat "$work/flood")"
echo "this user's GET /ping 4 s into the flood: ${ping_ms:-not sent} s"
printf '| %s | %s | %s | %s |\n' "RSS before" "highest sampled (VmHWM)" "3 s after" "after - before"
printf '| %s | %s (%s) | %s | %s |\n' "$(mb "$before")" "$(mb "$most")" "$(mb "$peak")" \
    "$(mb "$after")" "$(mb $((after - before)))"
