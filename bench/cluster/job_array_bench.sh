#!/usr/bin/env bash
# Time from --submit to the end of the finishing job on a single-node Slurm cluster
# started here, against the headless run of the same record on this machine.
# Usage: job_array_bench.sh QUENVALE REPORT [FILES...]   (default: 6 60; 3 runs each)
set -u
QV=$(realpath "$1")
REPORT=$(realpath "$2")
shift 2
COUNTS=("${@:-6 60}")
[ $# -eq 0 ] && COUNTS=(6 60)
RUNS=${RUNS:-3}
. "$(dirname "$0")/../../tests/cluster/slurm_cluster.sh"
missing=$(cluster_missing)
[ -z "$missing" ] || { echo "$missing is not installed; scripts/setup.sh installs Slurm and munge"; exit 1; }
cluster_start || exit 1

# Median of the numbers given as arguments.
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

# A folder of n copies of the report and its record; prints the record's path.
study() {
  local n=$1 dir="$CLUSTER_DIR/study-$1-$2" files=""
  mkdir -p "$dir"
  for i in $(seq -w 1 "$n"); do cp "$REPORT" "$dir/run$i.OUT"; files+="${files:+, }'$dir/run$i.OUT'"; done
  printf '%s\n' "{'file_type': 'output_file', 'ses_output_str': [$files], 'output': ['Excel', 'H5_file', 'Average'], 'path_exe': '', 'visio_template': '', 'simtime': -1}" > "$dir/record.qvs"
  echo "$dir/record.qvs"
}

for n in "${COUNTS[@]}"; do
  cluster_times=() local_times=()
  for r in $(seq "$RUNS"); do
    rec=$(study "$n" "c$r")
    t0=$(date +%s.%N)
    "$QV" --settings-file "$rec" --submit slurm > /dev/null 2>&1 || { echo "submission failed"; exit 1; }
    cluster_wait_idle 600 || { echo "jobs did not end"; exit 1; }
    cluster_times+=("$(echo "$(date +%s.%N) - $t0" | bc)")
    rec=$(study "$n" "l$r")
    t0=$(date +%s.%N)
    "$QV" --console --settings "$(cat "$rec")" > /dev/null 2>&1
    local_times+=("$(echo "$(date +%s.%N) - $t0" | bc)")
  done
  c=$(median "${cluster_times[@]}")
  l=$(median "${local_times[@]}")
  echo "$n files: cluster $c s (runs: ${cluster_times[*]}), headless $l s (runs: ${local_times[*]}), ratio $(echo "scale=2; $c / $l" | bc), cluster overhead per task $(echo "scale=3; ($c - $l) / $n" | bc) s"
done
