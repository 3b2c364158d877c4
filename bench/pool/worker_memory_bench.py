#!/usr/bin/python3
"""Peak memory of a pool worker against the number of files it has handled.

Usage: worker_memory_bench.py PROGRAM REPORT [--counts 1,6,20] [--outputs H5_file] [--runs 3]

For each count N, N copies of REPORT and one empty report go to one headless
run with one worker (`'workers': 1`), so a single worker process takes every
file in turn (the empty report, last, fails at once; it is there so that a
count of 1 also runs in the pool, which a one-file run does not use). The
figure is the peak resident memory of the largest process of the run, as the
operating system accounts it when the run ends (the worker: the controller
reads no report). The run's exit status is 1 for the empty report. Prints the median over the runs for each count and its ratio
to the first count's.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile


def run_once(argv):
    """Runs argv to its end; returns (peak RSS in MiB, cpu seconds, exit status).
    The run starts under /usr/bin/time: a process begins as a copy of the one
    that forked it, and the system counts that copy in its peak."""
    with tempfile.NamedTemporaryFile("r") as peak:
        with open(os.devnull, "wb") as null:
            proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak.name] + argv, stdout=null, stderr=null,
                                    start_new_session=True)
            _, status, usage = os.wait4(proc.pid, 0)
        kib = peak.read().split()
    return (int(kib[-1]) / 1024.0 if kib else float("nan"), usage.ru_utime + usage.ru_stime,
            os.waitstatus_to_exitcode(status))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("program")
    ap.add_argument("report")
    ap.add_argument("--counts", default="1,6,20")
    ap.add_argument("--outputs", default="H5_file")
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    program = os.path.abspath(args.program)
    counts = [int(c) for c in args.counts.split(",")]
    items = ", ".join(f"'{o}'" for o in args.outputs.split(","))
    print(f"load {os.getloadavg()[0]:.2f}; one worker; outputs [{items}]; median of {args.runs} runs")
    first = None
    with tempfile.TemporaryDirectory(prefix="qv-worker-memory-") as scratch:
        stem, ext = os.path.splitext(os.path.basename(args.report))
        for n in counts:
            files = []
            for k in range(n):
                path = os.path.join(scratch, f"{stem}-{k + 1:02d}{ext}")
                if not os.path.exists(path):
                    shutil.copy2(args.report, path)
                files.append(path)
            empty = os.path.join(scratch, f"empty{ext}")
            open(empty, "wb").close()
            listed = ", ".join(f"'{f}'" for f in files + [empty])
            record = (f"{{'file_type': 'output_file', 'ses_output_str': [{listed}], 'output': [{items}], "
                      f"'path_exe': '', 'visio_template': '', 'simtime': -1, 'workers': 1}}")
            peaks, cpus = [], []
            for _ in range(args.runs):
                peak, cpu, rc = run_once([program, "--console", "--settings", record])
                if rc not in (0, 1):
                    print(f"{n} files: the program ended with status {rc}", file=sys.stderr)
                peaks.append(peak)
                cpus.append(cpu)
            peak = statistics.median(peaks)
            first = first or peak
            print(f"{n:3d} files: peak {peak:6.1f} MiB ({peak / first:.2f}x the first count), "
                  f"cpu {statistics.median(cpus):.2f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
