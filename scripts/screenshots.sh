#!/usr/bin/env bash
# Draws the panel in each state that matters, in a light and a dark palette, to
# docs/screenshots/<state>-<light|dark>.png, the states with the most fixed text in German to
# docs/screenshots/<state>-de-<light|dark>.png, and every tray icon from 16 to 64 px on a light
# and a dark panel to docs/screenshots/tray-icons.png. Run it after changing the panel, the
# icons or a catalogue, and look at them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
cmake -S . -B build-shots -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_BENCH=OFF >/dev/null
cmake --build build-shots --target panelshots tst_traylabel
# A screen taller than the tallest state, so that no picture shows the panel scrolled.
cat > build-shots/offscreen.json <<'JSON'
{"screens": [{"name": "shots", "x": 0, "y": 0, "width": 1280, "height": 1600,
              "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]}
JSON
mkdir -p docs/screenshots
for language in "" de; do
    QT_QPA_PLATFORM="offscreen:configfile=$PWD/build-shots/offscreen.json" \
        build-shots/tests/ui/panelshots docs/screenshots $language
done
(cd build-shots/tests/ui && QT_QPA_PLATFORM=offscreen ./tst_traylabel >/dev/null)
cp build-shots/tests/ui/tray-icons.png docs/screenshots/tray-icons.png
