#!/usr/bin/env bash
# Builds the Debian package as a release is built: Release with Debian's own
# flags (dpkg-buildflags, hardening included), warnings not fatal, the test
# seams off, only the program and the helper. Then checks it with
# desktop-file-validate, appstreamcli, lintian and readelf.
#
#   tools/build-package.sh      # makes build-package/fwupdate_<version>_amd64.deb
#
# FWUPDATE_DEFAULT_FIRMWARE, when set, names the image built into the
# program (a release's real image; see resources/README.md).
set -euo pipefail
cd "$(dirname "$0")/.."
out=build-package
jobs="$(nproc)"
app_id=example.veyra.fwupdate

echo "-- building the package (Release, dpkg-buildflags)"
# All of Debian's hardening, immediate binding included.
export DEB_BUILD_MAINT_OPTIONS="${DEB_BUILD_MAINT_OPTIONS:-hardening=+all}"
eval "$(dpkg-buildflags --export=sh)"
# Given as cache settings, so that they also reach a build folder made
# before; CPPFLAGS (-D_FORTIFY_SOURCE) joins the compile flags.
# Only the program and the helper: the tests are the test build's, and
# installing must not wait for every other target.
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DFWUPDATE_WERROR=OFF -DFWUPDATE_TEST_SEAMS=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
  -DFWUPDATE_DEFAULT_FIRMWARE="${FWUPDATE_DEFAULT_FIRMWARE:-}" \
  -DCMAKE_C_FLAGS="$CPPFLAGS $CFLAGS" -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" \
  -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" >/dev/null
cmake --build "$out" -j "$jobs" --target FWUpdate fwupdate-ccid-escape packaging_files
rm -f "$out"/fwupdate_*.deb
(cd "$out" && cpack -G DEB >/dev/null)
version="$(sed -n 's/^project(FWUpdate VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
deb="$out/fwupdate_${version}_amd64.deb"
[ -f "$deb" ] || { echo "FAIL: $deb was not made" >&2; ls "$out" >&2; exit 1; }
echo "made $deb ($(stat -c %s "$deb") bytes)"
dpkg-deb --field "$deb" Package Version Depends

echo "-- checking the desktop entry, the metadata and the package"
desktop-file-validate "packaging/$app_id.desktop"
appstreamcli validate --no-net --pedantic "$out/packaging/$app_id.metainfo.xml"
# Errors fail; warnings are listed (each is fixed or explained in
# docs/packaging.md).
lintian --fail-on error "$deb"

# The program and the helper carry Debian's hardening.
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
dpkg-deb -x "$deb" "$tmp/root"
for f in usr/bin/FWUpdate usr/libexec/fwupdate/fwupdate-ccid-escape; do
  readelf -d -l -h "$tmp/root/$f" > "$tmp/elf"
  for mark in BIND_NOW GNU_RELRO 'DYN (Position-Independent'; do
    grep -q "$mark" "$tmp/elf" || { echo "FAIL: $f lacks $mark" >&2; exit 1; }
  done
done

echo "package checks passed: $deb"
