#!/usr/bin/env bash
# Builds Qt for 64-bit Windows (MinGW-w64) from Debian's own Qt sources and
# caches it outside the tree; see docs/windows.md.
#
#   tools/build-windows-qt.sh            build and install Qt (once); prints its prefix
#   tools/build-windows-qt.sh --headers  only configure it: the headers, the CMake
#                                        packages and the host tools, no libraries;
#                                        enough to compile (not link) against it;
#                                        prints the configured folder
#   tools/build-windows-qt.sh --prefix   prints the prefix, built or not
#
# The cache folder carries Qt's version and this script's hash, so a change
# here builds a fresh Qt beside the old one. A finished folder holds the file
# .complete; with it the script does nothing.
# Environment: XDG_CACHE_HOME, FW_QT_JOBS (parallel jobs, default nproc).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
qt_version=6.4.2
hash="$(sha256sum "$here/build-windows-qt.sh" | cut -c1-10)"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/fwupdate"
prefix="$cache/qt-$qt_version-mingw64-$hash"
headers="$cache/qt-$qt_version-mingw64-headers-$hash"
src="$cache/qt-$qt_version-src-$hash"
jobs="${FW_QT_JOBS:-$(nproc)}"
mode="${1:-build}"

case "$mode" in
  --prefix) echo "$prefix"; exit 0 ;;
  --headers|build) ;;
  *) echo "usage: $0 [--headers|--prefix]" >&2; exit 2 ;;
esac
if [ "$mode" = build ] && [ -e "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi
if [ "$mode" = --headers ] && [ -e "$headers/.complete" ]; then
  echo "$headers"
  exit 0
fi

for tool in x86_64-w64-mingw32-g++-posix cmake ninja dpkg-source /usr/lib/qt6/libexec/moc; do
  if ! command -v "$tool" >/dev/null; then
    echo "build-windows-qt: $tool is missing; tools/install-deps.sh installs it" >&2
    exit 1
  fi
done
# The host tools (moc, rcc, uic) come from Debian's Qt; they must be the
# version the sources are.
host_version="$(/usr/lib/qt6/libexec/moc -v | awk '{print $2}')"
if [ "$host_version" != "$qt_version" ]; then
  echo "build-windows-qt: the host Qt is $host_version, the sources are $qt_version" >&2
  exit 1
fi

mkdir -p "$cache"
log() { echo "build-windows-qt: $*" >&2; }

# apt-get source needs a deb-src entry. Only the archive this machine already
# uses for its release is added, never another host.
ensure_deb_src() {
  if apt-cache showsrc qt6-base 2>/dev/null | grep -q "^Version: $qt_version"; then
    return
  fi
  local codename uri
  codename="$(. /etc/os-release && echo "$VERSION_CODENAME")"
  local entry uri file signed_by="" options=""
  # awk reads to the end: leaving early could kill apt-get with SIGPIPE, which
  # pipefail would turn into a failed script.
  entry="$(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT) $(SOURCESENTRY)' \
             'Created-By: Packages' | awk -v s="$codename" '!hit && $2 == s && $3 == "main" {print; hit = 1}')"
  if [ -z "$entry" ]; then
    log "no Debian archive for $codename main is configured"
    exit 1
  fi
  uri="${entry%% *}"
  file="$(echo "$entry" | awk '{print $4}')"
  file="${file%:*}"
  # apt refuses a second entry for the same archive with another key.
  case "$file" in
    *.sources) signed_by="$(awk -v u="${uri%/}" 'BEGIN {RS=""; FS="\n"}
        { hit = 0; key = ""
          for (i = 1; i <= NF; i++) {
            if ($i ~ /^URIs:/ && (index($i " ", " " u " ") || index($i " ", " " u "/ "))) hit = 1
            if ($i ~ /^Signed-By: *[^ ]/) { key = $i; sub(/^Signed-By: */, "", key) }
          }
          if (hit) { print key; exit } }' "$file")" ;;
    *) signed_by="$(grep -o 'signed-by=[^] ]*' "$file" | head -1 | cut -d= -f2)" ;;
  esac
  [ -z "$signed_by" ] || options="[signed-by=$signed_by] "
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  log "adding deb-src $options$uri $codename main"
  echo "deb-src $options$uri $codename main" |
    $sudo tee /etc/apt/sources.list.d/fwupdate-deb-src.list >/dev/null
  $sudo apt-get update -qq
}

