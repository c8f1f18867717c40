# Sourced by the Windows scripts: a private, throw-away Wine prefix with one
# persistent server, so the user's ~/.wine is never touched and no state
# survives from one run to the next. Removed again when the script exits.
#   start_private_wine   sets WINEPREFIX (and TMPDIR) and starts the server
# FW_WINE_WORK names the folder afterwards.

start_private_wine() {
  FW_WINE_WORK="$(mktemp -d "${TMPDIR:-/tmp}/fwupdate-wine.XXXXXX")"
  export WINEPREFIX="$FW_WINE_WORK/prefix"
  # Wine keeps its server's socket folder under TMPDIR; inside ours it goes
  # away with the prefix.
  export TMPDIR="$FW_WINE_WORK/tmp"
  mkdir -p "$WINEPREFIX" "$TMPDIR"
  export WINEDEBUG=-all
  # No Mono or Gecko install prompts while the prefix is created.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  trap stop_private_wine EXIT
  # One persistent server for every program: without it each would start its
  # own, and a caller reading their output would wait on the pipes the
  # server inherits.
  wineserver -p
  wineboot -i 2>/dev/null
  install_windows_fonts
}

# Windows has Tahoma, the face the window is laid out in; a new prefix has
# only the host's fonts, so Qt would fall back to the first serif face.
# Wine's own copy (fonts-wine) goes where Windows keeps it.
install_windows_fonts() {
  local face file
  for face in "Tahoma:tahoma.ttf" "Tahoma Bold:tahomabd.ttf"; do
    file="${face#*:}"
    [ -e "/usr/share/wine/fonts/$file" ] || continue
    cp "/usr/share/wine/fonts/$file" "$WINEPREFIX/drive_c/windows/Fonts/"
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\Fonts' \
      /v "${face%%:*} (TrueType)" /t REG_SZ /d "$file" /f >/dev/null 2>&1
  done
}

stop_private_wine() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  rm -rf "$FW_WINE_WORK"
}
