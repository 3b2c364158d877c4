#!/bin/sh
# Whole-process figures of a build, paired in one sitting:
#   - store-only CPU against grep -c and peak memory against its bound, on the
#     reports given;
#   - Excel + store CPU against a second build (the one before a change), and
#     against the bare-writer yardstick (qv_bench_cli_yardstick);
#   - a pool worker's peak memory over 1, 6 and 20 files of the first report.
# Usage: perf_figures.sh PROGRAM BASELINE_PROGRAM YARDSTICK REPORT...
# A dense report for the list: bench/reader/make_dense_report.py SOURCE OUT [COPIES].
# Set RUNS to change the number of paired runs (default 9).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
prog=$1 base=$2 yard=$3
shift 3
runs=${RUNS:-9}
echo "== store only, against grep"
/usr/bin/python3 "$here/whole_run_bench.py" "$prog" "$@" --runs "$runs"
echo "== Excel + store, this build against the baseline build"
/usr/bin/python3 "$here/whole_run_bench.py" "$prog" "$@" --runs "$runs" --outputs Excel,H5_file --against "$base"
echo "== Excel + store, this build against the yardstick"
/usr/bin/python3 "$here/whole_run_bench.py" "$prog" "$@" --runs "$runs" --outputs Excel,H5_file --against "$yard" --plain
echo "== a pool worker's peak memory"
/usr/bin/python3 "$here/pool/worker_memory_bench.py" "$prog" "$1" --runs 3
