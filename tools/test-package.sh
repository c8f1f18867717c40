#!/usr/bin/env bash
# Builds and checks the Debian packages (tools/build-package.sh), installs
# them with apt-get, checks the helper through polkit and the menu entry,
# removes them again, checking that nothing of them is left and libccid is as
# it shipped, and runs the packages' autopkgtests (debian/tests) on the same
# packages with autopkgtest's null virt server: among them a silent update of
# a simulated reader through a private real pcscd by the installed
# fwupdate-cli.
#
#   tools/test-package.sh [TEST_BUILD]
#
# TEST_BUILD (default: build) is the test command's build folder, which holds
# the test program that drives the private pcscd. Installing needs root;
# without it, or where the package is installed already, the package is built
# and checked only.
set -euo pipefail
cd "$(dirname "$0")/.."
tests=${1:-build}
package=veyra-fwupdate
app_id=example.veyra.veyra_fwupdate
action="example.veyra.$package.ccid-escape"

tools/build-package.sh
version="$(dpkg-parsechangelog -S Version)"
deb="build-package/${package}_${version}_amd64.deb"
cli_deb="build-package/${package}-cli_${version}_amd64.deb"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

echo "-- installing next to a kernel package removes nothing"
# Every Debian kernel image Breaks Debian's own "fwupdate" before 12-7; a
# package of that name would take the kernel with it. A status file of this
# machine's packages plus an installed kernel image shows what apt would do.
# awk reads to the end: leaving early would end apt-cache with SIGPIPE, which
# pipefail turns into a failure of the whole script.
kernel="$(apt-cache show 'linux-image-6.*-amd64' 2>/dev/null | awk '
  found {next}
  /^Package: /{p=$2} /^Version: /{v=$2} /^Breaks: .*fwupdate/{b=$0}
  /^$/{if (p && b) {print p "\t" v "\t" b; found=1} p=v=b=""}')"
if [ -z "$kernel" ]; then
  echo "SKIPPED the kernel check: apt knows no kernel image that breaks fwupdate"
else
  IFS=$'\t' read -r kpkg kver kbreaks <<<"$kernel"
  { cat /var/lib/dpkg/status; echo
    printf 'Package: %s\nStatus: install ok installed\nPriority: optional\nSection: kernel\n' "$kpkg"
    printf 'Maintainer: Debian Kernel Team <debian-kernel@lists.debian.org>\nArchitecture: amd64\n'
    printf 'Version: %s\n%s\nDescription: kernel\n\n' "$kver" "$kbreaks"
  } >"$tmp/status"
  # shellcheck disable=SC2086
  plan() { apt-get -s -o Dir::State::status="$tmp/status" install $1 2>&1; }
  # The check has teeth: a package of Debian's old name would remove the kernel.
  mkdir -p "$tmp/old/DEBIAN"
  printf 'Package: fwupdate\nVersion: %s\nArchitecture: amd64\nMaintainer: x <x@x.invalid>\nDescription: old name\n' \
    "$version" >"$tmp/old/DEBIAN/control"
  dpkg-deb -b "$tmp/old" "$tmp/fwupdate_${version}_amd64.deb" >/dev/null
  plan "$tmp/fwupdate_${version}_amd64.deb" >"$tmp/old-plan"
  grep -q "^Remv $kpkg" "$tmp/old-plan" ||
    { echo "FAIL: the kernel check does not see a package of the old name remove $kpkg" >&2; exit 1; }
  plan "./$deb ./$cli_deb" >"$tmp/plan"
  if grep -q '^Remv' "$tmp/plan" || ! grep -q "^Inst $package " "$tmp/plan"; then
    echo "FAIL: installing $deb next to $kpkg plans this:" >&2; cat "$tmp/plan" >&2; exit 1
  fi
  echo "apt-get -s install ./$deb ./$cli_deb with $kpkg installed: installs $package, removes nothing"
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED installing the package: needs root"
  exit 0
fi
if dpkg-query -W -f '${Status}' "$package" 2>/dev/null | grep -q 'installed'; then
  echo "SKIPPED installing the package: $package is already installed on this machine, and it is not ours to remove"
  exit 0
