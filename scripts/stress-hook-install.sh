#!/usr/bin/env bash
# Kills `tolvane --install-hooks` / `--remove-hooks` with SIGKILL at random moments and checks
# after every kill that ~/.claude/settings.json is, byte for byte, either the file as it was
# before the run or the file the run writes: never a torn or empty one. Runs in a temporary HOME.
#
#   scripts/stress-hook-install.sh <path-to-tolvane> [runs]      (default 500 runs)
#
# Each kill comes after a random delay: every other one anywhere from 0 to the measured length of
# one run, the others close to the measured moment of the write, so that kills land before,
# during and after it. Also checks that the backup beside the file is never torn. Exits 1 when
# any check fails. Needs bash 5 (EPOCHREALTIME); uses jq or python3 to check the JSON if present.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "Usage: $0 <path-to-tolvane> [runs]" >&2
    exit 2
fi
tolvane=$(realpath "$1")
runs=${2:-500}
[ -x "$tolvane" ] || { echo "$tolvane is not an executable" >&2; exit 2; }
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "runs must be a positive number" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
home="$work/home"
claude="$home/.claude"
settings="$claude/settings.json"
backup="$claude/settings.json.sablewick-backup"
ref="$work/ref"
failed="$work/failed"
mkdir -p "$claude" "$ref" "$failed"

# The child sees only the temporary home and no display. env execs tolvane, so a background
# start's PID is tolvane's own.
child_env=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM
    HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
    ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}")
run_tolvane() { "${child_env[@]}" "$tolvane" "$@"; }

json_check=""
if command -v jq >/dev/null; then
    json_check="jq"
elif command -v python3 >/dev/null; then
    json_check="python3"
fi
is_json() {
    case "$json_check" in
    jq) jq -e 'type == "object"' "$1" >/dev/null 2>&1 ;;
    python3) python3 -c 'import json,sys; assert isinstance(json.load(open(sys.argv[1])), dict)' "$1" 2>/dev/null ;;
    *) return 0 ;;
    esac
}

# Microseconds on the wall clock, without starting a process.
now_us() { echo "${EPOCHREALTIME/./}"; }
# Waits without starting a process (a fork costs milliseconds on a busy machine): a read from a
# pipe that never delivers, with a time-out.
exec {idle_fd}<> <(:)
pause_us() { read -r -t "$(printf '%d.%06d' $(($1 / 1000000)) $(($1 % 1000000)))" -u "$idle_fd" || true; }

# A settings file as people have them: permissions, environment, a status line and several hooks
# of their own, with text in a few scripts.
cat >"$ref/original" <<'EOF'
{
  "$schema": "https://json.schemastore.org/claude-code-settings.json",
  "model": "opus",
  "includeCoAuthoredBy": false,
  "cleanupPeriodDays": 30,
  "env": {
    "BASH_DEFAULT_TIMEOUT_MS": "120000",
    "DISABLE_TELEMETRY": "1",
    "PROJECT_GREETING": "Grüß dich — ¡hola! 你好 👋"
  },
  "permissions": {
    "allow": [
      "Bash(git status)", "Bash(git diff:*)", "Bash(git log:*)", "Bash(npm run test:*)",
      "Bash(npm run lint)", "Bash(cargo build:*)", "Bash(cargo test:*)", "Bash(make:*)",
      "Bash(ls:*)", "Bash(rg:*)", "Read(~/notes/**)", "WebFetch(domain:docs.rs)",
      "WebFetch(domain:developer.mozilla.org)", "Edit(src/**)", "Edit(tests/**)"
    ],
    "deny": ["Bash(rm -rf:*)", "Bash(curl:*)", "Read(./.env)", "Read(./secrets/**)"],
    "defaultMode": "acceptEdits"
  },
  "statusLine": {"type": "command", "command": "~/.claude/statusline.sh", "padding": 0},
  "hooks": {
    "PreToolUse": [
      {
        "matcher": "Bash",
        "hooks": [
          {"type": "command", "command": "~/.claude/hooks/check-bash.py", "timeout": 10},
          {"type": "command", "command": "jq -r '.tool_input.command' >> ~/.claude/bash-log.txt"}
        ]
      },
      {
        "matcher": "Edit|MultiEdit|Write",
        "hooks": [{"type": "command", "command": "~/.claude/hooks/protect-files.sh"}]
      }
    ],
    "PostToolUse": [
      {
        "matcher": "Edit|MultiEdit|Write",
        "hooks": [
          {"type": "command", "command": "npx prettier --write \"$(jq -r '.tool_input.file_path')\"", "timeout": 30}
        ]
      }
    ],
    "Notification": [
      {"hooks": [{"type": "command", "command": "notify-send 'Claude Code' 'Braucht dich ✋'"}]}
    ],
    "Stop": [
      {"hooks": [{"type": "command", "command": "paplay /usr/share/sounds/freedesktop/stereo/complete.oga"}]},
      {"hooks": [{"type": "command", "command": "echo \"完成 ✅ $(date -Is)\" >> ~/.claude/done.log"}]}
    ],
    "SubagentStop": [
      {"hooks": [{"type": "command", "command": "echo 'sous-agent terminé' >> ~/.claude/done.log"}]}
    ],
    "PreCompact": [
      {"matcher": "auto", "hooks": [{"type": "command", "command": "cp \"$(jq -r .transcript_path)\" ~/.claude/compacted/"}]}
    ]
  },
  "feedbackSurveyState": {"lastShownTime": 1754000000000},
  "notes": "Kept in my dotfiles. Ελληνικά, русский, עברית, हिन्दी, 日本語."
}
EOF

