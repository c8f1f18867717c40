#!/usr/bin/env bash
# Tests the Windows release that tools/build-windows-release.sh made, under
# Wine against the reader simulator (as winscard.dll beside the program):
#   - the silent run's exit codes: 0 after a whole update (the flash equals
#     the image's program), 2 without a matching reader, 1 with a bad image,
#     and an image in a folder whose name is outside the ANSI code page;
#   - /list prints its lines on standard output;
#   - the window on a virtual display: its title and size, an update of one
#     of three readers through the window, the about dialog's web address
#     and the message's log link through the shell, and pictures of it in
#     English and German in build-windows/screenshots/;
#   - a shut-down asked for before, during and after an update through the
#     window: refused only during it, the update still finishing;
#   - a silent update of a reader on the generic CCID driver: the escape
#     setting written, the device restarted, the reader updated;
#   - the window on a reader on the generic CCID driver: the escape setting
#     written and the device restarted as the reader is found, the reader
#     listed with its version, updated through its button;
#   - the installer and the uninstaller, both silent;
#   - the winget manifests against winget's schemas; the MSI (install,
#     upgrade, refused downgrade, a remembered INSTALLDIR, removal); the
#     MSI over the setup program's install; the setup program's refusals
#     and its upgrade; a signed release against a throw-away root.
# Usage: tools/test-windows-release.sh
# Environment: FW_WIN_RELEASE (build folder, default build-windows).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${FW_WIN_RELEASE:-build-windows}"

for tool in wine Xvfb xdotool import msiinfo osslsigncode openssl; do
  if ! command -v "$tool" >/dev/null; then
    echo "test-windows-release: $tool is missing; tools/install-deps.sh installs it" >&2
    exit 1
  fi
done
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt" 2>/dev/null || true)"
folder="$build/dist/FWUpdate-$version-win64"
setup="$build/dist/FWUpdate-$version-setup.exe"
if [ -z "$version" ] || [ ! -d "$folder" ] || [ ! -e "$setup" ]; then
  echo "test-windows-release: no release in $build; run tools/build-windows-release.sh" >&2
  exit 1
fi
# The simulator, built in the release's build folder; never part of the release.
cmake --build "$build" --target readersim >/dev/null

. tools/windows-wine.sh
unset DISPLAY WAYLAND_DISPLAY
start_private_wine
work="$FW_WINE_WORK"
files="$work/files"
app="$work/app"
mkdir -p "$files"
cp -r "$folder" "$app"
cp "$build/bin/winscard.dll" "$app/"
image="$(realpath "$build/app/DEFAULTFIRMWARE")"
# Only the tests' programs take the simulator over Wine's own winscard.dll.
export WINEDLLOVERRIDES="winscard=n,b"
log="$WINEPREFIX/drive_c/users/$(id -un)/Temp/QXNFWULG.txt"

failures=0
pass() { echo "ok: $*"; }
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
winpath() { echo "Z:${1//\//\\}"; }
json() { printf '%s' "$1" | sed 's/\\/\\\\/g; s/"/\\"/g'; }

# A reader that is updated: older firmware than the built-in image's (0.01),
# and an update-mode device that holds the program to the protocol.
updatable() { # name serial flash-file
  printf '{"name": "%s", "product_id": "5710", "serial": "%s", "firmware": "0.0",
    "driver_version": "4.3", "update": {"name": "KVX QDA7 DFU %s", "image": "%s",
    "flash_file": "%s", "appear_ms": 300, "return_ms": 300, "strict": true}}' \
    "$1" "$2" "${1: -5}" "$(json "$(winpath "$image")")" "$(json "$(winpath "$3")")"
}
scenario() { # readers...
  local IFS=,
  printf '{"readers": [%s]}' "$*" >"$files/scenario.json"
  export READERSIM_SCENARIO="$(winpath "$files/scenario.json")"
  export READERSIM_TRACE="$(winpath "$files/trace.txt")"
  rm -f "$files/trace.txt" "$files"/flash*.bin
}
run() { # expected-exit-code description arguments...
  local expected="$1" what="$2" code=0
  shift 2
  wine "$app/FWUpdate.exe" "$@" >"$files/out.txt" 2>"$files/err.txt" || code=$?
  if [ "$code" -eq "$expected" ]; then pass "$what: exit code $code"; else
    fail "$what: exit code $code, expected $expected"
    cat "$files/err.txt" "$log" >&2 2>/dev/null || true
  fi
}
flash_is_image() { # flash-file description [image]
  if [ -e "$1" ] && cmp -s "$1" <(head -c 57344 "${3:-$image}"); then
    pass "$2: the flash holds the image's program"
  else
    fail "$2: the flash does not hold the image's program"
  fi
}

echo "== the silent run"
other='{"name": "KVX Veyra 9100 F 00 00", "product_id": "9100", "firmware": "1.0"}'
scenario "$(updatable "KVX Veyra 5100 F 00 00" AB12CD34 "$files/flash.bin")"
run 0 "/silent, one outdated reader" /silent
flash_is_image "$files/flash.bin" "/silent"

scenario "$other"
run 2 "/silent, no matching reader" /silent

