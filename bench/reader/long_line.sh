#!/bin/sh
# Reading a report that is one enormous line: a generated 256 MiB line of
# text and a zero-filled 2 GiB file (sparse). The reader refuses a line longer
# than 1 MiB as soon as it has read that far, so both should end within a
# fraction of a second and a few MB, whatever the size.
# Usage: long_line.sh PROGRAM [RUNS]   (prints wall seconds and peak memory per run)
set -eu
prog=$1 runs=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 268435456 /dev/zero | tr '\0' 'x' > "$work/line.OUT"
: > "$work/zeros.OUT"
truncate -s 2G "$work/zeros.OUT"
for report in line zeros; do
    settings="{'file_type': 'output_file', 'ses_output_str': ['$work/$report.OUT'], 'output': ['H5_file'], 'path_exe': '', 'visio_template': '', 'simtime': -1}"
    i=0
    while [ "$i" -lt "$runs" ]; do
        /usr/bin/time -f "$report.OUT: %e s wall, %M KB peak" "$prog" --settings "$settings" > /dev/null 2> "$work/time.txt" || true
        tail -n 1 "$work/time.txt"
        i=$((i + 1))
    done
done
