#!/usr/bin/env bash
# A study of six SES input files submitted to a real single-node Slurm cluster
# started here, whose MaxArraySize (4) is smaller than the study, in a folder
# whose name holds "%" and blanks. A stand-in SES fails for one file and runs
# long for another, which is cancelled; an earlier store of the failing file
# lies beside it. The finishing job must refuse that stale store and name both
# tasks; --rerun-failed then runs only those two and its finishing job succeeds.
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
# The state and exit code of a job or array task, as the controller still knows it.
job_state() {
  scontrol show job -o "$1" 2> /dev/null | sed -n 's/.*JobState=\([A-Z]*\).*ExitCode=\([0-9:]*\).*/\1 \2/p' | head -n 1
}

CLUSTER_EXTRA_CONF="MaxArraySize=4" cluster_start || exit 1
work="$CLUSTER_DIR/pct 100% study"
mkdir -p "$work/bin"
cat > "$work/bin/ses.exe" <<SES
#!/bin/sh
# Stand-in SES: writes the example report beside the input file, fails for
# "fail" until the file "fixed" exists, and takes long for "slow" until then.
here=\$(dirname "\$0")
case "\$1" in
  *fail*) [ -e "\$here/fixed" ] || { echo "SES failed on \$1"; exit 1; } ;;
  *slow*) [ -e "\$here/fixed" ] || { sleep 120 & wait; } ;;
esac
sleep 0.3
cp "$EXAMPLE" "\${1%.*}.OUT"
SES
chmod 755 "$work/bin/ses.exe"
files=""
for name in case1 case2 case3 fail case4 slow; do
  : > "$work/$name.INP"
  files+="${files:+, }'$work/$name.INP'"
done
# An earlier run's store of the failing file: the study must not use it.
echo "an earlier store" > "$work/fail.h5"
record="{'file_type': 'input_file', 'ses_output_str': [$files], 'output': ['Excel', 'Average'], "
record+="'path_exe': '$work/bin/ses.exe', 'visio_template': '', 'simtime': -1}"
printf '%s\n' "$record" > "$work/record.qvs"

start=$(date +%s.%N)
timeout 60 "$QV" --settings-file "$work/record.qvs" --submit slurm > "$work/submit.out" 2>&1
submit_status=$?
cat "$work/submit.out"
check "the submission succeeds" test "$submit_status" -eq 0
line=$(grep '^Submitted job arrays' "$work/submit.out")
arrays=$(sed -n 's/^Submitted job arrays \([0-9]*\), \([0-9]*\) (6 tasks) and finishing job \([0-9]*\)\.$/\1 \2 \3/p' <<< "$line")
read -r array_a array_b finish_id <<< "$arrays"
job_folder=$(sed -n 's/^Job folder: //p' "$work/submit.out")
check "six tasks in two arrays (MaxArraySize 4) and a finishing job" test -n "$array_a" -a -n "$array_b" -a -n "$finish_id"
check "the job folder sits in the study folder" test -d "$job_folder" -a "$(dirname "$job_folder")" = "$work"

# Task 5 (slow) is array b's index 1: cancel it once it has begun its file.
for _ in $(seq 300); do
  [ -e "$job_folder/status/task-5.json" ] && break
  sleep 0.1
done
scancel "${array_b}_1"
check "every job ends within 90 s" cluster_wait_idle 90
end=$(date +%s.%N)
echo "submit to end of the finishing job: $(echo "$end - $start" | bc) s"

check "task 3 (the failing SES run) failed with status 1" test "$(job_state "${array_a}_3")" = "FAILED 1:0"
check "task 5 was cancelled" test "$(job_state "${array_b}_1" | cut -d' ' -f1)" = CANCELLED
check "the finishing job failed" test "$(job_state "$finish_id")" = "FAILED 1:0"
finish_log="$job_folder/logs/finish-$finish_id.log"
cat "$finish_log"
check "the finishing log names the failed task" grep -q "Task 3 (fail.INP) failed at SES run" "$finish_log"
check "the finishing log names the cancelled task" grep -q "Task 5 (slow.INP) did not finish" "$finish_log"
check "the stale store is not averaged" test -s "$work/Mean of case1 and 3 others.xlsx"
check "no average over the stale store" test ! -e "$work/Mean of case1 and 4 others.xlsx"
for name in case1 case2 case3 case4; do
  check "$name: report, workbook and store" test -s "$work/$name.OUT" -a -s "$work/$name.xlsx" -a -s "$work/$name.h5"
done
check "the failed task's log says why" grep -q "SES simulation failed" "$job_folder/logs/task-${array_a}_3.log"

"$QV" --status "$job_folder" > "$work/status.out" 2>&1
cat "$work/status.out"
check "the status table shows the failed task" grep -q '^3  *FAILED  *fail.INP  *SES run' "$work/status.out"
check "the status table shows the cancelled task" grep -q '^5  *CANCELLED  *slow.INP' "$work/status.out"

touch "$work/bin/fixed"
timeout 60 "$QV" --rerun-failed "$job_folder" > "$work/rerun.out" 2>&1
check "the rerun is submitted" test $? -eq 0
cat "$work/rerun.out"
check "the rerun counts the two tasks it submitted" grep -q '(2 tasks: 3, 5) and finishing job' "$work/rerun.out"
rerun_finish=$(sed -n 's/.* and finishing job \([0-9]*\)\.$/\1/p' "$work/rerun.out")
check "the rerun ends within 60 s" cluster_wait_idle 60
check "the rerun's finishing job completed" test "$(job_state "$rerun_finish")" = "COMPLETED 0:0"
check "the average now holds all six runs" test -s "$work/Mean of case1 and 5 others.xlsx"
check "the record is stored with absolute paths" grep -q "'$work/case1.INP'" "$job_folder/record.qvs"

if [ "$failures" -ne 0 ]; then
  echo "--- slurmctld log"; tail -n 30 "$CLUSTER_DIR/log/slurmctld.log"
fi
[ -n "${KEEP_CLUSTER:-}" ] || cluster_stop
exit $((failures > 0))