printf 'not an image' >"$files/bad.bin"
scenario "$(updatable "KVX Veyra 5100 F 00 00" AB12CD34 "$files/flash.bin")"
run 1 "/silent with a bad image" /silent "$(winpath "$files/bad.bin")"
grep -q "FW file is not valid\|Unable to load FW file" "$log" ||
  fail "/silent with a bad image: the log does not say why"
[ ! -e "$files/flash.bin" ] || fail "/silent with a bad image: a reader was flashed"

# A folder name outside every ANSI code page: the argument reaches the
# program as UTF-16 and the file is opened through the wide functions.
wide="$files/Prüfstand-Ω"
mkdir -p "$wide"
cp "$image" "$wide/image.bin"
scenario "$(updatable "KVX Veyra 5100 F 00 00" AB12CD34 "$files/flash.bin")"
LC_ALL=C.UTF-8 run 0 "/silent with an image in $(basename "$wide")" /silent "$(winpath "$wide/image.bin")"
flash_is_image "$files/flash.bin" "/silent with an image in $(basename "$wide")"

echo "== /list"
scenario "$(updatable "KVX Veyra 5100 F 00 00" AB12CD34 "$files/flash.bin")" "$other"
run 0 "/list" /list
if grep -q "^KVX Veyra 5100 F 00 00	3A5C:5710	AB12CD34	" "$files/out.txt"; then
  pass "/list prints the reader on standard output"
else
  fail "/list printed: $(cat "$files/out.txt")"
fi
[ ! -e "$files/flash.bin" ] || fail "/list flashed a reader"

# A reader on Windows' generic CCID driver: the release's own FWUpdate.exe
# writes the driver's escape setting, restarts the device and updates the
# reader. Wine's SetupAPI lists no USB devices, so a copy of the release gets
# the simulator's setupapi.dll beside its winscard.dll; the release folder
# itself never holds either.
with_simulated_usb() { # folder
  cmake --build "$build" --target readersim_setupapi >/dev/null
  rm -rf "$1"
  cp -r "$folder" "$1"
  cp "$build/bin/winscard.dll" "$build/bin/setupapi.dll" "$1/"
}
# Refused escapes until the setting is written and the device restarted;
# then away from the smart card service for 1.5 s, as on Windows.
on_generic_driver() { # reader
  printf '%s' "$1" |
    sed '1s/^{/{"generic_driver": true, "escape_refused": {"until_registry": true}, "usb": {"restart_ms": 1500}, /'
}
escape_enabled() { # serial description
  if wine reg query "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_3A5C&PID_5710\\$1" /s 2>/dev/null |
    grep -q "EscapeCommandEnable.*REG_DWORD.*0x1"; then
    pass "$2: EscapeCommandEnable written"
  else
    fail "$2: no EscapeCommandEnable written"
  fi
  if [ "$(grep -cF "	RESTART	USB\\VID_3A5C&PID_5710\\$1		00000000	restarted" "$files/trace.txt")" = 1 ]; then
    pass "$2: the device restarted once"
  else
    fail "$2: restarts: $(grep "	RESTART	" "$files/trace.txt" | cut -f4,7 | tr '\n' ' ')"
  fi
}
generic_driver_tests() {
  echo "== a reader on the generic CCID driver"
  local generic="$work/generic" overrides="$WINEDLLOVERRIDES"
  with_simulated_usb "$generic"
  export WINEDLLOVERRIDES="winscard,setupapi=n,b"
  scenario "$(on_generic_driver "$(updatable "KVX Veyra 5100 F 00 00" GD5710 "$files/flash.bin")")"
  app="$generic" run 0 "/silent, a reader on the generic driver" /silent
  escape_enabled GD5710 "/silent, generic driver"
  flash_is_image "$files/flash.bin" "/silent, a reader on the generic driver"
  export WINEDLLOVERRIDES="$overrides"
}
generic_driver_tests

echo "== the window"
shots="$build/screenshots"
rm -rf "$shots"
mkdir -p "$shots"
display=":$((100 + RANDOM % 800))"
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; stop_private_wine' EXIT
export DISPLAY="$display"
sleep 2

# As on Windows, a text file opens in Notepad; a web address goes to a
# "browser" that writes it down, so the test sees what the shell was asked.
wine reg add 'HKCR\.txt' /ve /t REG_SZ /d txtfile /f >/dev/null 2>&1
printf '#!/bin/sh\necho "$1" >>"%s"\n' "$files/browsed.txt" >"$work/browser"
chmod +x "$work/browser"
wine reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /t REG_SZ /d "$work/browser" /f \
  >/dev/null 2>&1

