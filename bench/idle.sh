#!/usr/bin/env bash
# Idle cost of a running Tolvane: starts `tolvane --headless` in a temporary home with 50 live
# CLI records naming real sleeping processes and N desktop-app records, lets it settle, then
# reports its CPU share (of one core) and RSS over a quiet window, and finally the hook round
# trip (POST /hook to its answer, which waits for the session refresh) over a few hundred posts.
#
#   bench/idle.sh [path-to-tolvane] [desktop-records] [quiet-seconds] [posts]
#                  (defaults: build/tolvane 5000 30 300; build it in Release)
#
# Uses port 47823, so no other Tolvane may run. Everything it starts is ended by its PID.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tolvane=$(realpath "${1:-build/tolvane}")
desktop=${2:-5000}
quiet=${3:-30}
posts=${4:-300}

work=$(mktemp -d)
sleepers=()
app=""
cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null && wait "$app" 2>/dev/null
    for pid in "${sleepers[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

for _ in $(seq 50); do
    sleep 100000 &
    sleepers+=($!)
done
home="$work/home"
printf '%s\n' "${sleepers[@]}" | python3 "$here/idlehome.py" make "$home" 50 "$desktop"

# CPU time of every thread in nanoseconds (the scheduler's own count, finer than clock ticks).
cpu() { cat /proc/"$app"/task/*/schedstat | awk '{sum += $1} END {printf "%d\n", sum}'; }
rss() { awk '/^VmRSS/ {printf "%.1f MB", $2 / 1024}' "/proc/$app/status"; }

started=$(date +%s.%N)
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    XDG_DATA_HOME="$home/.local/share" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
    "$tolvane" --headless >"$work/out" 2>&1 &
app=$!
until grep -q '^Server: ' "$work/out" 2>/dev/null; do
    kill -0 "$app" 2>/dev/null || { cat "$work/out"; exit 1; }
    sleep 0.05
done
echo "desktop records: $desktop, live records: 50"
awk -v s="$started" -v e="$(date +%s.%N)" -v c="$(cpu)" \
    'BEGIN {printf "start to listening: %.0f ms; CPU used by then: %.0f ms\n", (e - s) * 1000, c / 1e6}'

sleep 5
before=$(cpu)
sleep "$quiet"
after=$(cpu)
awk -v b="$before" -v a="$after" -v q="$quiet" -v r="$(rss)" \
    'BEGIN {printf "idle over %d s: CPU %.3f %% of one core, RSS %s\n", q, (a - b) / 1e9 * 100 / q, r}'

python3 "$here/idlehome.py" posts "$home" "$posts"
echo "after the posts: RSS $(rss)"
