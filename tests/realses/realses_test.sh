#!/usr/bin/env bash
# Batches of real SES input files through the program with a real SES build:
# a restart pair listed reader first, a node of aerodynamic type 6, and a run
# that stops at a simulation error after a partial report.
# Usage: realses_test.sh QUENVALE OPENSES INPUTS_FOLDER. Exit 77: skipped.
set -u
QV=$1 SES=$2 INPUTS=$3
if [ -z "$SES" ] || [ ! -x "$SES" ]; then
  echo "SKIPPED: the open SES simulator was not built (needs gfortran and ../shared/openses)"; exit 77
fi
if [ ! -d "$INPUTS" ]; then echo "SKIPPED: $INPUTS is not present"; exit 77; fi
work=$(mktemp -d "${TMPDIR:-/tmp}/qv-realses-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
for f in "SES-030-ECZs-5-0.ses" "SES-033-ECZs+restart.ses" "SES-086-type-jcn-6.ses" "SES-051-fans-cark-simerr.ses"; do
  cp "$INPUTS/$f" "$work/"
  chmod u+w "$work/$f"
done
run() {  # run NAME FILES OUTPUTS [EXTRA]: the record headless; its output in NAME.out, its status echoed
  timeout 240 "$QV" --console --settings "{'file_type': 'input_file', 'ses_output_str': [$2], 'output': [$3], \
'path_exe': '$SES', 'visio_template': '', 'simtime': -1, 'workers': 2${4:-}}" > "$work/$1.out" 2>&1
  echo $?
}

# The reader first: it must wait for the input that writes its restart file.
status=$(run restart "'$work/SES-033-ECZs+restart.ses', '$work/SES-030-ECZs-5-0.ses'" "'Excel', 'H5_file'")
check "the restart pair goes through (reader listed first)" test "$status" -eq 0
check "the restart file was written" test -s "$work/SES-030-ECZs-5-0.RST"
check "the reader's workbook" test -s "$work/SES-033-ECZs+restart.xlsx"
check "SES's own output is in its log" test -s "$work/SES-033-ECZs+restart.ses.log"
check "no SES output on our console" bash -c "! grep -q 'Simulation Time' '$work/restart.out'"

# Type 6 and the run that stops at a simulation error, without the partial option.
status=$(run stops "'$work/SES-086-type-jcn-6.ses', '$work/SES-051-fans-cark-simerr.ses'" "'Excel'")
check "a failed SES run fails the batch" test "$status" -eq 1
check "the type 6 input goes through" test -s "$work/SES-086-type-jcn-6.xlsx"
check "the failure line names the exit, the log and the partial report" grep -q \
  "SES-051-fans-cark-simerr: SES simulation failed (exit 16; see SES-051-fans-cark-simerr.ses.log; a partial report was written: SES-051-fans-cark-simerr.OUT)" \
  "$work/stops.out"
check "the partial report is not post-processed without the option" test ! -e "$work/SES-051-fans-cark-simerr.xlsx"
check "the last lines count what failed" grep -q "Finished: 1 of 2 file(s) went through, 1 did not" "$work/stops.out"

# With the option, the partial report is read and its workbook written (the run still fails).
status=$(run partial "'$work/SES-051-fans-cark-simerr.ses', '$work/SES-086-type-jcn-6.ses'" "'Excel', 'H5_file'" ", 'post_process_partial': True")
check "the batch still fails" test "$status" -eq 1
check "the partial report's workbook is written" test -s "$work/SES-051-fans-cark-simerr.xlsx"
check "the line says the partial report is post-processed" grep -q "the partial report SES-051-fans-cark-simerr.OUT is post-processed" "$work/partial.out"
# The mark: C1 of the results workbook (read by openpyxl) and the store's metadata (read by h5py).
first_cell() {  # first_cell WORKBOOK: C1 of its first sheet
  /usr/bin/python3 -c "import openpyxl,sys; print(openpyxl.load_workbook(sys.argv[1]).worksheets[0]['C1'].value)" "$1"
}
stopped_at() {  # stopped_at STORE: the stopped_at_time of its metadata, or None
  /usr/bin/python3 -c "import h5py,json,sys; print(json.loads(h5py.File(sys.argv[1], 'r')['data/SSA'].attrs['metadata']).get('stopped_at_time'))" "$1"
}
check "the partial report's workbook carries the mark" bash -c \
  "$(declare -f first_cell); first_cell '$work/SES-051-fans-cark-simerr.xlsx' | grep -q '^Partial: SES stopped at t = '"
check "the partial report's store records where SES stopped" bash -c \
  "$(declare -f stopped_at); ! stopped_at '$work/SES-051-fans-cark-simerr.h5' | grep -qx None"
check "a whole run's workbook carries no mark" bash -c \
  "$(declare -f first_cell); first_cell '$work/SES-086-type-jcn-6.xlsx' | grep -qx None"
check "the partial report is named in a WARNING line" grep -q "WARNING: the report ends at line" "$work/partial.out"

if [ "$failures" -ne 0 ]; then for f in "$work"/*.out; do echo "--- $f"; tail -n 30 "$f"; done; fi
exit $((failures > 0))