title="Veyra Firmware Update Tool V$version"
# Wine takes a moment to act on a click in a dialog; until the dialog is
# gone it holds the main window's clicks.
click_bottom() { # window pixels-above-the-bottom
  local WIDTH HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$1" | grep -E '^(WIDTH|HEIGHT)=')"
  xdotool mousemove --window "$1" $((WIDTH / 2)) $((HEIGHT - $2)) click 1
}
# The program's other window (a dialog, a message) beside the main one,
# waited for up to the given seconds; nothing when none came.
other_window() { # main-window seconds
  local other=""
  for _ in $(seq "$2"); do
    other="$(xdotool search --name "^Veyra Firmware Update Tool\$" | grep -v "^$1\$" | head -1 || true)"
    [ -z "$other" ] || break
    sleep 1
  done
  echo "$other"
}
wait_closed() { # window
  for _ in $(seq 40); do
    xdotool search --name "^Veyra Firmware Update Tool\$" | grep -qx "$1" || return 0
    sleep 0.25
  done
  return 1
}
# Places in the window as it is laid out (compare build/screenshots from
# tools/screenshots.sh): the subtitle's "(more information...)" link and the
# first row's update button.
about_link=(300 36)
first_button=(410 82)
window_test() { # language-code suffix
  local lang="$1" suffix="$2" id geometry
  scenario "$(updatable "KVX Veyra 5100 F 00 00" AB12CD34 "$files/flash.bin")" \
    '{"name": "KVX Veyra 5110 F 00 00", "product_id": "5711", "serial": "XY99ZZ01", "firmware": "1.5", "driver_version": "4.3"}' \
    '{"name": "KVX Veyra 5100 F 01 00", "product_id": "5710", "serial": "GD77", "firmware": "1.3", "driver_version": "4.3"}'
  LANG="$lang" LC_ALL="$lang" wine "$app/FWUpdate.exe" >/dev/null 2>&1 &
  local program=$!
  if ! id="$(timeout 60 xdotool search --sync --name "^$title\$" | head -1)"; then
    fail "window ($suffix): no window titled \"$title\""
    kill "$program" 2>/dev/null || true
    return
  fi
  pass "window ($suffix): titled \"$title\""
  sleep 3
  geometry="$(xdotool getwindowgeometry "$id" | sed -n 's/.*Geometry: //p')"
  if [ "$geometry" = "502x341" ]; then pass "window ($suffix): 502x341"; else
    fail "window ($suffix): $geometry instead of 502x341"
  fi
  import -window "$id" "$shots/main-readers-$suffix.png"

  # The about dialog, from the subtitle's link.
  xdotool mousemove --window "$id" "${about_link[@]}" click 1
  sleep 3
  local about
  about="$(xdotool search --name "^Veyra Firmware Update Tool\$" | grep -v "^$id\$" | head -1 || true)"
  if [ -n "$about" ]; then
    import -window "$about" "$shots/about-$suffix.png"
    pass "window ($suffix): the about dialog opened"
    # The web address under "Notice", through the shell.
    rm -f "$files/browsed.txt"
    xdotool mousemove --window "$about" 60 237 click 1
    for _ in $(seq 40); do [ ! -s "$files/browsed.txt" ] || break; sleep 0.25; done
    if grep -qx "https://www.veyra.example/" "$files/browsed.txt" 2>/dev/null; then
      pass "window ($suffix): the about dialog's link opened https://www.veyra.example/"
    else
      fail "window ($suffix): the about dialog's link opened $(cat "$files/browsed.txt" 2>/dev/null)"
    fi
    # A key sent to a window that lost the focus is lost under Wine: the
    # buttons are clicked, at the middle of the bottom edge.
    click_bottom "$about" 21
    wait_closed "$about" || fail "window ($suffix): Close did not close the about dialog"
  else
    fail "window ($suffix): no about dialog"
  fi

  # The first reader's update button.
  xdotool mousemove --window "$id" "${first_button[@]}" click 1
  local waited=0 pages=0
  while [ "$waited" -lt 600 ]; do
    pages="$(grep -c "E0 F1 " "$files/trace.txt" 2>/dev/null || true)"
    [ "$pages" -lt 190 ] || break
    sleep 0.1
    waited=$((waited + 1))
  done
  import -window "$id" "$shots/update-progress-$suffix.png"
  local message
  message="$(other_window "$id" 60)"
  if [ -n "$message" ]; then
    sleep 1
    import -window "$message" "$shots/update-succeeded-$suffix.png"
    # "Click here to view the log file.": the log in Notepad.
    xdotool mousemove --window "$message" 120 48 click 1
    local notepad=""
    # Notepad is "Editor" in German.
    notepad="$(timeout 20 xdotool search --sync --name "^QXNFWULG.txt - (Notepad|Editor)\$" | head -1 || true)"
    if [ -n "$notepad" ]; then
      pass "window ($suffix): the message's link opened the log in Notepad"
      xdotool windowclose "$notepad" 2>/dev/null || true
    else
      fail "window ($suffix): the message's link opened no Notepad with the log"
    fi
    click_bottom "$message" 20
    wait_closed "$message" || fail "window ($suffix): OK did not close the message"
  else
    fail "window ($suffix): no message after the update"
  fi
  flash_is_image "$files/flash.bin" "window ($suffix)"
  sleep 1
  xdotool windowclose "$id" 2>/dev/null || xdotool key --window "$id" alt+F4
  for _ in $(seq 20); do kill -0 "$program" 2>/dev/null || break; sleep 0.5; done
  kill "$program" 2>/dev/null || true
}
window_test en_US.UTF-8 en
window_test de_DE.UTF-8 de

