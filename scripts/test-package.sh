#!/usr/bin/env bash
# Installs build/tolvane_<version>_amd64.deb (scripts/package.sh) into a fresh Debian 12 root
# made by debootstrap from Debian's packages, and checks inside it: `tolvane --version`; the
# headless app answering /ping on the root's own loopback (a private network namespace); an
# upgrade over the running app (to the same package under a higher version), after which a
# second start hands over instead of running a second copy; a clean stop on SIGTERM; and that `apt-get remove tolvane` removes every file
# the package brought. Needs root and the network to the Debian mirror; takes a few minutes.
#   scripts/test-package.sh [ROOT_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "test-package.sh needs root (debootstrap, chroot)" >&2; exit 1; }
scripts/setup-deps.sh --debian-root

package=$(ls build/tolvane_*_amd64.deb 2>/dev/null | tail -1)
[ -n "$package" ] || { echo "No package: run scripts/package.sh first." >&2; exit 1; }
root=${1:-$(mktemp -d /var/tmp/tolvane-root.XXXXXX)}
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
started=$(date +%s)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    umount "$root/tmp/.X11-unix" 2>/dev/null || true
    umount "$root/proc" 2>/dev/null || true
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $* ($(( $(date +%s) - started )) s)"; }
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp/home LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"; }

step "debootstrap bookworm into $root"
if [ ! -x "$root/usr/bin/apt-get" ]; then
    debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 \
        || { tail -20 "$root.debootstrap.log"; fail "debootstrap"; }
fi
mountpoint -q "$root/proc" || mount -t proc proc "$root/proc"
# No daemon of a package (avahi-daemon is recommended) starts inside the root.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod +x "$root/usr/sbin/policy-rc.d"
mkdir -p "$root/tmp/home"

listing() { (cd "$root" && find . -xdev \( -path ./proc -o -path ./tmp -o -path ./var/cache \
    -o -path ./var/lib/apt/lists -o -path ./var/log -o -path ./var/lib/dpkg \) -prune \
    -o -print | LC_ALL=C sort); }

step "apt-get install ./$(basename "$package")"
cp "$package" "$root/tmp/"
in_root apt-get update -qq
in_root apt-get install -y "/tmp/$(basename "$package")" >"$root/tmp/install.log" 2>&1 \
    || { tail -20 "$root/tmp/install.log"; fail "apt-get install"; }
grep -E 'newly installed' "$root/tmp/install.log" || true
files=$(in_root dpkg -L tolvane)

step "tolvane --version"
in_root tolvane --version

step "tolvane --headless in the root's own network namespace"
# The session bus a desktop would give, so that a second start can find the first.
dbus-daemon --session --address="unix:path=$root/tmp/bus" --fork --print-pid >"$root/tmp/bus.pid"
pids+=("$(cat "$root/tmp/bus.pid")")
bus=(DBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/bus)
unshare --net sh -c 'ip link set lo up && exec "$@"' sh \
    chroot "$root" env -i PATH=/usr/bin:/bin HOME=/tmp/home LANG=C.UTF-8 "${bus[@]}" \
    tolvane --headless >"$root/tmp/headless.log" 2>&1 &
app=$!
pids+=("$app")
for _ in $(seq 100); do grep -q 'Listening' "$root/tmp/headless.log" && break; sleep 0.1; done
cat "$root/tmp/headless.log"
grep -q 'Listening' "$root/tmp/headless.log" || fail "the headless app did not start listening"
ping() { nsenter --net="/proc/$app/ns/net" curl -sS --max-time 5 http://127.0.0.1:47823/ping; }
echo "GET /ping: $(ping)"
ping | grep -q '"name"' || fail "/ping"

step "upgrade over the running app, then a second start"
# The same files under a higher version: dpkg replaces every file as in a real upgrade.
unpacked=$(mktemp -d)
dpkg-deb -R "$package" "$unpacked/deb"
version=$(sed -n 's/^Version: //p' "$unpacked/deb/DEBIAN/control")
sed -i "s/^Version: .*/Version: ${version}+upgrade1/" "$unpacked/deb/DEBIAN/control"
dpkg-deb -b "$unpacked/deb" "$root/tmp/tolvane_upgrade.deb" >/dev/null
rm -rf "$unpacked"
in_root apt-get install -y -qq /tmp/tolvane_upgrade.deb >/dev/null 2>&1 || fail "upgrade"
echo "installed now: $(in_root dpkg-query -W -f='${Version}' tolvane)"
kill -0 "$app" || fail "the running app died in the upgrade"
echo "GET /ping after the upgrade: $(ping)"
second=$(nsenter --net="/proc/$app/ns/net" chroot "$root" env -i PATH=/usr/bin:/bin \
    HOME=/tmp/home "${bus[@]}" timeout 20 tolvane --headless 2>&1) || fail "second start: $second"
echo "second start: $second"
grep -q 'already running' <<<"$second" || fail "the second start did not hand over"
count=$(pgrep -c -x tolvane --ns "$app" --nslist net || true)
[ "$count" = 1 ] || fail "$count copies of tolvane run"

step "SIGTERM"
kill -TERM "$app"
status=0
wait "$app" || status=$?
echo "exit status $status"
[ $status -eq 0 ] || fail "SIGTERM ended the app with status $status"

step "the tray mode on an X display without a tray: the panel opens as a window"
# What the package pulled in must be enough for the desktop mode too (Qt's platform plugin, SVG).
display=:$(( 90 + RANDOM % 100 ))
# -noreset: the server would reset when a probe below disconnects and refuse the app meanwhile.
Xvfb "$display" -noreset -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=("$!")
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
mkdir -p "$root/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
unshare --net sh -c 'ip link set lo up && exec "$@"' sh \
    chroot "$root" env -i PATH=/usr/bin:/bin HOME=/tmp/home LANG=C.UTF-8 DISPLAY="$display" \
    tolvane >"$root/tmp/tray.log" 2>&1 &
tray=$!
pids+=("$tray")
window=""
for _ in $(seq 100); do
    window=$(DISPLAY=$display xdotool search --onlyvisible --name '^Tolvane$' 2>/dev/null | head -1) \
        && [ -n "$window" ] && break
    sleep 0.1
done
cat "$root/tmp/tray.log"
[ -n "$window" ] || fail "no Tolvane window on the display"
echo "window $window: $(DISPLAY=$display xdotool getwindowname "$window"), \
$(DISPLAY=$display xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')"
kill -TERM "$tray"
status=0
wait "$tray" || status=$?
[ $status -eq 0 ] || fail "SIGTERM ended the desktop mode with status $status"
umount "$root/tmp/.X11-unix"

step "apt-get remove tolvane"
in_root apt-get remove -y -qq tolvane >/dev/null 2>&1 || fail "apt-get remove"
left=()
while IFS= read -r path; do
    [ -f "$root$path" ] || [ -L "$root$path" ] && left+=("$path")
done <<<"$files"
[ ${#left[@]} -eq 0 ] || fail "left behind: ${left[*]}"
strays=$(listing | grep -i tolvane || true)
[ -z "$strays" ] || fail "files named tolvane remain: $strays"
echo "dpkg state: $(in_root dpkg-query -W -f='${db:Status-Abbrev}' tolvane 2>/dev/null || echo 'not known')"
echo "removed all $(grep -c . <<<"$files") paths the package listed"

step "PASS in $(( $(date +%s) - started )) s"
