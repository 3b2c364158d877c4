#!/usr/bin/env bash
# Six SES input files submitted as a job array to a real single-node Slurm cluster
# started here, with a stand-in SES that fails for one file; then the finishing job.
# Usage: slurm_job_array_test.sh QUENVALE EXAMPLE_REPORT. Exit 77: skipped.
set -u
QV=$(realpath "$1")
EXAMPLE=$(realpath "$2")
. "$(dirname "$0")/slurm_cluster.sh"

missing=$(cluster_missing)
if [ -n "$missing" ]; then
  echo "SKIPPED: $missing is not installed; scripts/setup.sh installs Slurm and munge"
  exit 77
fi

failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

cluster_start || exit 1
work="$CLUSTER_DIR/study"
mkdir -p "$work/bin"
cat > "$work/bin/ses.exe" <<SES
#!/bin/sh
# Stand-in SES: writes the example report beside the input file, or fails.
case "\$1" in *fail*) echo "SES failed on \$1"; exit 1 ;; esac
sleep 0.3
cp "$EXAMPLE" "\${1%.*}.OUT"
SES
chmod 755 "$work/bin/ses.exe"
files=""
for name in case1 case2 case3 fail case4 case5; do
  : > "$work/$name.INP"
  files+="${files:+, }'$work/$name.INP'"
done
record="{'file_type': 'input_file', 'ses_output_str': [$files], 'output': ['Excel', 'Average'], "
record+="'path_exe': '$work/bin/ses.exe', 'visio_template': '', 'simtime': -1}"
printf '%s\n' "$record" > "$work/record.qvs"

start=$(date +%s.%N)
timeout 60 "$QV" --settings-file "$work/record.qvs" --submit slurm > "$work/submit.txt" 2>&1
submit_status=$?
cat "$work/submit.txt"
check "the submission succeeds" test "$submit_status" -eq 0
array_id=$(sed -n 's/^Submitted job array \([0-9]*\) (6 tasks) and finishing job \([0-9]*\)\.$/\1/p' "$work/submit.txt")
finish_id=$(sed -n 's/^Submitted job array \([0-9]*\) (6 tasks) and finishing job \([0-9]*\)\.$/\2/p' "$work/submit.txt")
job_folder=$(sed -n 's/^Job folder: //p' "$work/submit.txt")
check "both job ids are printed" test -n "$array_id" -a -n "$finish_id"

check "every job ends within 90 s" cluster_wait_idle 90
end=$(date +%s.%N)
echo "submit to end of the finishing job: $(echo "$end - $start" | bc) s"

states=$(scontrol show job -o "$array_id" 2> /dev/null | sed -n 's/.*ArrayTaskId=\([0-9]*\) .*JobState=\([A-Z]*\).*ExitCode=\([0-9:]*\).*/\1 \2 \3/p' | sort -n)
echo "array tasks:"; echo "$states"
check "task 3 (the failing SES run) failed with status 1" grep -qx '3 FAILED 1:0' <<< "$states"
check "the five other tasks completed" test "$(grep -c ' COMPLETED 0:0$' <<< "$states")" -eq 5
finish_state=$(scontrol show job -o "$finish_id" 2> /dev/null | sed -n 's/.*JobState=\([A-Z]*\).*ExitCode=\([0-9:]*\).*/\1 \2/p')
check "the finishing job ran and reports the missing store (status 1)" test "$finish_state" = "FAILED 1:0"

for name in case1 case2 case3 case4 case5; do
  check "$name: report, workbook and store" test -s "$work/$name.OUT" -a -s "$work/$name.xlsx" -a -s "$work/$name.h5"
done
check "no outputs for the failed file" test ! -e "$work/fail.xlsx" -a ! -e "$work/fail.h5"
for kind in Mean Max Min; do
  check "$kind workbook of the five stores" test -s "$work/$kind of case1 and 4 others.xlsx"
done
finish_log="$job_folder/logs/finish-$finish_id.log"
check "the finishing log names the missing store" grep -q "Missing result store for $work/fail.INP" "$finish_log"
check "the failed task's log says why" grep -q "SES" "$job_folder/logs/task-${array_id}_3.log"
check "the record is stored as given" cmp -s "$work/record.qvs" "$job_folder/record.qvs"

if [ "$failures" -ne 0 ]; then
  echo "--- finishing log"; cat "$finish_log" 2> /dev/null
  echo "--- slurmctld log"; tail -n 30 "$CLUSTER_DIR/log/slurmctld.log"
fi
[ -n "${KEEP_CLUSTER:-}" ] || cluster_stop
exit $((failures > 0))
