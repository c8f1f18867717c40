#!/usr/bin/env bash
# Builds the fuzz targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each of them.
# Usage:
#   tools/fuzz.sh [seconds]         short run of each target (default 30 s), as CI does
#   tools/fuzz.sh --long [seconds]  each target until 10 million executions or the time
#                                   limit (default 3600 s), then the inputs that grew the
#                                   coverage are merged, minimised, into tests/fuzz/corpus/;
#                                   a table of the runs goes to build-fuzz/long-runs.md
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
  printf '| target | executions | coverage features | new corpus inputs | findings |\n|---|---|---|---|---|\n' >"$summary"
fi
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
  if [ "$long" = 0 ]; then
    echo "fuzzing $name for ${seconds}s"
    "$target" -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 \
      "$work" $( [ -d "$seeds" ] && echo "$seeds" ) 2>&1 | tail -n 3
    continue
  fi
  echo "fuzzing $name: ${FUZZ_RUNS:-10000000} executions or ${seconds}s"
  log="build-fuzz/$name-long.log"
  rc=0
  "$target" -runs="${FUZZ_RUNS:-10000000}" -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$work" $( [ -d "$seeds" ] && echo "$seeds" ) >"$log" 2>&1 || rc=$?
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  features="$(grep -o 'ft: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)"
  # Only the inputs that add coverage to the seeds go into the repository.
  mkdir -p "$seeds"
  before="$(ls "$seeds" | wc -l)"
  "$target" -merge=1 -max_len=65536 "$seeds" "$work" >/dev/null 2>&1 || true
  added=$(( $(ls "$seeds" | wc -l) - before ))
  found="$(ls "$findings" | wc -l)"
  if [ "$rc" != 0 ] || [ "$found" != 0 ]; then
    status=1
    found="$found (see $findings)"
  fi
  echo "| $name | ${runs:-?} | ${features:-?} | $added | $found |" >>"$summary"
  tail -n 1 "$summary"
done
exit "$status"
