#!/usr/bin/env python3
"""Writes a report with many table rows per megabyte for the reader benchmarks.

Usage: make_dense_report.py SOURCE_REPORT OUTPUT [COPIES]

The simulation prints of SOURCE_REPORT (from its first time line on) are written
COPIES times (default 4) after its input echo, each copy's times moved on by a
whole multiple of the run's last printed time plus one print interval, so every
print keeps a time of its own. A source with summary blocks would repeat them:
choose one whose prints are segment, train and pressure lines.
"""
import re
import sys

TIME = re.compile(rb"^TIME(\s+)(\d+\.\d{2})(.+SECONDS.+TRAIN.*)$", re.S)


def main() -> int:
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    src, out = sys.argv[1], sys.argv[2]
    copies = int(sys.argv[3]) if len(sys.argv) > 3 else 4
    lines = open(src, "rb").read().splitlines(keepends=True)
    starts = [i for i, l in enumerate(lines) if TIME.match(l)]
    if len(starts) < 3:
        print("the source holds fewer than three time lines")
        return 1
    head, body = lines[: starts[1]], lines[starts[1]:]
    times = [float(TIME.match(lines[i]).group(2)) for i in starts]
    shift = times[-1] + (times[-1] - times[-2])
    with open(out, "wb") as f:
        f.writelines(head)
        for k in range(copies):
            for l in body:
                m = TIME.match(l)
                if m and k:
                    width = len(m.group(1)) + len(m.group(2))
                    l = b"TIME" + b"%*.2f" % (width, float(m.group(2)) + k * shift) + m.group(3)
                f.write(l)
    return 0


if __name__ == "__main__":
    sys.exit(main())
