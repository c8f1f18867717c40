#!/usr/bin/env bash
# Builds everything and runs every test: the native build, the Debian
# package, the same tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# the fuzz targets for a bounded time, and the Windows cross build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc)"

echo "== native build and tests"
cmake -S . -B build -G Ninja -DFWUPDATE_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== screenshots of the windows (build/screenshots)"
tools/screenshots.sh build

echo "== the Debian package: built as a release, installed, a silent update, removed"
tools/test-package.sh build

echo "== tests under ASan and UBSan"
cmake -S . -B build-asan -G Ninja -DFWUPDATE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DFWUPDATE_WERROR=ON >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== fuzz targets"
tools/fuzz.sh "${FUZZ_SECONDS:-30}"

if [ -x tools/test-windows.sh ]; then
  echo "== Windows cross build under Wine"
  tools/test-windows.sh
fi

# Qt for Windows takes 25 to 90 minutes to build, too long for every run: the
# window's sources are compiled against its configured headers instead.
echo "== the window's sources compiled for Windows"
tools/compile-windows-ui.sh

# Where Qt for Windows is already built (tools/build-windows-qt.sh), the whole
# release is linked, packed and tested under Wine as well.
if [ -e "$(tools/build-windows-qt.sh --prefix)/.complete" ]; then
  echo "== the Windows release, built and tested under Wine"
  tools/build-windows-release.sh
  tools/test-windows-release.sh
fi
