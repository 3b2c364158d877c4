#!/usr/bin/python3
"""Whole-process figures of the program as a user runs it, paired in one sitting.

Usage:
  whole_run_bench.py PROGRAM REPORT... [--outputs H5_file,Excel] [--runs 9]
                     [--against grep | --against OTHER_PROGRAM [--plain]]

Each report is copied into a scratch folder and the program runs on it headless
(`--console --settings {...}` with the given outputs), alternating with the
command it is held against: `grep` is `LC_ALL=C.UTF-8 grep -c -E
'^TIME|^ +[0-9]+ +-' REPORT`, any other value a second build of the program run
with the same record, or with `--plain` as `OTHER_PROGRAM REPORT` (the
bare-writer yardstick, qv_bench_cli_yardstick). Every run is one process (and its children) measured by
the operating system: CPU time (user + sys) and peak resident memory of the
largest process of the run (through /usr/bin/time). Printed per report: the medians of both sides, the
median of the pairwise CPU ratios, and, with the store in the outputs, the cells
it holds and the memory bound file size + 24 B per cell + 10 MB.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

GREP_PATTERN = "^TIME|^ +[0-9]+ +-"


def run_once(argv, env=None):
    """Runs argv to its end; returns (cpu seconds, peak RSS in MiB, exit status).
    The run starts under /usr/bin/time, whose small process forks it: a process
    begins as a copy of the one that forked it, and the system counts that copy
    in its peak. The CPU time of the small process is counted on both sides.
    Output goes to a file: grep stops at its first match when it writes to /dev/null."""
    with tempfile.TemporaryFile() as out, tempfile.NamedTemporaryFile("r") as peak:
        proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak.name] + argv, stdout=out, stderr=out,
                                env=env, start_new_session=True)
        _, status, usage = os.wait4(proc.pid, 0)
        kib = peak.read().split()
    return usage.ru_utime + usage.ru_stime, int(kib[-1]) / 1024.0 if kib else float("nan"), \
        os.waitstatus_to_exitcode(status)


def program_argv(program, report, outputs):
    items = ", ".join(f"'{o}'" for o in outputs)
    record = (f"{{'file_type': 'output_file', 'ses_output_str': ['{report}'], 'output': [{items}], "
              f"'path_exe': '', 'visio_template': '', 'simtime': -1}}")
    return [program, "--console", "--settings", record]


CELL_COUNTER = """
import sys, h5py
cells = 0
def visit(_, obj):
    global cells
    if isinstance(obj, h5py.Dataset) and obj.dtype.names:
        cells += obj.shape[0] * len(obj.dtype.names)
with h5py.File(sys.argv[1], "r") as f:
    f.visititems(visit)
print(cells)
"""


def stored_cells(store):
    """Cells (rows times fields) of every table in the store, counted by h5py in a
    process of its own: this one stays small, as every run it starts begins as a
    copy of it and the system counts that copy in the run's peak."""
    done = subprocess.run(["/usr/bin/python3", "-c", CELL_COUNTER, store], capture_output=True, text=True)
    return int(done.stdout) if done.returncode == 0 else None


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("program")
    ap.add_argument("reports", nargs="+")
    ap.add_argument("--outputs", default="H5_file")
    ap.add_argument("--runs", type=int, default=9)
    ap.add_argument("--against", default="grep")
    ap.add_argument("--plain", action="store_true", help="run the other program as OTHER_PROGRAM REPORT")
    args = ap.parse_args()
    outputs = args.outputs.split(",")
    grep_env = dict(os.environ, LC_ALL="C.UTF-8")
    load = os.getloadavg()[0]
    print(f"load {load:.2f}, {args.runs} paired runs after one warm-up; outputs {outputs}; against {args.against}")
    print(f"{'report':32} {'MiB':>6} {'cpu s':>7} {'other s':>8} {'ratio':>6} {'peak MiB':>9} {'other MiB':>9} "
          f"{'bound MiB':>9}")
    with tempfile.TemporaryDirectory(prefix="qv-whole-run-") as scratch:
        for report in args.reports:
            name = os.path.basename(report)
            copy = os.path.join(scratch, name)
            shutil.copy2(report, copy)
            ours = program_argv(os.path.abspath(args.program), copy, outputs)
            if args.against == "grep":
                other, other_env = ["grep", "-c", "-E", GREP_PATTERN, copy], grep_env
            elif args.plain:
                other, other_env = [os.path.abspath(args.against), copy], None
            else:
                other, other_env = program_argv(os.path.abspath(args.against), copy, outputs), None
            run_once(ours)
            run_once(other, other_env)
            mine, theirs, ratios = [], [], []
            for _ in range(args.runs):
                a = run_once(ours)
                b = run_once(other, other_env)
                if a[2] != 0:
                    print(f"{name}: the program ended with status {a[2]}", file=sys.stderr)
                mine.append(a)
                theirs.append(b)
                ratios.append(a[0] / b[0] if b[0] > 0 else float("nan"))
            size = os.path.getsize(copy)
            bound = ""
            store = os.path.splitext(copy)[0] + ".h5"
            if "H5_file" in outputs and os.path.exists(store):
                cells = stored_cells(store)
                if cells is not None:
                    bound = f"{(size + 24 * cells + 10e6) / 2**20:.1f}"
            med = lambda rows, i: statistics.median(r[i] for r in rows)
            print(f"{name:32} {size / 2**20:6.1f} {med(mine, 0):7.3f} {med(theirs, 0):8.3f} "
                  f"{statistics.median(ratios):6.2f} {med(mine, 1):9.1f} {med(theirs, 1):9.1f} {bound:>9}")
            for f in os.listdir(scratch):
                shutil.rmtree(os.path.join(scratch, f), ignore_errors=True)
                if os.path.exists(os.path.join(scratch, f)):
                    os.remove(os.path.join(scratch, f))
    return 0


if __name__ == "__main__":
    sys.exit(main())