# Before a shut-down Windows asks each window whether the session may end
# (WM_QUERYENDSESSION), and tells it afterwards when the session goes on. A
# tiny program of the tests' own asks as Windows does: the window says yes
# while idle, and asks the shut-down to wait while a reader is flashed. The
# reader holds one page for a few seconds, so the question comes during the
# flash whatever Wine's pace. The reason is read where the system shows it.
query="$build/bin/queryendsession.exe"
ask_end() { # description expected-answer expected-reason
  local answers answer reason
  answers="$(wine "$query" "$title" 2>&1 | tr -d '\r')"
  answer="$(sed -n 's/^window //p' <<<"$answers")"
  if [ "$answer" = "$2" ] && [ "$(sed -n 's/^process //p' <<<"$answers")" = "$2" ]; then
    pass "shut-down $1: the window answers $answer"
  else
    fail "shut-down $1: answered $(tr '\n' ' ' <<<"$answers"), expected $2"
  fi
  reason="$(sed -n 's/^reason //p' <<<"$answers")"
  if grep -q '^reason? ' <<<"$answers"; then
    # Wine's ShutdownBlockReasonQuery is a stub: only Windows shows it.
    echo "note: shut-down $1: no reason to read ($(sed -n 's/^reason? //p' <<<"$answers"))"
  elif [ "$reason" = "$3" ]; then
    pass "shut-down $1: reason \"$reason\""
  else
    fail "shut-down $1: reason \"$reason\", expected \"$3\""
  fi
}
flash_pages() {
  local pages
  pages="$(grep -c "E0 F1 " "$files/trace.txt" 2>/dev/null || true)"
  echo "${pages:-0}"
}
shutdown_test() {
  echo "== a shut-down asked for during an update"
  cmake --build "$build" --target queryendsession >/dev/null
  local id program waited=0 message="" asked
  scenario "$(updatable "KVX Veyra 5100 F 00 00" AB12CD34 "$files/flash.bin" |
    sed '$s/}$/, "rules": [{"op": "transmit", "mode": "update", "request": "E0 F1", "after": 100, "times": 1, "delay_ms": 3000}]}/')"
  : >"$log"
  wine "$app/FWUpdate.exe" >/dev/null 2>&1 &
  program=$!
  if ! id="$(timeout 60 xdotool search --sync --name "^$title\$" | head -1)"; then
    fail "shut-down: no window titled \"$title\""
    kill "$program" 2>/dev/null || true
    return
  fi
  sleep 3
  ask_end "before the update" 1 ""
  xdotool mousemove --window "$id" "${first_button[@]}" click 1
  while [ "$waited" -lt 300 ] && [ "$(flash_pages)" -lt 100 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  ask_end "during the flash" 0 "Do not disconnect the device."
  asked="$(flash_pages)"
  [ "$asked" -lt 448 ] || fail "shut-down: asked only after the flash ($asked pages)"
  message="$(other_window "$id" 60)"
  if [ -n "$message" ] && grep -q "Firmware successfully updated." "$log"; then
    pass "shut-down: the update went on to its success message"
  else
    fail "shut-down: no success after the request: $(tail -3 "$log" | tr '\n' ' ')"
  fi
  [ "$(grep -c "Shut-down asked to wait: a reader is being updated." "$log")" = 1 ] ||
    fail "shut-down: the log does not say once that the shut-down was asked to wait"
  flash_is_image "$files/flash.bin" "shut-down during the flash"
  if [ -n "$message" ]; then
    sleep 1
    click_bottom "$message" 20
    wait_closed "$message" || fail "shut-down: OK did not close the message"
    sleep 1
  fi
  ask_end "after the update" 1 ""
  # Nothing is left to check in the window: ended at once, as the programs
  # the later tests start must not find it running.
  kill "$program" 2>/dev/null || true
  wait "$program" 2>/dev/null || true
}
shutdown_test

# The window on a reader on the generic CCID driver: no question asked, as
# the reader is found the escape setting is written and the device
# restarted; the reader is then listed with what only its escapes tell
# (firmware, serial number) and updated through its button. With the
# simulated setupapi.dll, Wine's own display code asks it for the monitors
# on the window's behalf, which it answers as a machine without any.
generic_driver_window_test() {
  echo "== the window on a reader on the generic CCID driver"
  local generic="$work/generic-window" overrides="$WINEDLLOVERRIDES" id program escaped=""
  # An image newer than the reader's 1.2, so that its version is shown
  # (0.0 would be "Unknown") and the reader still needs the update.
  local image="$files/newer.bin"
  wine "$build/bin/fwmkimage.exe" "$(winpath "$image")" 1.10 >/dev/null 2>&1
  with_simulated_usb "$generic"
  export WINEDLLOVERRIDES="winscard,setupapi=n,b"
  scenario "$(on_generic_driver "$(updatable "KVX Veyra 5100 F 00 00" GW5710 "$files/flash.bin" |
    sed 's/"firmware": "0.0"/"firmware": "1.2"/')")"
  wine "$generic/FWUpdate.exe" "$(winpath "$image")" >/dev/null 2>&1 &
  program=$!
  if ! id="$(timeout 60 xdotool search --sync --name "^$title\$" | head -1)"; then
    fail "window, generic driver: no window titled \"$title\""
    kill "$program" 2>/dev/null || true
    export WINEDLLOVERRIDES="$overrides"
    return
  fi
  # Listed once the restarted reader answered its escapes.
  for _ in $(seq 80); do
    escaped="$(sed -n '/	RESTART	/,$p' "$files/trace.txt" 2>/dev/null | grep -m1 "	CONTROL	003136B0	1E	00000000	" || true)"
    [ -z "$escaped" ] || break
    sleep 0.25
  done
  sleep 2
  import -window "$id" "$shots/generic-driver-listed.png"
  escape_enabled GW5710 "window, generic driver"
  [ -n "$escaped" ] || fail "window, generic driver: the reader's escapes were refused after the restart"

  xdotool mousemove --window "$id" "${first_button[@]}" click 1
  local message
  message="$(other_window "$id" 90)"
  if [ -n "$message" ]; then
    sleep 1
    import -window "$message" "$shots/generic-driver-updated.png"
    click_bottom "$message" 20
    wait_closed "$message" || fail "window, generic driver: OK did not close the message"
    # Identified anew after the update: its new firmware, 1.16.
    sleep 3
    import -window "$id" "$shots/generic-driver-after-update.png"
  else
    fail "window, generic driver: no message after the update"
  fi
  # The button logs the reader as the list showed it.
  if grep -q "Device firmware = V1.2" "$log" && grep -q "Device serial = GW5710" "$log"; then
    pass "window, generic driver: listed with firmware V1.2 and serial number GW5710"
  else
    fail "window, generic driver: the reader was not listed as enabled: $(grep "Device " "$log" | tr '\n' ' ')"
  fi
  if grep -q "Firmware successfully updated." "$log"; then
    pass "window, generic driver: \"Firmware successfully updated.\""
  else
    fail "window, generic driver: the log does not say the update succeeded"
  fi
  flash_is_image "$files/flash.bin" "window, generic driver" "$image"
  xdotool windowclose "$id" 2>/dev/null || xdotool key --window "$id" alt+F4
  for _ in $(seq 20); do kill -0 "$program" 2>/dev/null || break; sleep 0.5; done
  kill "$program" 2>/dev/null || true
  export WINEDLLOVERRIDES="$overrides"
}
generic_driver_window_test
unset DISPLAY
ls "$shots"