fi
# libccid as it was: the link in its bundle and its Info.plist (a conffile).
# Every run puts them back, and the removal must leave them so.
link=/usr/lib/pcsc/drivers/ifd-ccid.bundle/Contents/Info.plist
plist="$(readlink -f "$link")"
[ -f "$plist" ] || { echo "FAIL: libccid's Info.plist is missing (install libccid)" >&2; exit 1; }
link_target="$(readlink "$link")"
cp -p "$plist" "$tmp/Info.plist.orig"
restore_plist() {
  if [ "$(readlink "$link")" != "$link_target" ]; then
    rm -f "$link"
    dpkg-divert --rename --remove "$link" >/dev/null 2>&1 || true
    [ -L "$link" ] || ln -s "$link_target" "$link"
  fi
  cat "$tmp/Info.plist.orig" >"$plist"
}
if ! dpkg --verify libccid >"$tmp/verify" 2>&1 || [ -s "$tmp/verify" ]; then
  echo "SKIPPED installing the package: libccid's files are changed already:" >&2
  cat "$tmp/verify" >&2
  exit 0
fi

echo "-- installing the packages"
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -qq "$@"; }
purge() { apt_get purge "$package" "$package-cli" >/dev/null 2>&1 || true; }
trap 'purge; restore_plist; rm -rf "$tmp"' EXIT
apt_get install --no-install-recommends "./$deb" "./$cli_deb" >/dev/null
{ dpkg-deb -c "$deb"; dpkg-deb -c "$cli_deb"; } | awk '{print $6}' | sed 's|^\./|/|' > "$tmp/files"
test -x /usr/bin/FWUpdate
test -x /usr/bin/fwupdate-cli
man -w FWUpdate >/dev/null
# polkit reads its actions from here (pkaction needs a running polkitd).
test -f "/usr/share/polkit-1/actions/$action.policy"

# The helper refuses every argument list but its two, and non-root callers.
helper="/usr/libexec/$package/$package-ccid-escape"
for args in "" "remove" "enable extra" "disable enable" "--help"; do
  rc=0
  # shellcheck disable=SC2086
  "$helper" $args >/dev/null 2>&1 || rc=$?
  [ "$rc" -eq 64 ] || { echo "FAIL: '$helper $args' ended with $rc, not 64" >&2; exit 1; }
done
if command -v runuser >/dev/null; then
  rc=0
  runuser -u nobody -- "$helper" enable >/dev/null 2>&1 || rc=$?
  [ "$rc" -eq 77 ] || { echo "FAIL: the helper run by nobody ended with $rc, not 77" >&2; exit 1; }
fi

