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
}

stop_private_wine() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  rm -rf "$FW_WINE_WORK"
}