echo "== the installer"
installed="$WINEPREFIX/drive_c/Program Files/FWUpdate"
code=0
wine "$setup" /S >/dev/null 2>&1 || code=$?
if [ "$code" -eq 0 ] && [ -e "$installed/FWUpdate.exe" ]; then
  pass "setup /S: exit code 0, installed into Program Files"
else
  fail "setup /S: exit code $code, $(ls "$installed" 2>&1 | head -3)"
fi
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\FWUpdate'
for value in DisplayName DisplayVersion Publisher UninstallString QuietUninstallString; do
  if wine reg query "$key" /v "$value" 2>/dev/null | grep -q "$value"; then
    pass "Add/Remove Programs: $value"
  else
    fail "Add/Remove Programs: no $value"
  fi
done
wine reg query "$key" /v DisplayVersion 2>/dev/null | grep -q "$version" ||
  fail "Add/Remove Programs: DisplayVersion is not $version"
[ -n "$(find "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu" -name '*.lnk' 2>/dev/null)" ] ||
  fail "setup /S: no Start menu entry"

cp "$build/bin/winscard.dll" "$installed/"
scenario "$(updatable "KVX Veyra 5100 F 00 00" AB12CD34 "$files/flash.bin")"
app="$installed" run 0 "the installed FWUpdate.exe /silent" /silent
rm "$installed/winscard.dll"

# The uninstaller copies itself away to remove its own file and ends at
# once; the copy does the work.
code=0
wine "$installed/Uninstall.exe" /S >/dev/null 2>&1 || code=$?
for _ in $(seq 60); do [ -e "$installed" ] || break; sleep 0.5; done
if [ "$code" -eq 0 ] && [ ! -e "$installed" ]; then
  pass "Uninstall.exe /S: every file removed"
else
  fail "Uninstall.exe /S: exit code $code, left: $(find "$installed" 2>/dev/null | head -5)"
fi
if wine reg query "$key" >/dev/null 2>&1; then
  fail "Uninstall.exe /S: the registry entry is still there"
else
  pass "Uninstall.exe /S: the registry entry is gone"
fi
[ -z "$(find "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu" -name '*.lnk' 2>/dev/null)" ] ||
  fail "Uninstall.exe /S: the Start menu entry is still there"

# ---------------------------------------------------------------------------
# The installers organisations deploy: the winget manifests, the MSI (with a
# test-only 1.0.8 packed from the same folder, never a release), the move
# from the setup program to the MSI, the setup program's refusals, and a
# signed release checked against a throw-away root.

# Wine cuts exit codes to 8 bits (1603 would be 67): cmd reads them whole.
msiexec_code() { # msiexec arguments...
  wine cmd /c "start /wait msiexec $* & echo %ERRORLEVEL%" 2>/dev/null | tr -d '\r' | tail -1
}
setup_code() { # program arguments...
  local code=0
  wine "$@" >/dev/null 2>&1 || code=$?
  echo "$code"
}
expect() { # description expected actual
  if [ "$2" = "$3" ]; then pass "$1: $3"; else fail "$1: $3, expected $2"; fi
}
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
# The Add/Remove entries of ours, one per line: the setup program's key or
# an MSI's product code with its DisplayVersion.
arp_entries() {
  local key
  for key in $(wine reg query "$uninstall_key" 2>/dev/null | tr -d '\r' | grep -o '\(FWUpdate\|{[0-9A-F-]*}\)$'); do
    if wine reg query "$uninstall_key\\$key" /v DisplayName 2>/dev/null | grep -q "Veyra Firmware Update Tool"; then
      echo "$key $(wine reg query "$uninstall_key\\$key" /v DisplayVersion 2>/dev/null | tr -d '\r' |
        sed -n 's/.*REG_SZ *//p')"
    fi
  done
}
product_code() { # msi
  msiinfo export "$1" Property | tr -d '\r' | sed -n 's/^ProductCode\t//p'
}
# Windows keeps a per-machine shortcut in the common Start menu; Wine's
# msiexec puts it into the user's.
shortcuts() {
  find "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu" \
    "$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/Microsoft/Windows/Start Menu" \
    -name 'Veyra Firmware Update Tool.lnk' 2>/dev/null
}

