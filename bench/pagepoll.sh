#!/usr/bin/env bash
# What browser tabs polling the page cost a running Tolvane: starts `tolvane --headless` with
# twelve live sessions, lets N clients poll GET /snapshot every 2 seconds as the page does
# (its headers, the pairing code, a fresh connection each time), and reports the app's CPU share
# of one core and its RSS over the window, against the same window with no client. As root the
# clients run on a second host of a private link (a network namespace and a veth pair), as
# phones on the Wi-Fi do; otherwise on loopback as another user, which also costs the app the
# kernel query that tells a loopback caller's user.
#
#   bench/pagepoll.sh [path-to-tolvane] [tabs] [seconds]   (defaults: build/tolvane 20 60;
#                      a Release build; uses port 47823, so no other Tolvane may run)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tolvane=$(realpath "${1:-build/tolvane}")
tabs=${2:-20}
seconds=${3:-60}

work=$(mktemp -d)
chmod 755 "$work"
app=""; sleeper=""
cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null && wait "$app" 2>/dev/null
    [ -n "$sleeper" ] && kill "$sleeper" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

sleep 100000 & sleeper=$!
echo "$sleeper" | python3 "$here/idlehome.py" make "$work/home" 12 0

env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
    XDG_DATA_HOME="$work/home/.local/share" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
    LC_ALL=C.UTF-8 "$tolvane" --headless > "$work/out" 2>&1 &
app=$!
until grep -q '^Server: Listening on port 47823' "$work/out" 2>/dev/null; do
    kill -0 "$app" 2>/dev/null || { cat "$work/out"; exit 1; }
    sleep 0.05
done
code=$(sed -n 's/^Pairing code: //p' "$work/out")

cpu() { cat /proc/"$app"/task/*/schedstat | awk '{sum += $1} END {printf "%d\n", sum}'; }
rss() { awk '/^VmRSS/ {printf "%.1f MB", $2 / 1024}' "/proc/$app/status"; }
share() { awk -v b="$1" -v a="$2" -v s="$seconds" 'BEGIN {printf "%.3f %%", (a - b) / 1e9 * 100 / s}'; }

sleep 5
before=$(cpu)
sleep "$seconds"
quiet=$(share "$before" "$(cpu)")

clients=(setpriv --reuid 65534 --regid 65534 --clear-groups env)
if [ "$(id -u)" = 0 ] && ip netns add "tolvane-poll-$$" 2>/dev/null; then
    netns="tolvane-poll-$$"
    trap 'ip netns del "$netns" 2>/dev/null; cleanup' EXIT
    ip link add "tvp$$a" type veth peer name "tvp$$b"
    ip link set "tvp$$b" netns "$netns"
    ip addr add 10.214.7.1/24 dev "tvp$$a"
    ip link set "tvp$$a" up
    ip netns exec "$netns" ip addr add 10.214.7.2/24 dev "tvp$$b"
    ip netns exec "$netns" ip link set "tvp$$b" up
    ip netns exec "$netns" ip link set lo up
    clients=(ip netns exec "$netns" env TOLVANE_HOST=10.214.7.1)
    where="from a second host (network namespace)"
else
    where="from loopback, as another user"
fi
before=$(cpu)
polls=$("${clients[@]}" /usr/bin/python3 "$here/idlehome.py" polls "$code" "$tabs" "$seconds")
busy=$(share "$before" "$(cpu)")
echo "$tabs tabs polling every 2 s for $seconds s, $where: $polls"
echo "app CPU, of one core: no client $quiet, $tabs tabs $busy; RSS $(rss)"