# The two states a run moves between, made without kills. Install on either gives the same file,
# and so does remove.
cp "$ref/original" "$settings"
run_tolvane --install-hooks >/dev/null
cp "$settings" "$ref/installed"
run_tolvane --remove-hooks >/dev/null
cp "$settings" "$ref/removed"
run_tolvane --install-hooks >/dev/null
cmp -s "$settings" "$ref/installed" || { echo "install after remove differs from the first install" >&2; exit 1; }
run_tolvane --remove-hooks >/dev/null
cmp -s "$settings" "$ref/removed" || { echo "a second remove differs from the first" >&2; exit 1; }
for f in original installed removed; do
    is_json "$ref/$f" || { echo "reference state $f is not a JSON object" >&2; exit 1; }
done

# One run's length, and how long after its start the new file is written (its modification
# time), as the script sees them.
cp "$ref/original" "$settings"
total_us=0 write_total_us=0
for ((c = 0; c < 10; c++)); do
    for flag in --install-hooks --remove-hooks; do
        start=$(now_us)
        run_tolvane "$flag" >/dev/null
        total_us=$((total_us + $(now_us) - start))
        written=$(stat -c %.6Y "$settings")
        write_total_us=$((write_total_us + ${written/./} - start))
    done
done
run_us=$((total_us / 20))
write_us=$((write_total_us / 20))
max_delay_us=$((run_us + run_us / 5))
# Half the kills are spread over the whole run, half around the moment of the write.
window_us=$((run_us / 5 > 5000 ? run_us / 5 : 5000))

cp "$ref/original" "$settings"
rm -f "$backup"
before=0 after=0 finished=0 failures=0 leftovers=0

matches() { # file, candidate names...
    local file=$1
    shift
    for name in "$@"; do
        cmp -s "$file" "$ref/$name" && return 0
    done
    return 1
}

for ((i = 1; i <= runs; i++)); do
    # Every run changes the file: install where the hooks are missing, remove where they are in.
    if cmp -s "$settings" "$ref/installed"; then
        flag=--remove-hooks new=removed
    else
        flag=--install-hooks new=installed
    fi
    cp "$settings" "$work/old"

    random=$((RANDOM * 32768 + RANDOM))
    if ((i % 2)); then
        delay_us=$((random % (max_delay_us + 1)))
    else
        delay_us=$((write_us - window_us + random % (2 * window_us + 1)))
        ((delay_us >= 0)) || delay_us=0
    fi
    "${child_env[@]}" "$tolvane" "$flag" >/dev/null 2>&1 &
    pid=$!
    pause_us "$delay_us"
    kill -KILL "$pid" 2>/dev/null || true
    status=0
    # Braces keep the shell's "Killed" notice off the terminal.
    { wait "$pid"; } 2>/dev/null || status=$?

    problem=""
    if cmp -s "$settings" "$work/old"; then
        if [ "$status" -eq 0 ]; then
            problem="finished but left the file as it was"
        else
            before=$((before + 1))
        fi
    elif cmp -s "$settings" "$ref/$new"; then
        if [ "$status" -eq 0 ]; then finished=$((finished + 1)); else after=$((after + 1)); fi
    else
        problem="settings.json is neither the old nor the new file"
    fi
    if [ -z "$problem" ] && [ "$status" -ne 0 ] && [ "$status" -ne 137 ]; then
        problem="exit status $status"
    fi
    if [ -z "$problem" ] && ! is_json "$settings"; then
        problem="settings.json is not a JSON object"
    fi
    if [ -z "$problem" ] && [ -e "$backup" ] && ! matches "$backup" original installed removed; then
        problem="the backup is torn"
    fi
    if [ -n "$problem" ]; then
        failures=$((failures + 1))
        echo "run $i ($flag, killed after ${delay_us} us): $problem" >&2
        cp "$settings" "$failed/settings-$i.json" 2>/dev/null || true
        cp "$ref/$new" "$settings"
    fi

    # A kill between the temporary file's creation and its rename leaves that file behind.
    for extra in "$claude"/* "$claude"/.[!.]*; do
        [ -e "$extra" ] || continue
        case "$extra" in "$settings" | "$backup") continue ;; esac
        leftovers=$((leftovers + 1))
        rm -f "$extra"
    done
done

echo "runs: $runs (a run takes about $((run_us / 1000)) ms and writes after about $((write_us / 1000)) ms;"
echo "  kills after 0 to $((max_delay_us / 1000)) ms, every second one within $((window_us / 1000)) ms of the write)"
echo "killed before the write took effect: $before"
echo "killed after the write took effect: $after"
echo "finished before the kill: $finished"
echo "temporary files left behind by a kill: $leftovers"
echo "JSON check: ${json_check:-none (install jq or python3)}"
echo "failures (torn or wrong file): $failures"
if [ "$failures" -ne 0 ]; then
    kept=$(mktemp -d "${TMPDIR:-/tmp}/stress-hook-failures.XXXXXX")
    cp -r "$failed/." "$kept/"
    echo "The files of the failed runs are in $kept" >&2
    exit 1
fi
