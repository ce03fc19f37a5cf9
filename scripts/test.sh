#!/usr/bin/env bash
# Sets up a Debian machine, builds Tolvane and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test. The last lines are ctest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLVANE_SANITIZE=ON >/dev/null
cmake --build build-test
cd build-test
ctest --output-on-failure --parallel "$(nproc)" --timeout 300
