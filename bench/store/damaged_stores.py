#!/usr/bin/env python3
"""Reads many damaged copies of a real run's result store in warm processes and
counts crashes.

The program writes the store of REPORT; the script makes COPIES damaged copies
of it (a fifth with 1-16 random bytes changed anywhere, two fifths with one byte
changed among the last 400, where the file's structure lies, and the rest in
equal parts of 1-16 changed bytes and cuts at random lengths) and gives them to
the program in batches, each batch after three good copies, with
MALLOC_PERTURB_=165 so that memory handed out and given back holds junk as in a
process that has served other work:

- one pool run per batch writes a results workbook of every copy (several
  copies per worker process) and a summary of all of them (every store of the
  batch read by one process);
- with --fuzz-binary (the store fuzz target, built with AddressSanitizer), every
  copy is also read in one process by that binary.

A crash is a process ended by a signal, an exit status above 127, a
sanitizer's report, or a worker the pool saw die. Every workbook written is
checked with Python's own XML parser. Prints the counts; exits 1 on any crash
or invalid workbook.

  damaged_stores.py PROGRAM REPORT [--copies N] [--batch N] [--seed N] [--fuzz-binary FILE [--fuzz-only]]
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import zipfile
import xml.dom.minidom

CRASH_MARKS = ("AddressSanitizer", "runtime error:", "Segmentation fault", "core dumped", "signal 11", "signal 6",
               "SIGSEGV", "SIGABRT", "exited with 139", "exit status 139", "killed by signal")


def damaged_copies(good, count, rng):
    """(description, bytes) of `count` damaged copies of `good`."""
    out = []
    for i in range(count):
        b = bytearray(good)
        kind = i % 5
        if kind in (0, 3):
            n = rng.randint(1, 16)
            spots = [rng.randrange(len(b)) for _ in range(n)]
            for at in spots:
                b[at] ^= rng.randint(1, 255)
            out.append((f"{n} bytes changed", bytes(b)))
        elif kind in (1, 2):
            at = len(b) - 1 - rng.randrange(min(400, len(b)))
            b[at] ^= rng.randint(1, 255)
            out.append((f"byte {at} changed", bytes(b)))
        elif i % 10 == 4:
            n = rng.randint(1, 16)
            for _ in range(n):
                b[rng.randrange(len(b))] ^= rng.randint(1, 255)
            out.append((f"{n} bytes changed", bytes(b)))
        else:
            at = rng.randrange(len(b))
            out.append((f"cut at {at}", bytes(b[:at])))
    return out


def valid_workbook(path):
    try:
        with zipfile.ZipFile(path) as z:
            for name in z.namelist():
                if name.endswith((".xml", ".rels")):
                    xml.dom.minidom.parseString(z.read(name))
        return True
    except Exception:
        return False


def crashed(proc):
    text = proc.stdout + proc.stderr
    return proc.returncode < 0 or proc.returncode > 127 or any(m in text for m in CRASH_MARKS)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("program")
    ap.add_argument("report")
    ap.add_argument("--copies", type=int, default=1000)
    ap.add_argument("--batch", type=int, default=50)
    ap.add_argument("--seed", type=int, default=26)
    ap.add_argument("--workers", type=int, default=2)
    ap.add_argument("--fuzz-binary")
    ap.add_argument("--fuzz-only", action="store_true", help="read the copies with --fuzz-binary alone")
    ap.add_argument("--verbose", action="store_true", help="print the last lines of each run")
    args = ap.parse_args()
    rng = random.Random(args.seed)
    env = dict(os.environ, MALLOC_PERTURB_="165")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)

    work = tempfile.mkdtemp(prefix="qv-damaged-stores-")
    try:
        report = os.path.join(work, "run.OUT")
        shutil.copyfile(args.report, report)
        rec = ("{'file_type': 'output_file', 'ses_output_str': ['%s'], 'output': ['H5_file'], 'path_exe': '', "
               "'visio_template': '', 'simtime': -1}" % report)
        subprocess.run([args.program, "--settings", rec], capture_output=True, check=True, timeout=600)
        good = open(os.path.join(work, "run.h5"), "rb").read()
        copies = damaged_copies(good, args.copies, rng)

        counts = dict(runs=0, crashed_runs=0, workbooks=0, invalid_workbooks=0, summary_runs=0, summaries=0,
                      fuzz_crashes=0)
        crash_lines = []
        for start in range(0, 0 if args.fuzz_only else len(copies), args.batch):
            folder = os.path.join(work, f"batch{start:05d}")
            os.mkdir(folder)
            files = []
            for k in range(3):
                files.append(os.path.join(folder, f"good{k}.h5"))
                open(files[-1], "wb").write(good)
            for j, (_, data) in enumerate(copies[start:start + args.batch]):
                files.append(os.path.join(folder, f"copy{start + j:05d}.h5"))
                open(files[-1], "wb").write(data)
            rec = ("{'file_type': 'H5_file', 'ses_output_str': [%s], 'output': ['Excel', 'Summary'], "
                   "'path_exe': '', 'visio_template': '', 'simtime': -1, 'workers': %d, "
                   "'segments_2_lookup': [1, 2, 3, 101], 'lookup_fire_data': True}"
                   % (", ".join(f"'{f}'" for f in files), args.workers))
            proc = subprocess.run([args.program, "--settings", rec], capture_output=True, text=True,
                                  errors="replace", env=env, timeout=1800)
            counts["runs"] += 1
            if "Creating summary output" in proc.stdout + proc.stderr:
                counts["summary_runs"] += 1
            if args.verbose:
                print("\n".join((proc.stdout + proc.stderr).splitlines()[-12:]))
            if crashed(proc):
                counts["crashed_runs"] += 1
                crash_lines.append(f"{folder}: exit {proc.returncode}: " + (proc.stderr or proc.stdout)[-400:])
            for name in sorted(os.listdir(folder)):
                path = os.path.join(folder, name)
                if name.endswith(".xlsx"):
                    if "ummary" in name:
                        counts["summaries"] += 1
                    else:
                        counts["workbooks"] += 1
                    if not valid_workbook(path):
                        counts["invalid_workbooks"] += 1
                        crash_lines.append(f"{path}: invalid XML")
            shutil.rmtree(folder)

        if args.fuzz_binary:
            corpus = os.path.join(work, "corpus")
            os.mkdir(corpus)
            for i, (_, data) in enumerate(copies):
                open(os.path.join(corpus, f"copy{i:05d}"), "wb").write(data)
            proc = subprocess.run([args.fuzz_binary, "-runs=0", corpus], capture_output=True, text=True,
                                  errors="replace", timeout=3600)
            done = [l for l in proc.stderr.splitlines() if l.startswith("Done ")]
            crash_lines.append("fuzz binary: " + (done[-1] if done else "did not finish"))
            if proc.returncode != 0 or "ERROR:" in proc.stderr:
                counts["fuzz_crashes"] += 1
                crash_lines.append("fuzz binary: " + proc.stderr[-800:])

        print(f"{len(copies)} damaged copies of the store of {os.path.basename(args.report)} "
              f"({len(good)} bytes), MALLOC_PERTURB_=165, batches of {args.batch} after 3 good copies")
        for key, value in counts.items():
            print(f"  {key}: {value}")
        for line in crash_lines:
            print("  " + line.replace("\n", " | "))
        return 1 if counts["crashed_runs"] or counts["invalid_workbooks"] or counts["fuzz_crashes"] else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
