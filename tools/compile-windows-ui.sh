#!/usr/bin/env bash
# Compiles every source of the window layers (app/, ui/) for 64-bit Windows
# with -Werror against Qt's configured headers, without building or linking
# Qt: a Windows compile error in them fails here, on every run of the tests.
# The whole release (tools/build-windows-release.sh) links and tests them.
# Usage: tools/compile-windows-ui.sh
# Environment: FW_WIN_UI_CHECK (build folder, default build-win-ui), FW_WIN_JOBS.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${FW_WIN_UI_CHECK:-build-win-ui}"
jobs="${FW_WIN_JOBS:-$(nproc)}"

qt="$(tools/build-windows-qt.sh --headers)"
# moc runs again when a library it is linked with changes, so ninja wants
# Qt's libraries to exist, and only the headers are configured: empty files
# stand in for them. Nothing is linked against them here.
for module in Core Gui Widgets; do
  [ -e "$qt/lib/libQt6$module.a" ] || : >"$qt/lib/libQt6$module.a"
done
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
  -DQT_CHAINLOAD_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw-w64-x86_64.cmake" \
  -DFWUPDATE_WITH_UI=ON -DFWUPDATE_WERROR=ON -DBUILD_TESTING=OFF >/dev/null

# Every object of the two folders, the moc and resource files included; not
# the built-in image's source, made by a generator that runs under Wine.
mapfile -t objects < <(ninja -C "$build" -t targets all |
  sed -n 's/^\(\(app\|ui\)\/CMakeFiles\/[^:]*\.\(obj\|res\)\): .*/\1/p' |
  grep -v 'FW_DefaultFirmware' | sort -u)
if [ "${#objects[@]}" -lt 10 ]; then
  echo "compile-windows-ui: only ${#objects[@]} objects found in $build" >&2
  exit 1
fi
ninja -C "$build" -j "$jobs" "${objects[@]}"
echo "compile-windows-ui: ${#objects[@]} objects of app/ and ui/ compiled for Windows"
