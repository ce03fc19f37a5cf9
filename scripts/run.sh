#!/usr/bin/env bash
# Sets up a Debian machine, builds Tolvane in Release and starts it. Arguments go to tolvane
# (for example --headless).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_TESTS=OFF -DTOLVANE_BENCH=OFF >/dev/null
cmake --build build --target tolvane
exec build/tolvane "$@"
