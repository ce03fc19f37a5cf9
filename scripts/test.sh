#!/usr/bin/env bash
# Sets up a Debian machine, builds Tolvane and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test. The last lines are ctest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
# Line tables are all a sanitizer report needs, and gold links the seventy test executables in
# two thirds of the time: together a few minutes of a two-core run.
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLVANE_SANITIZE=ON \
    -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=gold >/dev/null
cmake --build build-test
cd build-test
ctest --output-on-failure --parallel "$(nproc)" --timeout 300
