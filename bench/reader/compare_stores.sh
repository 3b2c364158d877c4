#!/bin/sh
# Runs two builds of the program over every report in a folder (and its
# subfolders), writing the result store of each, and compares the stores byte
# for byte. Usage: compare_stores.sh OLD_PROGRAM NEW_PROGRAM REPORT_FOLDER
# Both runs read the same copy of the report (same path, same modification
# time) under a stopped clock (faketime, when installed), as the store records
# the report's path and the library stamps its objects with the time.
# Prints one line per report; exits non-zero when any pair differs.
set -u
old=$1 new=$2 dir=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Runs a command under the stopped clock when faketime is there.
at_fixed_time() {
    if command -v faketime > /dev/null; then
        FAKETIME_DONT_FAKE_MONOTONIC=1 faketime -f "2024-01-01 00:00:00" "$@"
    else
        "$@"
    fi
}
mkdir -p "$work/run" "$work/old" "$work/new"
find "$dir" -type f \( -name '*.OUT' -o -name '*.PRN' -o -name '*.TMP' \) | sort > "$work/reports"
while read -r report; do
    name=$(basename "$report")
    store=${name%.*}.h5
    cp -p "$report" "$work/run/$name"
    for side in old new; do
        prog=$old
        [ "$side" = new ] && prog=$new
        settings="{'file_type': 'output_file', 'ses_output_str': ['$work/run/$name'], 'output': ['H5_file'], 'path_exe': '', 'visio_template': '', 'simtime': -1}"
        at_fixed_time timeout 300 "$prog" --settings "$settings" > "$work/$side/log" 2>&1
        echo $? > "$work/$side/rc"
        rm -f "$work/$side/store"
        [ -e "$work/run/$store" ] && mv "$work/run/$store" "$work/$side/store"
    done
    if ! cmp -s "$work/old/rc" "$work/new/rc"; then
        echo "DIFFERENT exit status: $name"; touch "$work/failed"
    elif [ -e "$work/old/store" ] || [ -e "$work/new/store" ]; then
        if cmp -s "$work/old/store" "$work/new/store"; then echo "same store: $name"
        else echo "DIFFERENT store: $name"; touch "$work/failed"; fi
    else
        echo "no store either side: $name"
    fi
    rm -f "$work/run/$name"
done < "$work/reports"
[ ! -e "$work/failed" ]
