#!/usr/bin/env bash
# Installs the Debian packages Tolvane needs to build, run and test.
# Idempotent: asks dpkg first and calls apt-get only for what is missing.
#   scripts/setup-deps.sh           build, run and test
#   scripts/setup-deps.sh --bench   also the load and start-up tools (wrk, nginx, hyperfine)
#   scripts/setup-deps.sh --fuzz    also clang with libFuzzer and the sanitizers (scripts/fuzz.sh)
#   scripts/setup-deps.sh --package also the Debian packaging tools (scripts/package.sh)
#   scripts/setup-deps.sh --debian-root  also debootstrap (scripts/test-package.sh)
set -euo pipefail

packages=(
    g++ cmake ninja-build pkgconf
    qt6-base-dev qt6-svg-dev qt6-qpa-plugins libavahi-client-dev libicu-dev libbenchmark-dev
    libqrencode-dev libsqlite3-dev
    # bringing a session's terminal window forward on X11 (EWMH spoken through libxcb)
    libxcb1-dev
    # the keyring: QtKeychain, and libsecret, which it loads at run time for the Secret Service
    qtkeychain-qt6-dev libsecret-1-0
    # the catalogues: lupdate and lrelease, CMake's LinguistTools, and Qt's own German texts
    qt6-l10n-tools qt6-tools-dev qt6-translations-l10n
    avahi-daemon avahi-utils dbus iproute2 curl
    # the other-computers test reaches one through a TCP forward, as an SSH tunnel would
    socat
    xvfb xauth fonts-dejavu-core ca-certificates
    # the tray tests: a real XEmbed tray host, clicks and window lookups on Xvfb
    trayer xdotool x11-utils
    # the notification tests: a real notification server, driven by its own dunstctl
    dunst
    # the session-place tests: a real tmux server, an EWMH window manager and real terminals
    # on Xvfb (script, from util-linux, gives a tmux client its terminal)
    tmux openbox xterm
    # the clock-jump test moves the app's wall clock; the shared-machine tests switch users
    libfaketime util-linux
    # the QR code test reads the codes back with a real reader
    zbar-tools
    # the secret store test: a real Secret Service keyring, and its own reader to check it
    gnome-keyring libsecret-tools
    # the install test: the readers of the desktop entry, the AppStream file, the unit, the man page
    desktop-file-utils appstream systemd man-db
    # the page for phones and laptops, tested in a real headless browser
    chromium chromium-driver python3-selenium
)
for option in "$@"; do
    case "$option" in
        --bench) packages+=(wrk nginx-light hyperfine python3) ;;
        # llvm-14 brings llvm-symbolizer, which puts file and line into the sanitizers' reports
        --fuzz) packages+=(clang libclang-rt-14-dev llvm-14) ;;
        # dpkg-shlibdeps computes the package's library dependencies
        --package) packages+=(dpkg-dev file lintian) ;;
        --debian-root) packages+=(debootstrap) ;;
        *) echo "Unknown option: $option (use --bench, --fuzz, --package or --debian-root)" >&2
           exit 2 ;;
    esac
done

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "Installing ${missing[*]} needs root or sudo." >&2; exit 1; }
    sudo="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# Keep package scripts from starting daemons (avahi, nginx) on this machine: tests start their own.
policy=$(mktemp)
printf '#!/bin/sh\nexit 101\n' > "$policy"
chmod +x "$policy"
if [ ! -e /usr/sbin/policy-rc.d ]; then
    $sudo cp "$policy" /usr/sbin/policy-rc.d
    trap '$sudo rm -f /usr/sbin/policy-rc.d' EXIT
fi
rm -f "$policy"
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
