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
#   - the installer and the uninstaller, both silent.
# Usage: tools/test-windows-release.sh
# Environment: FW_WIN_RELEASE (build folder, default build-windows).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${FW_WIN_RELEASE:-build-windows}"

for tool in wine Xvfb xdotool import; do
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
flash_is_image() { # flash-file description
  if [ -e "$1" ] && cmp -s "$1" <(head -c 57344 "$image"); then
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
  local message=""
  for _ in $(seq 60); do
    message="$(xdotool search --name "^Veyra Firmware Update Tool\$" | grep -v "^$id\$" | head -1 || true)"
    [ -z "$message" ] || break
    sleep 1
  done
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

if [ "$failures" -ne 0 ]; then
  echo "test-windows-release: $failures failures" >&2
  exit 1
fi
echo "test-windows-release: all passed"
