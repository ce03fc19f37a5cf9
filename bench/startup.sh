#!/usr/bin/env bash
# Start-up time: from exec to the pairing code on standard output, with hyperfine.
#   bench/startup.sh [path/to/tolvane]
# Run it on a Release build (scripts/run.sh builds one at build/tolvane).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exe=$(realpath "${1:-$here/../build/tolvane}")
command -v hyperfine >/dev/null || { echo "needs hyperfine (scripts/setup-deps.sh --bench)" >&2; exit 1; }

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
cat > "$home/once.sh" <<'ONCE'
#!/usr/bin/env bash
# One start: run tolvane headless until it prints its pairing code, then end it by its PID.
fifo="$1/out.fifo"
[ -p "$fifo" ] || mkfifo "$fifo"
HOME="$1" XDG_CONFIG_HOME= XDG_DATA_HOME= DISPLAY= WAYLAND_DISPLAY= "$2" --headless >"$fifo" 2>/dev/null &
pid=$!
while read -r line; do
    case "$line" in "Pairing code: "*) break ;; esac
done <"$fifo"
kill -TERM "$pid"
wait "$pid" 2>/dev/null || true
ONCE
chmod +x "$home/once.sh"
"$home/once.sh" "$home" "$exe"   # first start writes the preferences; measure the usual start
hyperfine --warmup 3 --runs 40 -N --export-markdown "$home/result.md" \
    "$home/once.sh $home $exe"
cat "$home/result.md"
