#!/usr/bin/env bash
# Builds the Windows release on Debian: FWUpdate.exe with its window against
# Qt for MinGW-w64 (built once by tools/build-windows-qt.sh and cached), the
# release folder with the Qt DLLs and plugins the program loads, a zip of it,
# the setup program (NSIS), the MSI (wixl) and winget manifests, all signed
# when a certificate is given. See docs/windows.md.
#   build-windows/dist/FWUpdate-<version>-win64/
#   build-windows/dist/FWUpdate-<version>-win64.zip
#   build-windows/dist/FWUpdate-<version>-setup.exe
#   build-windows/dist/FWUpdate-<version>-win64.msi
#   build-windows/dist/winget/
# Usage: tools/build-windows-release.sh
# Environment: FW_WIN_RELEASE (build folder, default build-windows), FW_WIN_DIST
#   (the folder the release goes to, default <build folder>/dist), FW_WIN_JOBS,
#   FWUPDATE_DEFAULT_FIRMWARE (the image to build in; a placeholder without it),
#   FWUPDATE_SIGN_PFX, FWUPDATE_SIGN_PASSWORD_FILE, FWUPDATE_SIGN_TIMESTAMP_URL
#   (signing, tools/sign-windows.sh), FWUPDATE_DOWNLOAD_URL (the manifests'
#   download address, tools/package-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${FW_WIN_RELEASE:-build-windows}"
jobs="${FW_WIN_JOBS:-$(nproc)}"

tools=(x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-objdump wine makensis rsvg-convert wixl
       wixl-heat msibuild)
[ -z "${FWUPDATE_SIGN_PFX:-}" ] || tools+=(osslsigncode)
for tool in "${tools[@]}"; do
  if ! command -v "$tool" >/dev/null; then
    echo "build-windows-release: $tool is missing; tools/install-deps.sh installs it" >&2
    exit 1
  fi
done

qt="$(tools/build-windows-qt.sh)"

# The build runs its image generator under Wine: in a private prefix, never
# the user's ~/.wine. Headless, so no display is needed.
. tools/windows-wine.sh
unset DISPLAY WAYLAND_DISPLAY
start_private_wine

# A release: no test seams (the program runs elevated and takes no library or
# file from its environment), and no tests, which need them.
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
  -DQT_CHAINLOAD_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DFWUPDATE_WITH_UI=ON -DFWUPDATE_WERROR=ON \
  -DFWUPDATE_TEST_SEAMS=OFF -DBUILD_TESTING=OFF \
  -DFWUPDATE_DEFAULT_FIRMWARE="${FWUPDATE_DEFAULT_FIRMWARE:-}" >/dev/null
if [ -z "${FWUPDATE_SIGN_PFX:-}" ]; then
  echo "build-windows-release: the release is not signed (FWUPDATE_SIGN_PFX is not set)"
fi
# The restart program is built, stripped and signed before FWUpdate.exe
# embeds it: a change after signing would drop the signature. Made anew each
# time, so that no signature of an earlier build is carried along.
rm -f "$build/bin/RestartDevice.exe"
cmake --build "$build" -j "$jobs" --target restartdevice
x86_64-w64-mingw32-strip --strip-unneeded "$build/bin/RestartDevice.exe"
tools/sign-windows.sh "$build/bin/RestartDevice.exe"
cmake --build "$build" -j "$jobs" --target FWUpdate

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
name="FWUpdate-$version-win64"
dist="${FW_WIN_DIST:-$build/dist}"
folder="$dist/$name"
rm -rf "$dist"
mkdir -p "$folder"

cp "$build/bin/FWUpdate.exe" "$build/bin/RestartDevice.exe" "$folder/"
# The Qt libraries and plugins, from the places the CMake targets name.
while IFS=$'\t' read -r file type; do
  [ -n "$file" ] || continue
  mkdir -p "$folder/${type:-.}"
  cp "$file" "$folder/${type:-.}/"
done <"$build/qt-runtime-Release.txt"
x86_64-w64-mingw32-strip --strip-unneeded "$folder/FWUpdate.exe" "$folder"/*.dll "$folder"/*/*.dll

# Qt is under the LGPL: its licence, the way to replace it and the licences
# of the libraries bundled into it travel along.
src="$(dirname "$qt")/qt-6.4.2-src-${qt##*-}/qtbase"
mkdir -p "$folder/licenses"
cp "$src/LICENSES/LGPL-3.0-only.txt" "$folder/licenses/Qt-LGPL-3.0.txt"
cp "$src/LICENSES/GPL-3.0-only.txt" "$folder/licenses/Qt-GPL-3.0.txt"
for bundled in freetype/docs/FTL.TXT harfbuzz-ng/COPYING pcre2/LICENCE libpng/LICENSE \
               zlib/LICENSE double-conversion/LICENSE md4c/LICENSE.md; do
  cp "$src/src/3rdparty/$bundled" "$folder/licenses/${bundled%%/*}-$(basename "$bundled")"
done
cat >"$folder/licenses/Qt-NOTICE.txt" <<EOF
FWUpdate uses Qt 6.4.2 (Qt Core, Qt Gui and Qt Widgets) under the GNU
Lesser General Public License version 3 (Qt-LGPL-3.0.txt, which refers to
Qt-GPL-3.0.txt). Qt's source is Debian's qt6-base source package
(apt-get source qt6-base); the other files here are the licences of the
libraries Qt carries inside (FreeType, HarfBuzz, PCRE2, libpng, zlib,
double-conversion, md4c).

Qt is linked dynamically: Qt6Core.dll, Qt6Gui.dll, Qt6Widgets.dll and the
plugins in the platforms and styles folders are Qt's own and can be
replaced with another build of Qt 6.4 for 64-bit MinGW-w64.
EOF

# Every DLL a program or library imports must be beside it or a system DLL.
missing=0
for file in "$folder"/*.exe "$folder"/*.dll "$folder"/*/*.dll; do
  while read -r dll; do
    if [ ! -e "$folder/$dll" ] && [[ "$dll" =~ ^(Qt6|lib) ]]; then
      echo "build-windows-release: $(basename "$file") needs $dll, which is not in the release" >&2
      missing=1
    fi
  done < <(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p')
done
[ "$missing" -eq 0 ] || exit 1

# Every program and library we ship carries the signature: AppLocker and
# WDAC rules by publisher apply to DLLs too.
tools/sign-windows.sh "$folder/FWUpdate.exe" "$folder"/*.dll "$folder"/*/*.dll

(cd "$dist" && rm -f "$name.zip" && cmake -E tar cf "$name.zip" --format=zip "$name")
tools/package-windows.sh "$folder" "$version" "$dist"

echo "release folder: $folder ($(du -sh "$folder" | cut -f1), $(find "$folder" -type f | wc -l) files)"
ls -l "$dist"