echo "-- the helper through pkexec and polkit"
# A private system bus and polkitd, as in a container: where the machine runs
# its own, its polkit rules are not this test's to change.
polkit_user=veyra-fwupdate-polkit-test
polkit_rules=/etc/polkit-1/rules.d/50-veyra-fwupdate-test.rules
polkit_cleanup() {
  [ -f "$tmp/polkitd.pid" ] && kill "$(cat "$tmp/polkitd.pid")" 2>/dev/null
  if [ -f "$tmp/dbus.pid" ]; then
    kill "$(cat "$tmp/dbus.pid")" 2>/dev/null
    # The bus leaves both behind, and would refuse the next start.
    rm -f /run/dbus/pid /run/dbus/system_bus_socket
  fi
  rm -f "$tmp/polkitd.pid" "$tmp/dbus.pid" "$polkit_rules"
  id "$polkit_user" >/dev/null 2>&1 && userdel "$polkit_user"
  return 0
}
trap 'polkit_cleanup; purge; restore_plist; rm -rf "$tmp"' EXIT
polkit_check() {
  local polkitd=/usr/lib/polkit-1/polkitd rc
  for tool in "$polkitd" dbus-daemon dbus-send pkexec pkaction runuser useradd python3; do
    command -v "$tool" >/dev/null ||
      { echo "SKIPPED the polkit check: $tool is missing"; return; }
  done
  if dbus-send --system --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.GetId >/dev/null 2>&1; then
    echo "SKIPPED the polkit check: this machine runs a system bus of its own"; return
  fi
  # Nobody answers: what a killed bus left is stale.
  rm -f /run/dbus/pid /run/dbus/system_bus_socket
  useradd --system --no-create-home --shell /usr/sbin/nologin "$polkit_user"
  # Only this user, and only this action, is let through without a password.
  cat >"$polkit_rules" <<RULES
polkit.addRule(function(action, subject) {
    if (action.id == "$action" && subject.user == "$polkit_user")
        return polkit.Result.YES;
});
RULES
  mkdir -p /run/dbus
  dbus-daemon --system --fork --print-pid >"$tmp/dbus.pid"
  "$polkitd" --no-debug >"$tmp/polkitd.log" 2>&1 &
  echo $! >"$tmp/polkitd.pid"
  for _ in $(seq 50); do
    pkaction --action-id "$action" >/dev/null 2>&1 && break
    sleep 0.1
  done
  pkaction --action-id "$action" >/dev/null 2>&1 ||
    { echo "FAIL: polkitd does not know the action $action" >&2; cat "$tmp/polkitd.log" >&2; exit 1; }

  # Anyone else is refused (no agent can ask for a password) and nothing changes.
  rc=0
  runuser -u nobody -- pkexec "$helper" enable >"$tmp/pkexec.out" 2>&1 || rc=$?
  if [ "$rc" -ne 127 ] || ! cmp -s "$link" "$tmp/Info.plist.orig"; then
    echo "FAIL: pkexec for nobody ended with $rc or changed $plist" >&2; cat "$tmp/pkexec.out" >&2; exit 1
  fi
  if grep -q "setuid" "$tmp/pkexec.out"; then
    echo "SKIPPED the authorised run: pkexec cannot change users here"; polkit_cleanup; return
  fi
  # The authorised user's call reaches the helper as root: the one bit is set,
  # every other byte stays. Without a service manager the restart fails (2).
  rc=0
  runuser -u "$polkit_user" -- pkexec "$helper" enable >"$tmp/pkexec.out" 2>&1 || rc=$?
  case "$rc" in 0 | 2) ;; *)
    echo "FAIL: pkexec for $polkit_user ended with $rc" >&2; cat "$tmp/pkexec.out" >&2; exit 1 ;;
  esac
  python3 - "$tmp/Info.plist.orig" "$link" <<'PY' || { echo "FAIL: what libccid reads after the helper's change is not $plist with the one bit" >&2; exit 1; }
import re, sys
before, after = (open(f, encoding="utf-8").read() for f in sys.argv[1:3])
key = re.compile(r"(<key>ifdDriverOptions</key>\s*<string>)(0x[0-9A-Fa-f]+)(</string>)")
old, new = key.search(before), key.search(after)
assert old and new and int(new.group(2), 16) == int(old.group(2), 16) | 1
assert key.sub("", before, 1) == key.sub("", after, 1)
PY
  cmp -s "$plist" "$tmp/Info.plist.orig" || { echo "FAIL: the helper changed libccid's $plist" >&2; exit 1; }
  echo "polkit let $polkit_user run the helper (exit $rc), refused nobody"
  polkit_cleanup
}
polkit_check
"$helper" disable >/dev/null 2>&1 || true
restore_plist

# The helper's enable and disable, and libccid's upgrade between them, are
# the ccid-escape autopkgtest's. Here: set once more, for the removal to undo.
record="/var/lib/$package/ccid-exchange-bit"
helper_run() {
  local rc=0
  "$helper" "$1" >"$tmp/helper.out" 2>&1 || rc=$?
  case "$rc" in 0 | 2) ;; *)
    echo "FAIL: '$helper $1' ended with $rc" >&2; cat "$tmp/helper.out" >&2; exit 1 ;;
  esac
}
verify_libccid() {
  dpkg --verify libccid >"$tmp/verify" 2>&1 || true
  if [ -s "$tmp/verify" ] || [ "$(readlink "$link")" != "$link_target" ] ||
    ! cmp -s "$plist" "$tmp/Info.plist.orig"; then
    echo "FAIL: libccid is not as it shipped:" >&2; cat "$tmp/verify" >&2; ls -l "$link" >&2; exit 1
  fi
}
helper_run enable
[ -f "$record" ] || { echo "FAIL: enable left no record in $record" >&2; exit 1; }

