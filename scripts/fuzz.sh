#!/usr/bin/env bash
# Builds one fuzz target with Debian's clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs it for SECONDS on a working copy of its seed
# corpus. The last line is libFuzzer's "Done N runs in S second(s)".
#   scripts/fuzz.sh TARGET SECONDS [libFuzzer option...]
#   scripts/fuzz.sh http 60
#   scripts/fuzz.sh settings 3600 -runs=10000000
# An input that breaks something is saved as build-fuzz/findings/TARGET/crash-… (or leak-…,
# timeout-…); running build-fuzz/tests/fuzz/fuzz_TARGET with that file replays it. Once fixed,
# copy it into tests/fuzz/corpus/TARGET/, which the normal test run replays.
set -euo pipefail
cd "$(dirname "$0")/.."

targets=(http httpresponse hookevent snapshot usagereport transcript liverecord desktoprecord settings
         credentials usagereply preferences claudejson)
usage() {
    echo "usage: $0 TARGET SECONDS [libFuzzer option...]" >&2
    echo "targets: ${targets[*]}" >&2
    exit 2
}
[ $# -ge 2 ] || usage
target=$1
seconds=$2
shift 2
[[ " ${targets[*]} " == *" $target "* ]] || usage
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || usage

scripts/setup-deps.sh --fuzz

build=build-fuzz
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# Debug keeps Qt's own bounds checks in its headers; -O1 keeps the runs fast enough to matter.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DTOLVANE_FUZZ=ON -DTOLVANE_TESTS=OFF -DTOLVANE_BENCH=OFF \
    "${launcher[@]}" >/dev/null
cmake --build "$build" --target "fuzz_$target"

# libFuzzer adds what it finds to the first folder; the seeds in the repository stay as they are.
corpus=$build/corpus/$target
findings=$build/findings/$target
mkdir -p "$corpus" "$findings"
cp -n tests/fuzz/corpus/"$target"/* "$corpus"/

symbolizer=$(command -v llvm-symbolizer || command -v llvm-symbolizer-14 || true)
export ASAN_OPTIONS="detect_leaks=1${symbolizer:+:external_symbolizer_path=$symbolizer}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
exec "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 \
    -dict="tests/fuzz/dict/$target.dict" -artifact_prefix="$findings/" "$@" "$corpus"
