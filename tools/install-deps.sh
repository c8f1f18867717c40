#!/usr/bin/env bash
# Installs what building and testing need on Debian 12. Run as root, or as a
# user who may use sudo.
set -euo pipefail
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
packages=(
  build-essential cmake ninja-build pkg-config git python3
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-svg-dev  # the window layers and their pictures
  fonts-dejavu-core                                   # the fixed face of the widget tests
  libpcsclite1 libpcsclite-dev pcscd                  # the smart card service
  nlohmann-json3-dev                                  # the reader simulator's scenarios
  libgtest-dev libgmock-dev googletest libbenchmark-dev  # tests and benchmarks
  python3-jsonschema                                  # the report's schema in its tests
  clang libclang-rt-14-dev                            # fuzz targets
  g++-mingw-w64-x86-64-posix wine64 wine              # the Windows build and its tests
  nsis fonts-wine xdotool imagemagick                 # the Windows release, its installer and window
  wixl msitools osslsigncode python3-yaml             # its MSI, signatures and winget manifests
  xvfb xauth util-linux                               # headless windows, private namespaces
  at-spi2-core python3-pyatspi dbus dbus-x11          # the window read through AT-SPI
  python3-dbus python3-gi                             # a stand-in logind on a private bus
  dpkg-dev debhelper lintian desktop-file-utils appstream librsvg2-bin  # the Debian package and its checks
  autopkgtest                                         # the package's own tests (debian/tests)
  libccid pkexec man-db                               # what the installed package uses
  ansible-core                                        # the fleet rollout's example play
)
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${packages[@]}"
