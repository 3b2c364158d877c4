#!/usr/bin/env bash
# Runs each fuzz target of the sanitizer tree (built by scripts/check-sanitizers.sh)
# for a while, starting from the damaged files of its kind in tests/malformed/,
# two targets at a time. A crash, a hang, a leak, a sanitizer report or running out
# of memory fails the run; the input that did it is kept under build-sanitize/fuzz-runs/.
# The mutations follow a fixed seed (QV_FUZZ_SEED, 1 unless set; 0 picks a new one
# each run), so a finding in one run shows again in the next run of the same code.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${QV_SANITIZE_BUILD:-build-sanitize}"
SECONDS_EACH="${QV_FUZZ_SECONDS:-60}"
PARALLEL="${QV_FUZZ_PARALLEL:-2}"
SEED="${QV_FUZZ_SEED:-1}"
RUNS="$BUILD/fuzz-runs"

# target, then the folder of tests/malformed/ its seeds come from
TARGETS=(
  "reader report"
  "line_scanners report"
  "store store"
  "diagram template"
  "xlsx_reader workbook"
  "settings_literal settings"
  "settings_file settings"
)

rm -rf "$RUNS"
mkdir -p "$RUNS"
export ASAN_OPTIONS="detect_leaks=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan-suppressions.txt"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# One target: new inputs go to a corpus folder of its own, the seeds stay as they are.
fuzz_one() {
  local name="$1" seeds="tests/malformed/$2"
  local program="$BUILD/fuzz/$name/${name}_fuzz" work="$RUNS/$name"
  mkdir -p "$work/corpus"
  local extra=()
  [ -f "fuzz/$name/$name.dict" ] && extra+=("-dict=fuzz/$name/$name.dict")
  if "$program" "${extra[@]}" -seed="$SEED" -max_total_time="$SECONDS_EACH" -timeout=20 -rss_limit_mb=2560 \
      -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "$seeds" > "$work/log.txt" 2>&1; then
    echo "fuzz $name: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$work/log.txt" | grep -o '[0-9]*$') runs, no finding"
  else
    echo "fuzz $name: FAILED (log and input in $work; $(grep -m1 -o 'Seed: [0-9]*' "$work/log.txt"))"
    # the last lines of the log, without the list of suppressions each leak check prints
    grep -v -E '^-+$|^Suppressions used:|^ +count +bytes template|^ +[0-9]+ +[0-9]+ [^ ]+$|^$' "$work/log.txt" | tail -n 40
    return 1
  fi
}

status=0
running=0
for entry in "${TARGETS[@]}"; do
  read -r name seeds <<< "$entry"
  fuzz_one "$name" "$seeds" &
  running=$((running + 1))
  if [ "$running" -ge "$PARALLEL" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
exit $status
