#!/bin/sh
# Runs a build of the program over every report in a folder (and its
# subfolders) with every per-file output (store, results, route and chart
# workbooks, diagram), then the three analyses over the stores it wrote, all
# under a stopped clock (faketime), and keeps every file written together with
# the status lines and exit statuses. Two such folders, from two builds,
# compare byte for byte: the files carry the stopped clock's time.
#
# Usage: compare_outputs.sh PROGRAM REPORT_FOLDER TEMPLATE OUT_FOLDER
#        compare_outputs.sh --diff OUT_FOLDER_A OUT_FOLDER_B
set -u
if [ "$1" = "--diff" ]; then
    if diff -r "$2" "$3" > /dev/null; then
        echo "identical: $(find "$2" -type f | wc -l) files"
        exit 0
    fi
    diff -rq "$2" "$3"
    exit 1
fi
prog=$(readlink -f "$1") dir=$2 template=$(readlink -f "$3") out=$4
mkdir -p "$out"
out=$(readlink -f "$out")
# A fixed working folder: the stores and some workbooks record the report's path.
work=${TMPDIR:-/tmp}/quenvale-compare-outputs
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
at_fixed_time() {
    FAKETIME_DONT_FAKE_MONOTONIC=1 faketime -f "2024-01-01 00:00:00" "$@"
}
# Runs one record; its status lines (without the log's time stamps) and exit
# status go to OUT/NAME.log.
run_record() {
    log=$out/$1.log
    at_fixed_time timeout 600 "$prog" --console --settings "$2" > "$log" 2> "$work/stderr"
    echo "exit $?" >> "$log"
    # The diagnostic log carries the real time of day: keep its messages only.
    sed -E 's/^ [0-9-]+ [0-9:,.]+ - +//' "$work/stderr" | grep -v -E 'pid|[0-9]+ ms|seconds' >> "$log"
}
find "$dir" -type f \( -name '*.OUT' -o -name '*.PRN' -o -name '*.TMP' \) | sort > "$work/reports"
while read -r report; do
    name=$(basename "$report")
    stem=${name%.*}
    mkdir -p "$work/run"
    cp -p "$report" "$work/run/$name"
    run_record "$stem" "{'file_type': 'output_file', 'ses_output_str': ['$work/run/$name'], 'output': ['Excel', 'H5_file', 'Route', 'Charts', 'Visio'], 'path_exe': '', 'visio_template': '$template', 'simtime': -1, 'segments_2_lookup': [1, 2, 3]}"
    rm -f "$work/run/$name"
    for f in "$work/run"/*; do
        [ -e "$f" ] || continue
        case "$f" in
            *.h5) mkdir -p "$work/stores"; mv "$f" "$work/stores/" ;;
            *) mv "$f" "$out/" ;;
        esac
    done
done < "$work/reports"
# The analyses over the stores of one network (the first four whose names
# start with "normal"; the corpus is in IP units throughout).
set -- $(ls "$work/stores" | grep '^normal' | head -4)
list=""
for s in "$@"; do list="$list '$work/stores/$s',"; done
if [ $# -ge 2 ]; then
run_record analyses "{'file_type': 'H5_file', 'ses_output_str': [$list], 'output': ['Summary', 'Average'], 'path_exe': '', 'visio_template': '', 'simtime': -1, 'segments_2_lookup': [1, 2, 3], 'lookup_fire_data': True}"
run_record compare "{'file_type': 'H5_file', 'ses_output_str': ['$work/stores/$1', '$work/stores/$2'], 'output': ['Compare'], 'path_exe': '', 'visio_template': '', 'simtime': -1}"
fi
for f in "$work/stores"/*; do
    case "$f" in *.h5) ;; *) mv "$f" "$out/" ;; esac
done
find "$work" -maxdepth 1 -name '*.xlsx' -exec mv {} "$out/" \;
mv "$work/stores"/*.h5 "$out/" 2> /dev/null
true
echo "$(find "$out" -type f | wc -l) files in $out"
