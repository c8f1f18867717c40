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

# A prefix of our own: the user's ~/.wine is never touched, and no state
# survives from one run to the next.
work="$(mktemp -d "${TMPDIR:-/tmp}/fwupdate-wine.XXXXXX")"
export WINEPREFIX="$work/prefix"
# Wine keeps its server's socket folder under TMPDIR; inside ours it goes
# away with the prefix.
export TMPDIR="$work/tmp"
mkdir -p "$WINEPREFIX" "$TMPDIR"
export WINEDEBUG=-all
# No Mono or Gecko install prompts while the prefix is created.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Headless: without a display Wine needs no X server and opens no windows.
unset DISPLAY WAYLAND_DISPLAY

stop_wine() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  rm -rf "$work"
}
trap stop_wine EXIT

# One persistent server for every test: without it each test would start its
# own, and ctest would wait on the pipes the server inherits.
wineserver -p
wineboot -i 2>/dev/null

ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 "$@"
