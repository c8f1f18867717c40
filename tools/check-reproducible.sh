#!/usr/bin/env bash
# Builds the Debian package twice, in two different folders and at two
# different times, without a compiler cache, and checks that the .deb files
# are byte for byte the same. Prints both sets of SHA-256 sums.
#
#   tools/check-reproducible.sh [PAUSE_SECONDS]    # default 61
#
# Not part of tools/test-all.sh: two more package builds cost more CI time
# than they are worth on every run (docs/packaging.md).
set -euo pipefail
cd "$(dirname "$0")/.."
pause="${1:-61}"
work="$(mktemp -d "${TMPDIR:-/tmp}/veyra-fwupdate-repro.XXXXXX")"
trap 'rm -rf "$work"' EXIT
export CCACHE_DISABLE=1
unset CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_COMPILER_LAUNCHER

tools/build-package.sh "$work/first"
sleep "$pause"
tools/build-package.sh "$work/second-build"

same=1
for deb in "$work"/first/*.deb; do
  name="$(basename "$deb")"
  (cd "$work" && sha256sum "first/$name" "second-build/$name")
  if ! cmp -s "$deb" "$work/second-build/$name"; then
    same=0
    mkdir -p "$work/x1/$name" "$work/x2/$name"
    dpkg-deb -R "$deb" "$work/x1/$name"
    dpkg-deb -R "$work/second-build/$name" "$work/x2/$name"
    diff -r "$work/x1/$name" "$work/x2/$name" | head -n 20 || true
  fi
done
[ "$same" -eq 1 ] || { echo "FAIL: the two builds differ" >&2; exit 1; }
echo "the two builds are byte-identical"
