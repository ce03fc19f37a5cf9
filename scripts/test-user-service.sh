#!/usr/bin/env bash
# Runs the systemd user unit for real: installs the build (scripts/run.sh or package.sh builds
# build/) into a temporary prefix with a space in it, links tolvane.service into a user systemd,
# starts it, asks the app for /ping, stops it and checks that it ended with status 0.
# Without a running user systemd it starts one for root in a private mount namespace (the
# manager refuses to start where the machine was not booted with systemd, so it is shown a
# /run/systemd/system of its own). Needs curl; port 47823 must be free.
#   scripts/test-user-service.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$(mktemp -d)
manager=""
cleanup() {
    [ -z "$manager" ] || kill "$manager" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix="$work/Tol vane/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
unit="$prefix/lib/systemd/user/tolvane.service"
grep '^ExecStart=' "$unit"

user_systemctl() { systemctl --user "$@"; }
if ! systemctl --user is-system-running >/dev/null 2>&1; then
    [ "$(id -u)" -eq 0 ] || fail "no user systemd, and only root can start one here"
    export XDG_RUNTIME_DIR=$work/runtime
    mkdir -m 0700 "$XDG_RUNTIME_DIR"
    # Its configuration stays in the temporary folder too.
    export XDG_CONFIG_HOME=$work/manager-config
    unshare --mount --propagation private sh -c \
        'mount -t tmpfs tmpfs /run/systemd && mkdir /run/systemd/system && exec "$@"' sh \
        /lib/systemd/systemd --user >"$work/manager.log" 2>&1 &
    manager=$!
    user_systemctl() { nsenter --mount --target "$manager" systemctl --user "$@"; }
    for _ in $(seq 50); do
        [ "$(user_systemctl is-system-running 2>/dev/null)" = running ] && break
        sleep 0.1
    done
    echo "started a user systemd for this test: $(user_systemctl is-system-running)"
fi
echo "systemd: $(systemctl --version | head -1)"

home=$work/home
mkdir -p "$home"
user_systemctl set-environment HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    XDG_DATA_HOME="$home/.local/share"
user_systemctl link "$unit"
# How the main process ended, as systemd saw it: SIGTERM counts as success for systemd even when
# the process dies of it, so the exit itself is recorded.
dropin="${XDG_CONFIG_HOME:-$HOME/.config}/systemd/user/tolvane.service.d"
mkdir -p "$dropin"
printf '[Service]\nExecStopPost=/bin/sh -c %s\n' \
    "'echo \$\$EXIT_CODE \$\$EXIT_STATUS > $work/ended'" >"$dropin/test.conf"
user_systemctl daemon-reload
user_systemctl enable --now tolvane
for _ in $(seq 100); do
    curl -sf --max-time 1 http://127.0.0.1:47823/ping >/dev/null && break
    sleep 0.1
done
user_systemctl --no-pager status tolvane | sed -n '1,4p'
echo "GET /ping: $(curl -sS --max-time 2 http://127.0.0.1:47823/ping)"
user_systemctl stop tolvane
for _ in $(seq 50); do [ -s "$work/ended" ] && break; sleep 0.1; done
echo "after stop: $(cat "$work/ended" 2>/dev/null)"
rm -rf "$dropin"
user_systemctl disable tolvane >/dev/null 2>&1 || true
# "exited 0": it exited by itself with status 0 after SIGTERM rather than being killed.
[ "$(cat "$work/ended" 2>/dev/null)" = "exited 0" ] || fail "the unit did not stop cleanly"
echo PASS