manifests_test() {
  echo "== the winget manifests"
  local manifests="$build/dist/winget" msi="$build/dist/FWUpdate-$version-win64.msi"
  if python3 - "$manifests" packaging/windows/winget-schemas "$setup" "$msi" "$(product_code "$msi")" <<'PY'
import hashlib, json, sys, yaml, jsonschema
folder, schemas, setup, msi, product_code = sys.argv[1:]
ok = True
def load(name):
    # YAML reads a date as a date: through JSON, as winget sees it.
    return json.loads(json.dumps(yaml.safe_load(open(f"{folder}/{name}")), default=str))
docs = {"version": load("Talvero.FWUpdate.yaml"), "installer": load("Talvero.FWUpdate.installer.yaml"),
        "defaultLocale": load("Talvero.FWUpdate.locale.en-US.yaml")}
for kind, doc in docs.items():
    schema = json.load(open(f"{schemas}/manifest.{kind}.1.6.0.json"))
    for error in jsonschema.Draft7Validator(schema, format_checker=jsonschema.FormatChecker()).iter_errors(doc):
        print(f"{kind}: {error.message}"); ok = False
installers = {i["InstallerType"]: i for i in docs["installer"]["Installers"]}
for kind, path in (("nullsoft", setup), ("wix", msi)):
    digest = hashlib.sha256(open(path, "rb").read()).hexdigest().upper()
    if installers.get(kind, {}).get("InstallerSha256") != digest:
        print(f"{kind}: InstallerSha256 is not the file's"); ok = False
    if not installers.get(kind, {}).get("InstallerUrl", "").endswith("/" + path.split("/")[-1]):
        print(f"{kind}: InstallerUrl does not name the file"); ok = False
if installers.get("wix", {}).get("ProductCode") != product_code:
    print("wix: ProductCode is not the MSI's"); ok = False
sys.exit(0 if ok else 1)
PY
  then pass "winget manifests: valid against the 1.6.0 schemas, hashes and product code of the built files"
  else fail "winget manifests"; fi
}

msi_test() {
  echo "== the MSI"
  local msi="$files/FWUpdate-$version-win64.msi" next="$files/next/FWUpdate-1.0.8-win64.msi"
  local default="$WINEPREFIX/drive_c/Program Files/Talvero/FWUpdate"
  local custom="$WINEPREFIX/drive_c/Custom/FWUpdate" code
  cp "$build/dist/FWUpdate-$version-win64.msi" "$msi"
  tools/package-windows.sh --only=msi "$folder" 1.0.8 "$files/next" >/dev/null
  local this_code next_code
  this_code="$(product_code "$msi")"
  next_code="$(product_code "$next")"

  expect "msiexec /i $(basename "$msi") /qn" 0 "$(msiexec_code /i "$(winpath "$msi")" /qn)"
  if cmp -s "$default/FWUpdate.exe" "$folder/FWUpdate.exe" &&
     diff -r "$folder" "$default" >/dev/null; then
    pass "MSI: the release's files in Program Files\\Talvero\\FWUpdate"
  else fail "MSI: $(diff -rq "$folder" "$default" 2>&1 | head -3)"; fi
  expect "MSI: Add/Remove entries" "$this_code $version" "$(arp_entries)"
  # Wine writes 0 for EstimatedSize, Windows the size it costed.
  for value in "Publisher Talvero" "EstimatedSize 0x" "DisplayIcon .*Talvero.FWUpdate.FWUpdate.exe" \
               "InstallLocation .*Talvero.FWUpdate"; do
    wine reg query "$uninstall_key\\$this_code" 2>/dev/null | grep -q "^ *${value%% *} .*REG_.*${value#* }" ||
      fail "MSI: the Add/Remove entry has no $value"
  done
  [ -n "$(shortcuts)" ] || fail "MSI: no Start menu entry"
  if wine "$default/FWUpdate.exe" /version 2>/dev/null | grep -q "FWUpdate $version"; then
    pass "MSI: the installed FWUpdate.exe runs"
  else fail "MSI: the installed FWUpdate.exe /version"; fi

  expect "msiexec /i 1.0.8 over $version" 0 "$(msiexec_code /i "$(winpath "$next")" /qn)"
  expect "MSI 1.0.8: Add/Remove entries" "$next_code 1.0.8" "$(arp_entries)"
  expect "msiexec /i $version over 1.0.8 (a downgrade)" 1603 "$(msiexec_code /i "$(winpath "$msi")" /qn)"
  expect "MSI after the refused downgrade: Add/Remove entries" "$next_code 1.0.8" "$(arp_entries)"
  expect "msiexec /x 1.0.8" 0 "$(msiexec_code /x "$(winpath "$next")" /qn)"
  # Wine leaves the maker's folder empty behind, Windows removes it.
  if [ ! -e "$default" ] && [ -z "$(find "$(dirname "$default")" -mindepth 1 2>/dev/null)" ] &&
     [ -z "$(arp_entries)" ] && [ -z "$(shortcuts)" ] &&
     ! wine reg query 'HKLM\Software\Talvero\FWUpdate' /v InstallDir >/dev/null 2>&1; then
    pass "MSI removed: no file, folder, shortcut or registry entry left"
  else
    fail "MSI removed: left $(find "$(dirname "$default")" 2>/dev/null | head -3) $(arp_entries) $(shortcuts)"
  fi

  # A folder of the administrator's choice: found again by the upgrade and
  # the removal, which name none.
  expect "msiexec /i with INSTALLDIR" 0 "$(msiexec_code /i "$(winpath "$msi")" /qn 'INSTALLDIR=C:\Custom\FWUpdate')"
  expect "msiexec /i 1.0.8 without INSTALLDIR" 0 "$(msiexec_code /i "$(winpath "$next")" /qn)"
  if [ -e "$custom/FWUpdate.exe" ] && [ ! -e "$default" ]; then
    pass "MSI 1.0.8: upgraded in the remembered INSTALLDIR"
  else fail "MSI 1.0.8: not in the remembered INSTALLDIR ($(ls "$custom" "$default" 2>&1 | head -3))"; fi
  expect "msiexec /x 1.0.8 without INSTALLDIR" 0 "$(msiexec_code /x "$(winpath "$next")" /qn)"
  if [ ! -e "$custom" ] && [ -z "$(arp_entries)" ]; then pass "MSI removed from INSTALLDIR: nothing left"
  else fail "MSI removed from INSTALLDIR: left $(find "$custom" 2>/dev/null | head -3) $(arp_entries)"; fi
}

