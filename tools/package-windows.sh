#!/usr/bin/env bash
# Packs a Windows release folder (signed already, when signing) into what is
# published beside its zip:
#   OUT/FWUpdate-VERSION-setup.exe   the setup program (NSIS)
#   OUT/FWUpdate-VERSION-win64.msi   the MSI for deployment systems (wixl)
#   OUT/winget/                      winget manifests for both
# Both installers are signed by tools/sign-windows.sh when FWUPDATE_SIGN_PFX
# is set. tools/build-windows-release.sh calls it with the project's version;
# the tests pack other versions to try upgrades. See docs/windows.md.
# Usage: tools/package-windows.sh [--only=setup|--only=msi] RELEASE-FOLDER VERSION OUT-FOLDER
#   --only makes that one installer and no manifests.
# Environment: FWUPDATE_DOWNLOAD_URL, the address the installers are
#   published under (default https://www.veyra.example/download/fwupdate/VERSION).
set -euo pipefail
only=""
case "${1:-}" in --only=setup | --only=msi) only="${1#--only=}"; shift ;; esac
if [ $# -ne 3 ] || [ ! -e "$1/FWUpdate.exe" ]; then
  echo "usage: tools/package-windows.sh [--only=setup|--only=msi] RELEASE-FOLDER VERSION OUT-FOLDER" >&2
  exit 1
fi
folder="$(realpath "$1")"
version="$2"
mkdir -p "$3"
out="$(realpath "$3")"
cd "$(dirname "$0")/.."
tools="$PWD/tools"
setup="$out/FWUpdate-$version-setup.exe"
msi="$out/FWUpdate-$version-win64.msi"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The setup program. Its uninstaller removes exactly the files it put there.
if [ "$only" != msi ]; then
  (cd "$folder" && find . -type f | sort | sed 's|^\./||; s|/|\\|g; s|.*|  Delete "$INSTDIR\\&"|' &&
   find . -mindepth 1 -type d | sort -r | sed 's|^\./||; s|/|\\|g; s|.*|  RMDir "$INSTDIR\\&"|') \
    >"$work/files.nsh"
  sign=()
  [ -z "${FWUPDATE_SIGN_PFX:-}" ] || sign=(-DSIGN="$tools/sign-windows.sh")
  # makensis works in the script's folder: every path it is given is absolute.
  makensis -V2 -DVERSION="$version" -DSOURCE="$folder" -DFILES="$work/files.nsh" \
    -DSIZE_KB="$(du -sk "$folder" | cut -f1)" -DOUTFILE="$setup" "${sign[@]}" \
    packaging/windows/FWUpdate.nsi
fi
[ "$only" != setup ] || exit 0

# The MSI. One version is always one product code, so a deployment's
# detection rule and a rebuild agree; the upgrade code never changes.
product_code="$(python3 -c 'import sys, uuid
print("{%s}" % str(uuid.uuid5(uuid.UUID("47acf6d6-46e9-47a1-b6a2-22f9c2e2a735"), sys.argv[1])).upper())' "$version")"
upgrade_code="{E77E45EF-5666-4545-8948-66A7E012F421}"
(cd "$folder" && find . -type f | sort) |
  (cd "$folder" && wixl-heat -p ./ --component-group AppFiles --var var.SourceDir \
     --directory-ref INSTALLDIR --win64) >"$work/files.wxs"
# wixl finds files only by relative paths.
(cd "$folder" && wixl -a x64 -D Version="$version" -D ProductCode="$product_code" -D SourceDir=. \
   -D Win64=yes -o "$msi" "$OLDPWD/packaging/windows/FWUpdate.wxs" "$work/files.wxs")
# What wixl cannot write:
# - its registry searches read the 32-bit view (WOW6432Node): type 18 is a
#   raw value of the 64-bit view, where the package and the setup program
#   write;
# - the removal of a setup program's install (see FWUpdate.wxs): its
#   uninstaller, run from Program Files (type 34) deferred and not
#   impersonated (1024 + 2048), between InstallInitialize and RemoveFiles,
#   then its uninstaller and folder removed;
# - the maker's folder in Program Files removed with the package when empty;
# - the folder's permissions (MsiLockPermissionsEx): as the setup program
#   sets them, so that a folder outside Program Files is no place for
#   other users' DLLs;
# - the Add/Remove entry's InstallLocation: ARPINSTALLLOCATION set to the
#   resolved INSTALLDIR (type 51) after CostFinalize;
# - INSTALLDIR and NSISDIR reach the elevated part of the install.
msibuild "$msi" -q "UPDATE RegLocator SET Type = 18 WHERE Type = 2" \
  -q "INSERT INTO CustomAction (Action, Type, Source, Target) VALUES ('RemoveSetupProgramInstall', 3106, 'ProgramFiles64Folder', '\"[NSISDIR]\\Uninstall.exe\" /S _?=[NSISDIR]')" \
  -q "INSERT INTO InstallExecuteSequence (Action, Condition, Sequence) VALUES ('RemoveSetupProgramInstall', 'NSISDIR AND NOT REMOVE', 1510)" \
  -q "INSERT INTO RemoveFile (FileKey, Component_, FileName, DirProperty, InstallMode) VALUES ('SetupProgramUninstaller', 'InstallState', 'Uninstall.exe', 'NSISDIR', 1)" \
  -q "INSERT INTO RemoveFile (FileKey, Component_, DirProperty, InstallMode) VALUES ('SetupProgramFolder', 'InstallState', 'NSISDIR', 1)" \
  -q "INSERT INTO RemoveFile (FileKey, Component_, DirProperty, InstallMode) VALUES ('MakerFolder', 'InstallState', 'MakerFolder', 2)" \
  -q "CREATE TABLE MsiLockPermissionsEx (MsiLockPermissionsEx CHAR(72) NOT NULL, LockObject CHAR(72) NOT NULL, \`Table\` CHAR(32) NOT NULL, SDDLText CHAR(0) NOT NULL, Condition CHAR(255) PRIMARY KEY MsiLockPermissionsEx)" \
  -q "INSERT INTO MsiLockPermissionsEx (MsiLockPermissionsEx, LockObject, \`Table\`, SDDLText) VALUES ('InstallDirPermissions', 'INSTALLDIR', 'CreateFolder', 'O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)')" \
  -q "INSERT INTO CustomAction (Action, Type, Source, Target) VALUES ('SetInstallLocation', 51, 'ARPINSTALLLOCATION', '[INSTALLDIR]')" \
  -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('SetInstallLocation', 1001)" \
  -q "UPDATE Property SET Value = 'WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED;INSTALLDIR;NSISDIR' WHERE Property = 'SecureCustomProperties'"
"$tools/sign-windows.sh" "$msi"
[ "$only" != msi ] || exit 0

# winget's manifests, one set for both installers.
url="${FWUPDATE_DOWNLOAD_URL:-https://www.veyra.example/download/fwupdate/$version}"
manifests="$out/winget"
rm -rf "$manifests"
mkdir -p "$manifests"
id="Talvero.FWUpdate"
header() { # manifest type
  printf '# yaml-language-server: $schema=https://aka.ms/winget-manifest.%s.1.6.0.schema.json\n' "$1"
  printf 'PackageIdentifier: %s\nPackageVersion: %s\n' "$id" "$version"
}
{
  header version
  printf 'DefaultLocale: en-US\nManifestType: version\nManifestVersion: 1.6.0\n'
} >"$manifests/$id.yaml"
{
  header defaultLocale
  cat <<EOF
PackageLocale: en-US
Publisher: Talvero
PublisherUrl: https://www.veyra.example/
PackageName: Veyra Firmware Update Tool
PackageUrl: https://www.veyra.example/
License: Proprietary
ShortDescription: Updates the firmware of Talvero's Veyra USB smart card readers.
Description: FWUpdate finds the maker's readers through the smart card service and writes a firmware image to them, in its window or unattended with /silent.
Moniker: fwupdate
Tags:
  - firmware
  - smart-card
ManifestType: defaultLocale
ManifestVersion: 1.6.0
EOF
} >"$manifests/$id.locale.en-US.yaml"
sha() { sha256sum "$1" | cut -d' ' -f1 | tr a-f A-F; }
{
  header installer
  cat <<EOF
MinimumOSVersion: 10.0.0.0
Scope: machine
ElevationRequirement: elevatesSelf
InstallModes:
  - silent
UpgradeBehavior: install
Installers:
  - Architecture: x64
    InstallerType: nullsoft
    InstallerUrl: $url/$(basename "$setup")
    InstallerSha256: $(sha "$setup")
    InstallerSwitches:
      Silent: /S
      SilentWithProgress: /S
      InstallLocation: /D=<INSTALLPATH>
    ExpectedReturnCodes:
      - InstallerReturnCode: 3
        ReturnResponse: packageInUse
      - InstallerReturnCode: 4
        ReturnResponse: invalidParameter
      - InstallerReturnCode: 5
        ReturnResponse: alreadyInstalled
      - InstallerReturnCode: 6
        ReturnResponse: contactSupport
    ProductCode: FWUpdate
    AppsAndFeaturesEntries:
      - DisplayName: Veyra Firmware Update Tool
        Publisher: Talvero
        DisplayVersion: $version
        ProductCode: FWUpdate
  - Architecture: x64
    InstallerType: wix
    InstallerUrl: $url/$(basename "$msi")
    InstallerSha256: $(sha "$msi")
    InstallerSwitches:
      InstallLocation: INSTALLDIR="<INSTALLPATH>"
    ExpectedReturnCodes:
      - InstallerReturnCode: 1603
        ReturnResponse: contactSupport
      - InstallerReturnCode: 1618
        ReturnResponse: installInProgress
      - InstallerReturnCode: 1638
        ReturnResponse: alreadyInstalled
      - InstallerReturnCode: 3010
        ReturnResponse: rebootRequiredToFinish
    ProductCode: '$product_code'
    AppsAndFeaturesEntries:
      - DisplayName: Veyra Firmware Update Tool
        Publisher: Talvero
        DisplayVersion: $version
        ProductCode: '$product_code'
        UpgradeCode: '$upgrade_code'
ManifestType: installer
ManifestVersion: 1.6.0
EOF
} >"$manifests/$id.installer.yaml"
