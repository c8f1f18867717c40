#!/usr/bin/env bash
# Renders the program's windows against simulated readers to PNG files in
# build/screenshots/, in German and in English, at the normal scale and the
# main window and the about dialog also at scale 2, so that a person can look
# at them.
# Usage: tools/screenshots.sh [build-folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
out="$build/screenshots"
tool="$build/tests/fwscreenshots"
if [ ! -x "$tool" ]; then
  cmake --build "$build" --target fwscreenshots
fi
rm -rf "$out"
mkdir -p "$out"
# A screen of 1920 x 1080: at scale 2 the about dialog is higher than it.
export QT_QPA_PLATFORM="offscreen:configfile=$PWD/tests/common/screen-1080.json"
"$tool" "$out"
QT_SCALE_FACTOR=2 "$tool" "$out" --main
echo "screenshots in $out"
