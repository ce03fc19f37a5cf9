#!/usr/bin/env bash
# Memory of the desktop mode: starts Xvfb, a private session bus and trayer, then
# `tolvane` in its tray mode in a temporary home, and prints its RSS with the icon shown, after
# the panel was opened once by a click on the icon, and after it was closed again.
#
#   bench/trayrss.sh [path-to-tolvane]      (default build/tolvane; build it in Release)
#
# Needs Xvfb, trayer, xdotool and xwininfo (scripts/setup-deps.sh installs them). Everything it
# starts is ended by its PID.
set -euo pipefail
tolvane=$(realpath "${1:-build/tolvane}")
work=$(mktemp -d)
pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

display=99
while [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
export DISPLAY=":$display"
read -r bus buspid < <(dbus-daemon --session --fork --print-address=1 --print-pid=1 | paste -sd' ')
pids+=("$buspid")
trayer --edge top --align right --widthtype pixel --width 200 --height 24 >/dev/null 2>&1 &
pids+=($!)
sleep 1

mkdir -p "$work/home"
env -u WAYLAND_DISPLAY HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
    XDG_DATA_HOME="$work/home/.local/share" DBUS_SESSION_BUS_ADDRESS="$bus" \
    QT_QPA_PLATFORM=xcb "$tolvane" >/dev/null 2>&1 &
app=$!
pids+=("$app")
rss() { echo "$(($(ps -o rss= -p "$app") / 1024)).$(($(ps -o rss= -p "$app") % 1024 * 10 / 1024)) MB"; }

sleep 4
echo "tray icon shown:            $(rss)"
icon=$(xwininfo -root -tree | awk '/"tolvane": \("tolvane" "tolvane"\)/ {print $(NF-1), $NF; exit}')
geometry=$(xwininfo -root -tree | awk '/"tolvane": \("tolvane" "tolvane"\)/ {print $(NF-1); exit}')
read -r w h <<<"$(echo "$geometry" | sed -E 's/^([0-9]+)x([0-9]+).*/\1 \2/')"
read -r x y <<<"$(echo "$icon" | awk '{print $2}' | sed -E 's/^\+(-?[0-9]+)\+(-?[0-9]+)$/\1 \2/')"
xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
sleep 2
xdotool search --onlyvisible --name '^Tolvane$' >/dev/null || { echo "the panel did not open" >&2; exit 1; }
echo "after opening the panel:    $(rss)"
xdotool key Escape
sleep 5
echo "panel closed again:         $(rss)"
