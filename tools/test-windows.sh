#!/usr/bin/env bash
# Cross-builds the core, its tools and its tests for 64-bit Windows and runs
# the tests under Wine in a private, throw-away Wine prefix.
# Usage: tools/test-windows.sh [extra ctest arguments, e.g. -R test_FW_Log]
# Environment: FW_WIN_BUILD (build folder, default build-win), FW_WIN_JOBS.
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

cmake -S . -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64-x86_64.cmake -DFWUPDATE_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"

# A private prefix with one persistent server, removed at the end; headless:
# without a display Wine needs no X server and opens no windows.
. tools/windows-wine.sh
unset DISPLAY WAYLAND_DISPLAY
start_private_wine

ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 "$@"
