#!/usr/bin/env bash
# Builds the fuzz targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each of them.
# Usage:
#   tools/fuzz.sh [seconds]         short run of each target (default 30 s), as CI does
#   tools/fuzz.sh --long [seconds]  each target until 10 million executions or the time
#                                   limit (default 3600 s), then the inputs that grew the
#                                   coverage are merged, minimised, into tests/fuzz/corpus/;
#                                   a table of the runs goes to build-fuzz/long-runs.md, each
#                                   run's own log to build-fuzz/logs/<target>-<UTC time>.log
# FUZZ_TARGETS="fuzz_a fuzz_b" limits either mode to these targets.
# FUZZ_RUNS caps a long run at that many executions instead of 10 million, to
# finish a campaign that an earlier run left short: the inputs it kept are in
# build-fuzz/corpus/, and the run starts from them.
set -euo pipefail
cd "$(dirname "$0")/.."
long=0
if [ "${1:-}" = "--long" ]; then
  long=1
  shift
fi
seconds="${1:-$([ "$long" = 1 ] && echo 3600 || echo 30)}"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DFWUPDATE_FUZZ=ON -DFWUPDATE_WERROR=ON >/dev/null
cmake --build build-fuzz
# FUZZ_SUMMARY names the table, so that runs of several target lists side by side
# do not overwrite each other's.
summary="${FUZZ_SUMMARY:-build-fuzz/long-runs.md}"
if [ "$long" = 1 ]; then
  printf '| target | executions | coverage features | new corpus inputs | findings | log |\n|---|---|---|---|---|---|\n' >"$summary"
fi
# The longest input each target reads. Beyond it libFuzzer would only grow
# inputs that the target never looks at, at a fraction of the speed.
max_len_of() {
  case "$1" in
    # An image file is 61440 to 61568 bytes; the container's harness lays
    # its input over such a file.
    fuzz_firmware | fuzz_container) echo 65536 ;;
    # The window's markup texts: a few hundred bytes, a few KB at most.
    fuzz_label) echo 4096 ;;
    # One reader's texts, at most 64 + 32 + 16 + 16 bytes, and its verdict.
    fuzz_list) echo 1024 ;;
    # Eight readers of at most 344 text bytes each and the image's texts:
    # about 3 KB, twice that when every byte is an escaped backslash.
    fuzz_report) echo 6144 ;;
    # The CCID driver's Info.plist lists hundreds of devices; its structure
    # repeats well within 16 KB.
    fuzz_infoplist) echo 16384 ;;
    *) echo 65536 ;;
  esac
}
status=0
for target in build-fuzz/fuzz/*; do
  name="$(basename "$target")"
  if [ -n "${FUZZ_TARGETS:-}" ] && [[ " $FUZZ_TARGETS " != *" $name "* ]]; then
    continue
  fi
  seeds="tests/fuzz/corpus/$name"
  work="build-fuzz/corpus/$name"
  findings="build-fuzz/findings/$name"
  mkdir -p "$work" "$findings"
  max_len="$(max_len_of "$name")"
  if [ "$long" = 0 ]; then
    echo "fuzzing $name for ${seconds}s"
    "$target" -max_total_time="$seconds" -max_len="$max_len" -print_final_stats=1 \
      "$work" $( [ -d "$seeds" ] && echo "$seeds" ) 2>&1 | tail -n 3
    continue
  fi
  echo "fuzzing $name: ${FUZZ_RUNS:-10000000} executions or ${seconds}s"
  # One log per run: a campaign finished in several runs keeps every one.
  mkdir -p build-fuzz/logs
  log="build-fuzz/logs/$name-$(date -u +%Y%m%dT%H%M%SZ).log"
  rc=0
  "$target" -runs="${FUZZ_RUNS:-10000000}" -max_total_time="$seconds" -max_len="$max_len" -print_final_stats=1 \
    -artifact_prefix="$findings/" "$work" $( [ -d "$seeds" ] && echo "$seeds" ) >"$log" 2>&1 || rc=$?
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  features="$(grep -o 'ft: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)"
  # Only the inputs that add coverage to the seeds go into the repository.
  mkdir -p "$seeds"
  before="$(ls "$seeds" | wc -l)"
  "$target" -merge=1 -max_len="$max_len" "$seeds" "$work" >/dev/null 2>&1 || true
  added=$(( $(ls "$seeds" | wc -l) - before ))
  found="$(ls "$findings" | wc -l)"
  if [ "$rc" != 0 ] || [ "$found" != 0 ]; then
    status=1
    found="$found (see $findings)"
  fi
  echo "| $name | ${runs:-?} | ${features:-?} | $added | $found | $log |" >>"$summary"
  tail -n 1 "$summary"
done
exit "$status"
