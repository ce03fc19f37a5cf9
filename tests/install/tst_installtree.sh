#!/usr/bin/env bash
# Installs the build tree (cmake --install) twice: into a DESTDIR with the /usr prefix, as the
# package does, and into a prefix with a space and a percent sign, where paths must be quoted.
# Checks the tree and that the desktop entry, the AppStream file, the systemd user unit and the
# man page are valid for their readers; then runs the unit's command line and stops it as
# systemd does.
#   tst_installtree.sh BUILD_DIR
set -euo pipefail
# The checks below read the app's English texts; a desktop user's language would translate them.
export LC_ALL=C.UTF-8
unset LANGUAGE
build=$1
work=$(mktemp -d)
pid=""
# A failed check must not leave the app it started running.
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "-- $*"; }

step "DESTDIR install with the /usr prefix"
dest=$work/dest
DESTDIR=$dest cmake --install "$build" --prefix /usr >/dev/null
expected="usr/bin/tolvane
usr/lib/systemd/user/tolvane.service
usr/share/applications/tolvane.desktop
usr/share/doc/tolvane/changelog.gz
usr/share/doc/tolvane/copyright
usr/share/icons/hicolor/128x128/apps/tolvane.png
usr/share/icons/hicolor/16x16/apps/tolvane.png
usr/share/icons/hicolor/22x22/apps/tolvane.png
usr/share/icons/hicolor/24x24/apps/tolvane.png
usr/share/icons/hicolor/256x256/apps/tolvane.png
usr/share/icons/hicolor/32x32/apps/tolvane.png
usr/share/icons/hicolor/48x48/apps/tolvane.png
usr/share/icons/hicolor/64x64/apps/tolvane.png
usr/share/icons/hicolor/scalable/apps/tolvane.svg
usr/share/man/man1/tolvane.1.gz
usr/share/metainfo/org.tolvane.Tolvane.metainfo.xml"
actual=$(cd "$dest" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
[ "$actual" = "$expected" ] || fail "installed files differ:
$(diff <(echo "$expected") <(echo "$actual") || true)"
# Nothing may be written outside DESTDIR: every file cmake --install reports is there.
while IFS= read -r path; do
    [ -e "$dest$path" ] || fail "$path was installed, but not into DESTDIR"
done <"$build/install_manifest.txt"
[ "$(grep -c . "$build/install_manifest.txt")" = "$(grep -c . <<<"$expected")" ] \
    || fail "the install manifest lists other files: $(cat "$build/install_manifest.txt")"

step "the executable"
[ -x "$dest/usr/bin/tolvane" ] || fail "usr/bin/tolvane is not executable"
version=$("$dest/usr/bin/tolvane" --version)
[[ "$version" =~ ^tolvane\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version printed '$version'"

step "the icons: each PNG has its size"
for png in "$dest"/usr/share/icons/hicolor/*x*/apps/tolvane.png; do
    size=$(basename "$(dirname "$(dirname "$png")")")
    # The IHDR chunk: width and height as big-endian 32-bit numbers at bytes 16 to 23.
    read -r w h < <(od -An -tu1 -j16 -N8 "$png" \
        | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
    [ "${w}x${h}" = "$size" ] || fail "$png is ${w}x${h}, not $size"
done
grep -q '<svg' "$dest/usr/share/icons/hicolor/scalable/apps/tolvane.svg" || fail "the SVG icon"

step "the desktop entry"
desktop=$dest/usr/share/applications/tolvane.desktop
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate says: $out"
for key in Name GenericName Comment Exec Icon Categories Keywords; do
    grep -q "^$key=." "$desktop" || fail "no $key in the desktop entry"
done
grep -qx 'Exec=tolvane' "$desktop" || fail "the /usr entry must run the tolvane on the PATH"
grep -qx 'Icon=tolvane' "$desktop" || fail "the entry names another icon"

step "the AppStream file"
appstreamcli validate --no-net "$dest/usr/share/metainfo/org.tolvane.Tolvane.metainfo.xml" \
    >"$work/appstream.txt" 2>&1 || fail "appstreamcli: $(cat "$work/appstream.txt")"
grep -q '<launchable type="desktop-id">tolvane.desktop</launchable>' \
    "$dest/usr/share/metainfo/org.tolvane.Tolvane.metainfo.xml" || fail "the launchable"

step "the man page renders without a warning"
man_out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$dest/usr/share/man/man1/tolvane.1.gz" \
    2>"$work/man.err") || fail "man -l failed: $(cat "$work/man.err")"
[ ! -s "$work/man.err" ] || fail "man -l warns: $(cat "$work/man.err")"
for flag in --headless --install-hooks --remove-hooks --version --help; do
    grep -q -- "$flag" <<<"$man_out" || fail "the man page does not explain $flag"
done
# Every flag the program knows is in the man page, and no other.
help_flags=$("$dest/usr/bin/tolvane" --help | grep -o -- '--[a-z-]*' | LC_ALL=C sort -u)
man_flags=$(grep -o -- '--[a-z-]*' <<<"$man_out" | grep -v -- '--user\|--now' | LC_ALL=C sort -u)
[ "$help_flags" = "$man_flags" ] || fail "flags of --help and the man page differ:
$(diff <(echo "$help_flags") <(echo "$man_flags") || true)"

step "an install prefix with a space and a percent sign"
prefix="$work/Tol vane/100% prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
desktop=$prefix/share/applications/tolvane.desktop
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate says: $out"
# The Exec rules: quoted, % doubled; TryExec is a plain string.
grep -qxF "Exec=\"$prefix/bin/tolvane\"" "$desktop" 2>/dev/null \
    || grep -qxF "Exec=\"${prefix//%/%%}/bin/tolvane\"" "$desktop" \
    || fail "Exec: $(grep ^Exec= "$desktop")"
grep -qxF "TryExec=$prefix/bin/tolvane" "$desktop" || fail "TryExec: $(grep ^TryExec= "$desktop")"
unit=$prefix/lib/systemd/user/tolvane.service
grep -qxF "ExecStart=\"${prefix//%/%%}/bin/tolvane\" --headless" "$unit" \
    || fail "ExecStart: $(grep ^ExecStart= "$unit")"

if command -v systemd-analyze >/dev/null; then
    step "systemd-analyze verify of the unit"
    export XDG_RUNTIME_DIR=$work/runtime
    mkdir -m 0700 "$XDG_RUNTIME_DIR"
    # The man page of the Documentation key is looked up with man, so it must be found.
    MANPATH="$prefix/share/man:" systemd-analyze verify --user "$unit" >"$work/verify.txt" 2>&1 \
        || fail "systemd-analyze verify: $(cat "$work/verify.txt")"
    [ ! -s "$work/verify.txt" ] || fail "systemd-analyze verify says: $(cat "$work/verify.txt")"
else
    echo "systemd-analyze is not installed: the unit was not verified"
fi

step "the unit's command line starts the headless app and SIGTERM stops it with status 0"
# What systemd runs: ExecStart, unquoted by the shell the way systemd unquotes it here.
command=$(sed -n 's/^ExecStart=//p' "$unit" | sed 's/%%/%/g')
eval "set -- $command"
[ "$1" = "$prefix/bin/tolvane" ] && [ "$2" = "--headless" ] || fail "ExecStart runs '$*'"
home=$work/home
mkdir -p "$home"
# Its own network namespace where we may make one, so the fixed port is surely free.
if [ "$(id -u)" -eq 0 ] && unshare --net true 2>/dev/null; then
    wrap=(unshare --net sh -c 'ip link set lo up && exec "$@"' sh)
else
    wrap=()
fi
# env and unshare exec what follows, so the PID is the app's.
env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" "${wrap[@]}" "$@" >"$work/headless.txt" 2>&1 &
pid=$!
for _ in $(seq 100); do
    grep -q 'Pairing code' "$work/headless.txt" && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
done
grep -q 'Pairing code' "$work/headless.txt" || { cat "$work/headless.txt"; fail "no pairing code"; }
kill -TERM $pid
status=0
wait $pid || status=$?
[ $status -eq 0 ] || { cat "$work/headless.txt"; fail "SIGTERM ended it with status $status"; }

echo "PASS"