echo "-- the menu entry starts the window"
# As a menu would run it: the entry's command, field codes dropped, found
# through PATH. The window stays until it is closed; a program that ends
# by itself within the time (no display, a crash) fails.
command="$(sed -n 's/^Exec=//p' "/usr/share/applications/$app_id.desktop" | sed 's/ %[fFuU]//g')"
rc=0
# shellcheck disable=SC2086
(cd "$tmp" && TEMP="$tmp" QT_QPA_PLATFORM=offscreen timeout 5 $command >"$tmp/window.out" 2>&1) || rc=$?
if [ "$rc" -ne 124 ]; then
  echo "FAIL: '$command' of the menu entry ended with $rc while its window should be open" >&2
  cat "$tmp/window.out" >&2
  exit 1
fi
grep -q "FW Ver = " "$tmp/QXNFWULG.txt" 2>/dev/null ||
  { echo "FAIL: the window's start-up wrote no log in $tmp" >&2; ls "$tmp" >&2; exit 1; }

echo "-- removing the packages"
apt_get purge "$package" "$package-cli" >/dev/null
for p in "$package" "$package-cli"; do
  if dpkg-query -W -f '${Status}' "$p" 2>/dev/null | grep -q 'installed'; then
    echo "FAIL: $p is still installed" >&2
    exit 1
  fi
done
# The removal took the setting back: libccid is as libccid shipped it.
verify_libccid
[ ! -e "/var/lib/$package" ] || { echo "FAIL: /var/lib/$package is left" >&2; exit 1; }
left=0
while read -r f; do
  [ -n "$f" ] || continue
  case "$f" in
    */) # Folders of ours are gone; shared ones stay.
      case "$f" in "/usr/libexec/$package/"|"/usr/share/doc/$package/"|"/usr/share/doc/$package-cli/") [ ! -e "$f" ] || { echo "left: $f"; left=1; } ;; esac ;;
    *) [ ! -e "$f" ] || { echo "left: $f"; left=1; } ;;
  esac
done < "$tmp/files"
[ "$left" -eq 0 ] || { echo "FAIL: files of the package are left" >&2; exit 1; }

echo "-- an administrator's own setting survives the removal"
# The bit set by hand before the packages come: enable finds it set and
# records nothing, so the removal leaves it.
apt_get install --no-install-recommends "./$deb" "./$cli_deb" >/dev/null
sed -i 's|<string>0x0000</string>|<string>0x0001</string>|' "$plist"
helper_run enable
[ ! -e "$record" ] || { echo "FAIL: enable recorded a setting it did not make" >&2; exit 1; }
apt_get purge "$package" "$package-cli" >/dev/null
grep -q '<string>0x0001</string>' "$plist" || { echo "FAIL: the removal cleared the administrator's bit" >&2; exit 1; }
restore_plist
verify_libccid

echo "-- the autopkgtests, on the packages just built"
# Only debian/ of the sources: the tests need nothing else, and nothing is
# built again (-B). The null virt server runs them on this machine, as root.
mkdir -p "$tmp/src"
cp -r debian "$tmp/src/"
rc=0
autopkgtest -B "$tmp/src/" "./$cli_deb" "./$deb" --env="FWUPDATE_TEST_BUILD=$PWD/$tests" \
  --output-dir "$tmp/autopkgtest" -- null >"$tmp/autopkgtest.log" 2>&1 || rc=$?
purge
restore_plist
cat "$tmp/autopkgtest/summary" 2>/dev/null || true
# Every test passes; only the silent update may be skipped, where no private
# pcscd can be started (its reason is in the summary).
failed="$(awk '$2 != "PASS" && !($1 == "silent-update" && $2 == "SKIP")' "$tmp/autopkgtest/summary" 2>/dev/null)"
if { [ "$rc" -ne 0 ] && [ "$rc" -ne 2 ]; } || [ -n "$failed" ] ||
  [ "$(grep -c . "$tmp/autopkgtest/summary" 2>/dev/null)" != 3 ]; then
  cat "$tmp/autopkgtest.log" >&2
  echo "FAIL: autopkgtest ended with $rc" >&2
  exit 1
fi
verify_libccid
trap 'rm -rf "$tmp"' EXIT
echo "package test passed"