# One extraction of the sources, shared by both modes; a lock keeps a
# compile check and a full build from extracting at the same time.
fetch_sources() {
  exec 9>"$cache/.src-$hash.lock"
  flock 9
  if [ ! -e "$src/.complete" ]; then
    ensure_deb_src
    rm -rf "$src"
    mkdir -p "$src"
    log "fetching qt6-base $qt_version with apt-get source"
    (cd "$src" && apt-get source -qq qt6-base="$qt_version+dfsg-10" >/dev/null 2>&1 ||
       apt-get source -qq qt6-base >/dev/null)
    ln -s "$(cd "$src" && ls -d qt6-base-*/ | head -1)" "$src/qtbase"
    # Qt SVG's tarballs have been missing from the archive (only the .dsc
    # answers); without them the program embeds its pictures as PNGs.
    if (cd "$src" && apt-get source -qq qt6-svg >/dev/null 2>&1); then
      ln -s "$(cd "$src" && ls -d qt6-svg-*/ | head -1)" "$src/qtsvg"
    else
      log "qt6-svg could not be fetched; building without Qt SVG"
    fi
    touch "$src/.complete"
  fi
  flock -u 9
}

# The MinGW toolchain Qt is built with. It is kept with the prefix: Qt's
# qt.toolchain.cmake names it, and projects chain their own after it.
write_toolchain() {
  mkdir -p "$1"
  cat >"$1/mingw-w64-x86_64.cmake" <<'EOF'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
find_program(CMAKE_C_COMPILER NAMES x86_64-w64-mingw32-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES x86_64-w64-mingw32-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES x86_64-w64-mingw32-windres REQUIRED)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# libgcc, libstdc++ and winpthread go into each Qt DLL, so the release needs
# no MinGW runtime DLLs beside them.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
EOF
}

# Only what the program uses: Core, Gui, Widgets, Test, the windows and
# offscreen platform plugins and the Windows styles. Shared libraries, so that
# a user can replace Qt in the release (Qt is LGPL). The three settings at the
# end work around faults of 6.4.2: Debian's tarball lacks
# src/3rdparty/wintab; opengl=OFF alone leaves dynamic OpenGL on; directwrite3
# stays on without direct2d and fails to link.
configure_qtbase() { # build-folder install-prefix
  cmake -S "$src/qtbase" -B "$1" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$2/mingw-w64-x86_64.cmake" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_INSTALL_PREFIX="$2" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF \
    -DFEATURE_vulkan=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_icu=OFF \
    -DFEATURE_zstd=OFF -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_sql=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
    -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF \
    -DFEATURE_system_doubleconversion=OFF \
    -DFEATURE_tabletevent=OFF -DINPUT_opengl=no -DFEATURE_direct2d=OFF \
    -DFEATURE_directwrite3=OFF
}

fetch_sources

if [ "$mode" = --headers ]; then
  # Configuring generates the headers and the CMake packages; with the
  # prefix the folder itself, the packages point into it and need no install.
  rm -rf "$headers"
  write_toolchain "$headers"
  log "configuring qtbase in $headers"
  configure_qtbase "$headers" "$headers" >"$headers.log" 2>&1 ||
    { tail -40 "$headers.log" >&2; exit 1; }
  touch "$headers/.complete"
  echo "$headers"
  exit 0
fi

build="$cache/qt-$qt_version-mingw64-build-$hash"
rm -rf "$prefix" "$build"
write_toolchain "$prefix"
log "configuring qtbase (log: $build.log)"
configure_qtbase "$build" "$prefix" >"$build.log" 2>&1 || { tail -40 "$build.log" >&2; exit 1; }
log "building qtbase with $jobs jobs (20 to 90 minutes)"
cmake --build "$build" -j "$jobs" >>"$build.log" 2>&1 || { tail -40 "$build.log" >&2; exit 1; }
cmake --install "$build" >>"$build.log" 2>&1 || { tail -40 "$build.log" >&2; exit 1; }
if [ -L "$src/qtsvg" ]; then
  log "building qtsvg"
  cmake -S "$src/qtsvg" -B "$build-svg" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF >>"$build.log" 2>&1 &&
    cmake --build "$build-svg" -j "$jobs" >>"$build.log" 2>&1 &&
    cmake --install "$build-svg" >>"$build.log" 2>&1 ||
    { tail -40 "$build.log" >&2; exit 1; }
fi
rm -rf "$build" "$build-svg"
touch "$prefix/.complete"
echo "$prefix"