migration_test() {
  echo "== from the setup program to the MSI"
  local next="$files/next/FWUpdate-1.0.8-win64.msi" nsis="$WINEPREFIX/drive_c/Program Files/FWUpdate"
  expect "setup.exe /S" 0 "$(setup_code "$setup" /S)"
  expect "msiexec /i 1.0.8 over the setup program's install" 0 "$(msiexec_code /i "$(winpath "$next")" /qn)"
  if [ ! -e "$nsis" ] && [ "$(arp_entries)" = "$(product_code "$next") 1.0.8" ]; then
    pass "MSI over the setup program's install: removed it, one Add/Remove entry"
  else fail "MSI over the setup program's install: left $(ls "$nsis" 2>&1 | head -3) and $(arp_entries)"; fi
  # The other way round the setup program refuses: the MSI's files belong
  # to Windows Installer, which would reinstall them on a repair.
  expect "setup.exe /S over the MSI (refused)" 5 "$(setup_code "$setup" /S)"
  [ ! -e "$nsis" ] || fail "setup.exe /S over the MSI: it wrote $nsis"
  msiexec_code /x "$(winpath "$next")" /qn >/dev/null
}

setup_refusals_test() {
  echo "== the setup program's refusals"
  local foreign="$WINEPREFIX/drive_c/Foreign" tools="$WINEPREFIX/drive_c/Tools/FWUpdate"
  local program
  mkdir -p "$foreign"
  echo "another program's file" >"$foreign/Qt6Core.dll"
  expect "setup.exe /S /D= a folder with another program's files (refused)" 4 \
    "$(setup_code "$setup" /S '/D=C:\Foreign')"
  if [ "$(ls "$foreign")" = Qt6Core.dll ] && grep -q "another program" "$foreign/Qt6Core.dll" &&
     [ -z "$(arp_entries)" ]; then pass "the other program's folder is as it was"
  else fail "the other program's folder was changed: $(ls "$foreign")"; fi
  rm -rf "$foreign"

  # An earlier release in a folder outside Program Files (which gets its own
  # permissions), with a file this release no longer ships and an image the
  # administrator put beside the program.
  local older="$files/older"
  mkdir -p "$older"
  cp "$folder/RestartDevice.exe" "$older/FWUpdate.exe"
  echo "dropped in this release" >"$older/obsolete.dll"
  tools/package-windows.sh --only=setup "$older" 1.0.6 "$files/older-dist" >/dev/null
  expect "setup.exe 1.0.6 /S /D=C:\\Tools\\FWUpdate" 0 \
    "$(setup_code "$files/older-dist/FWUpdate-1.0.6-setup.exe" /S '/D=C:\Tools\FWUpdate')"
  cp "$image" "$tools/reader.bin"

  # FWUpdate.exe running: a silent update that waits for its reader's
  # update mode, long enough to try the setup program meanwhile.
  scenario "$(updatable "KVX Veyra 5100 F 00 00" AB12CD34 "$files/flash.bin" | sed 's/"appear_ms": 300/"appear_ms": 60000/')"
  wine "$app/FWUpdate.exe" /silent >/dev/null 2>&1 &
  program=$!
  # The mutex is made first thing; the simulator's first exchange comes later.
  for _ in $(seq 80); do [ ! -s "$files/trace.txt" ] || break; sleep 0.25; done
  expect "setup.exe /S while FWUpdate.exe runs (refused)" 3 "$(setup_code "$setup" /S)"
  # In place (_?=): otherwise the uninstaller hands its work to a copy of
  # itself and ends with 0 at once.
  expect "Uninstall.exe /S while FWUpdate.exe runs (refused)" 3 \
    "$(setup_code "$tools/Uninstall.exe" /S '_?=C:\Tools\FWUpdate')"
  if [ -e "$tools/obsolete.dll" ] && [ "$(arp_entries)" = "FWUpdate 1.0.6" ]; then
    pass "while FWUpdate.exe runs: the install is as it was"
  else fail "while FWUpdate.exe runs: the install was changed: $(ls "$tools" | tr '\n' ' ') $(arp_entries)"; fi
  kill "$program" 2>/dev/null || true
  wait "$program" 2>/dev/null || true

  expect "setup.exe /S over 1.0.6" 0 "$(setup_code "$setup" /S)"
  if [ ! -e "$tools/obsolete.dll" ] && [ -e "$tools/reader.bin" ] &&
     cmp -s "$tools/FWUpdate.exe" "$folder/FWUpdate.exe" && [ "$(arp_entries)" = "FWUpdate $version" ]; then
    pass "setup.exe over 1.0.6: the earlier files removed, the image kept, in the same folder"
  else fail "setup.exe over 1.0.6: $(ls "$tools" | tr '\n' ' ') $(arp_entries)"; fi

  # A file that cannot be written (a folder stands in its place) fails the
  # setup program, which takes back what it wrote.
  rm "$tools/Qt6Core.dll"
  mkdir -p "$tools/Qt6Core.dll/in-the-way"
  expect "setup.exe /S with a file that cannot be written" 2 "$(setup_code "$setup" /S)"
  if [ ! -e "$tools/FWUpdate.exe" ] && [ ! -e "$tools/Uninstall.exe" ] && [ -z "$(arp_entries)" ]; then
    pass "the failed install took back its files and its Add/Remove entry"
  else fail "the failed install left $(ls "$tools" | tr '\n' ' ') $(arp_entries)"; fi
  rm -rf "$WINEPREFIX/drive_c/Tools"
}

