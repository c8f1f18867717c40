#!/usr/bin/env bash
# Cross-builds the core, its tools and its tests for 64-bit Windows and runs
# the tests under Wine in a private, throw-away Wine prefix. When Qt for
# Windows is in the cache (tools/build-windows-qt.sh), the window's layers and
# their tests are built and run too, in a folder of their own.
# Usage: tools/test-windows.sh [extra ctest arguments, e.g. -R test_FW_Log]
# Environment: FW_WIN_BUILD (build folder, default build-win, build-win-qt
#   with Qt), FW_WIN_JOBS, FW_WIN_UI=0 (leave the window out even with Qt).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${FW_WIN_BUILD:-build-win}"
jobs="${FW_WIN_JOBS:-$(nproc)}"

for tool in x86_64-w64-mingw32-g++-posix wine wineserver wineboot; do
  if ! command -v "$tool" >/dev/null; then
    echo "test-windows: $tool is missing; tools/install-deps.sh installs it" >&2
    exit 1
  fi
done

qt="$(tools/build-windows-qt.sh --prefix)"
if [ "${FW_WIN_UI:-1}" != 0 ] && [ -e "$qt/.complete" ]; then
  build="${FW_WIN_BUILD:-build-win-qt}"
  cmake -S . -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DQT_CHAINLOAD_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw-w64-x86_64.cmake" \
    -DFWUPDATE_WITH_UI=ON -DFWUPDATE_WERROR=ON >/dev/null
  # The tests load Qt's DLLs and plugins from beside them, as the release does.
  mkdir -p "$build/tests"
  cp "$qt"/bin/Qt6{Core,Gui,Widgets,Test}.dll "$build/tests/"
  for plugin in platforms styles; do
    mkdir -p "$build/tests/$plugin"
    cp "$qt/plugins/$plugin"/*.dll "$build/tests/$plugin/"
  done
  windowed=1
else
  cmake -S . -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64-x86_64.cmake -DFWUPDATE_WERROR=ON >/dev/null
fi
cmake --build "$build" -j "$jobs"

# A private prefix with one persistent server, removed at the end; headless:
# without a display Wine needs no X server and opens no windows.
. tools/windows-wine.sh
unset DISPLAY WAYLAND_DISPLAY
# The window's tests draw with the Windows platform and Tahoma, as on
# Windows, on a virtual display of their own: without one, Wine gives the
# windows no keyboard focus. One test at a time, for the one focus.
if [ -n "${windowed:-}" ] && command -v Xvfb >/dev/null; then
  display=":$((100 + RANDOM % 800))"
  Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  export DISPLAY="$display" FW_TEST_PLATFORM=windows
  jobs=1
  sleep 2
fi
start_private_wine
[ -z "${xvfb:-}" ] || trap 'stop_private_wine; kill $xvfb 2>/dev/null || true' EXIT

ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 "$@"
