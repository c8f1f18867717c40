#!/usr/bin/env bash
# Measures what the idle main window costs: the program runs with three
# simulated readers and nobody touching it, and its process CPU time (user
# and system, from /proc) is read over a span, beside an idle `sleep` started
# at the same moment as a baseline.
# Usage: tools/bench-idle-cpu.sh [seconds] [build-folder]   (default 60, build)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
build="${2:-build}"
program="$build/bin/FWUpdate"
sim="$build/lib/libreadersim.so"
for f in "$program" "$sim"; do
  [ -e "$f" ] || { echo "missing $f: build first" >&2; exit 1; }
done

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

cat > "$work/readers.json" <<'JSON'
{"readers": [
  {"name": "KVX Veyra 5100 F 00 00", "product_id": "5710", "serial": "AB12", "firmware": "1.2"},
  {"name": "KVX Veyra 5110 F 00 00", "product_id": "5711", "serial": "XY99", "firmware": "1.5"},
  {"name": "KVX Veyra 5100 F 01 00", "product_id": "5710", "serial": "GD77", "firmware": "1.3",
   "generic_driver": true}]}
JSON
mkdir -p "$work/sys" "$work/drivers"

# The process's user and system time in clock ticks, and, finer, the time
# its live threads spent on a CPU in nanoseconds.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
cpu_ns() { cat /proc/"$1"/task/*/schedstat | awk '{ s += $1 } END { printf "%d", s }'; }

TEMP="$work" FWUPDATE_PCSC_LIBRARY="$PWD/$sim" READERSIM_SCENARIO="$work/readers.json" \
  FWUPDATE_USB_SYSFS="$work/sys" FWUPDATE_PCSC_DRIVERS="$work/drivers" \
  FWUPDATE_PCSCD_RESTART=/bin/true QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" \
  "$program" &
pids+=("$!")
window="$!"
sleep $((seconds + 30)) &
pids+=("$!")
baseline="$!"

# Start-up is not idling: measure from a few seconds in. On a display the
# pointer is parked in a corner, away from the centred window (a fresh X
# server puts it in the middle of the screen, over the window).
sleep 3
if [ "${QT_QPA_PLATFORM:-offscreen}" != offscreen ] && command -v xdotool >/dev/null; then
  xdotool mousemove 0 0 || true
fi
kill -0 "$window" || { echo "the program ended early" >&2; exit 1; }
w0="$(cpu_ticks "$window")"; b0="$(cpu_ticks "$baseline")"
wn0="$(cpu_ns "$window")"; bn0="$(cpu_ns "$baseline")"; t0="$(date +%s.%N)"
sleep "$seconds"
w1="$(cpu_ticks "$window")"; b1="$(cpu_ticks "$baseline")"
wn1="$(cpu_ns "$window")"; bn1="$(cpu_ns "$baseline")"; t1="$(date +%s.%N)"
hz="$(getconf CLK_TCK)"

awk -v w="$((w1 - w0))" -v b="$((b1 - b0))" -v wn="$((wn1 - wn0))" -v bn="$((bn1 - bn0))" \
    -v hz="$hz" -v t0="$t0" -v t1="$t1" 'BEGIN {
  span = t1 - t0
  printf "span %.1f s; CPU time from /proc/PID/stat (ticks of 1/%d s) and schedstat (ns)\n", span, hz
  printf "idle window, three readers: %.3f %% of a core (%d ticks), %.3f %% (schedstat)\n",
         100 * w / hz / span, w, 100 * wn / 1e9 / span
  printf "idle sleep (baseline):      %.3f %% of a core (%d ticks), %.3f %% (schedstat)\n",
         100 * b / hz / span, b, 100 * bn / 1e9 / span
}'