signed_release_test() {
  echo "== a signed release"
  . tools/windows-signing-test.sh
  start_test_signing "$work/signing"
  local signed="$work/signed" later code
  if ! FW_WIN_DIST="$signed" tools/build-windows-release.sh >"$files/signed-build.txt" 2>&1; then
    fail "the signed release was not built: $(tail -5 "$files/signed-build.txt")"
    stop_test_signing
    return
  fi
  stop_test_signing
  local release="$signed/FWUpdate-$version-win64"
  local signed_setup="$signed/FWUpdate-$version-setup.exe" signed_msi="$signed/FWUpdate-$version-win64.msi"
  local bad=0 file
  # Its certificate expires after a year; the timestamp keeps it valid.
  later=$(($(date +%s) + 3 * 365 * 86400))
  while read -r file; do
    verify_signature "$file" "$later" || { fail "not validly signed: ${file#"$signed"/}"; bad=1; }
  done < <(find "$release" -name '*.exe' -o -name '*.dll'; echo "$signed_setup"; echo "$signed_msi")
  [ "$bad" -eq 1 ] || pass "every program, DLL and installer signed and timestamped, valid three years on"
  if python3 -c 'import sys; sys.exit(open(sys.argv[2], "rb").read().find(open(sys.argv[1], "rb").read()) < 0)' \
       "$release/RestartDevice.exe" "$release/FWUpdate.exe"; then
    pass "FWUpdate.exe embeds the signed RestartDevice.exe"
  else fail "FWUpdate.exe does not embed the signed RestartDevice.exe"; fi
  cp "$release/FWUpdate.exe" "$files/changed.exe"
  printf 'X' | dd of="$files/changed.exe" bs=1 seek=4096 conv=notrunc 2>/dev/null
  if ! verify_signature "$files/changed.exe" && ! verify_signature "$folder/FWUpdate.exe"; then
    pass "a changed byte and an unsigned file fail the check"
  else fail "a changed or an unsigned file passed the check"; fi

  local installed="$WINEPREFIX/drive_c/Program Files/Talvero/FWUpdate"
  expect "msiexec /i the signed MSI" 0 "$(msiexec_code /i "$(winpath "$signed_msi")" /qn)"
  if verify_signature "$installed/FWUpdate.exe" && verify_signature "$installed/Qt6Core.dll"; then
    pass "the MSI installed signed files"
  else fail "the MSI's installed files are not signed"; fi
  msiexec_code /x "$(winpath "$signed_msi")" /qn >/dev/null
  installed="$WINEPREFIX/drive_c/Program Files/FWUpdate"
  expect "the signed setup.exe /S" 0 "$(setup_code "$signed_setup" /S)"
  if verify_signature "$installed/FWUpdate.exe" && verify_signature "$installed/Uninstall.exe"; then
    pass "the setup program installed signed files and a signed uninstaller"
  else fail "the setup program's installed files or uninstaller are not signed"; fi
  wine "$installed/Uninstall.exe" /S >/dev/null 2>&1 || true
}

manifests_test
msi_test
migration_test
setup_refusals_test
signed_release_test

if [ "$failures" -ne 0 ]; then
  echo "test-windows-release: $failures failures" >&2
  exit 1
fi
echo "test-windows-release: all passed"
