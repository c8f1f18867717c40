#!/usr/bin/env bash
# Builds the Debian package from debian/ as Debian builds packages
# (dpkg-buildpackage -b, debhelper, Debian's build flags), in a copy of the
# tree's files, and checks it: lintian (no error, no warning), the desktop
# entry, the AppStream metadata, the manual page and the binaries' hardening.
#
#   tools/build-package.sh           # build-package/veyra-fwupdate_<version>_amd64.deb (the
#                                    # window), veyra-fwupdate-cli_<version>_amd64.deb (the
#                                    # program without one) and their -dbgsym packages
#   tools/build-package.sh FOLDER    # the same into FOLDER
#
# FWUPDATE_DEFAULT_FIRMWARE, when set, names the image built into the
# program (a release's real image; see resources/README.md).
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build-package}"
package=veyra-fwupdate
app_id=example.veyra.veyra_fwupdate

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
for tool in dpkg-buildpackage dh lintian desktop-file-validate appstreamcli man; do
  command -v "$tool" >/dev/null || {
    $SUDO apt-get install -y -qq --no-install-recommends build-essential dpkg-dev debhelper \
      lintian desktop-file-utils appstream man-db >/dev/null
    break
  }
done
dpkg-checkbuilddeps 2>/dev/null || $SUDO apt-get build-dep -y -qq "$PWD" >/dev/null

version="$(dpkg-parsechangelog -S Version)"
cmake_version="$(sed -n 's/^project(FWUpdate VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
# A "+N" after the program's version counts changes of the packaging only.
[ "${version%%+*}" = "$cmake_version" ] ||
  { echo "FAIL: debian/changelog says $version, CMakeLists.txt $cmake_version" >&2; exit 1; }

# A copy of the tree's own files (tracked or new, not ignored): no build
# folder of the developer's reaches the package, and debian/ stays clean.
rm -rf "$out"
src="$out/src/$package-$version"
mkdir -p "$src"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do if [ -e "$f" ]; then printf '%s\0' "$f"; fi; done |
  tar --null -T - -cf - | tar -xf - -C "$src"
echo "-- dpkg-buildpackage -b -us -uc in $src"
export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-parallel=$(nproc)}"
# debhelper gives the build a HOME of its own; a compiler cache that the
# caller uses (CMAKE_CXX_COMPILER_LAUNCHER=ccache) stays the caller's.
if command -v ccache >/dev/null && [ -z "${CCACHE_DIR:-}" ]; then
  CCACHE_DIR="$(ccache -k cache_dir)"
  export CCACHE_DIR
fi
(cd "$src" && FWUPDATE_DEFAULT_FIRMWARE="${FWUPDATE_DEFAULT_FIRMWARE:-}" \
  dpkg-buildpackage -b -us -uc >../build.log 2>&1) ||
  { tail -n 40 "$out/src/build.log" >&2; echo "FAIL: dpkg-buildpackage (log: $out/src/build.log)" >&2; exit 1; }
mv "$out"/src/*.deb "$out"/src/*.changes "$out"/src/*.buildinfo "$out"/
rm -rf "$src"
debs=()
for p in "$package" "$package-cli"; do
  for f in "$out/${p}_${version}_amd64.deb" "$out/${p}-dbgsym_${version}_amd64.deb"; do
    [ -f "$f" ] || { echo "FAIL: $f was not made" >&2; ls "$out" >&2; exit 1; }
  done
  debs+=("$out/${p}_${version}_amd64.deb")
  echo "made $out/${p}_${version}_amd64.deb ($(stat -c %s "$out/${p}_${version}_amd64.deb") bytes) and its -dbgsym package"
  dpkg-deb --field "$out/${p}_${version}_amd64.deb" Package Version Section Depends Recommends
done

echo "-- checking the package"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
for f in "${debs[@]}"; do dpkg-deb -x "$f" "$tmp/root"; done
desktop-file-validate "$tmp/root/usr/share/applications/$app_id.desktop"
appstreamcli validate --no-net --pedantic "$tmp/root/usr/share/metainfo/$app_id.metainfo.xml"
# groff's warnings, as man --warnings shows them, are failures.
LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z \
  "$tmp/root/usr/share/man/man1/FWUpdate.1.gz" 2>"$tmp/man.err" >/dev/null
if [ -s "$tmp/man.err" ]; then cat "$tmp/man.err" >&2; echo "FAIL: the manual page has warnings" >&2; exit 1; fi
lintian --fail-on error,warning "$out/${package}_${version}_amd64.changes"

# The program and the helper carry Debian's hardening.
for f in usr/bin/FWUpdate usr/bin/fwupdate-cli "usr/libexec/$package/$package-ccid-escape"; do
  readelf -d -l -h "$tmp/root/$f" >"$tmp/elf"
  for mark in BIND_NOW GNU_RELRO 'DYN (Position-Independent'; do
    grep -q "$mark" "$tmp/elf" || { echo "FAIL: $f lacks $mark" >&2; exit 1; }
  done
done

# The program without a window needs no desktop library.
if readelf -d "$tmp/root/usr/bin/fwupdate-cli" | grep -E 'NEEDED.*(libQt|libX|libxcb|libwayland|libGL)'; then
  echo "FAIL: fwupdate-cli links a desktop library" >&2; exit 1
fi
echo "package checks passed: ${debs[*]}"
