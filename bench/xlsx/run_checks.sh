#!/bin/sh
# Figures and checks of the direct data rows, on each report given:
#   run_checks.sh BUILD_DIR [--runs N] REPORT...
# For the results and the route workbook of each report: the paired timings at
# 1 and 2 threads, the openpyxl comparison (and the XML parts byte for byte),
# and both workbooks converted to CSV (every sheet) by LibreOffice, which must
# succeed and give the same text for both.
set -eu
build=$1
shift
runs=9
if [ "${1:-}" = "--runs" ]; then runs=$2; shift 2; fi
bench="$build/bench/xlsx/workbook_rows_bench"
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# Converts $1 to CSV files (one per sheet) in folder $2, with a time limit, in
# a process group of its own that is ended by its id afterwards.
to_csv() {
    mkdir -p "$2"
    setsid timeout -k 5 180 soffice --headless --norestore "-env:UserInstallation=file://$work/profile" \
        --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1' \
        --outdir "$2" "$1" >"$2.log" 2>&1 &
    pid=$!
    status=0
    wait "$pid" || status=$?
    kill -KILL -- "-$pid" 2>/dev/null || true
    return "$status"
}

for report in "$@"; do
    for kind in results route; do
        flag=""
        [ "$kind" = route ] && flag="--route"
        echo "=== $(basename "$report"), $kind workbook"
        for threads in 1 2; do
            "$bench" "$report" $flag --runs "$runs" --threads "$threads" | sed -n '3,6p'
        done
        out="$work/$kind"
        rm -rf "$out"
        "$bench" "$report" $flag --runs 1 --keep "$out" >/dev/null
        /usr/bin/python3 "$here/compare_workbooks.py" "$out/writer.xlsx" "$out/direct.xlsx" --parts | sed 1d || true
        for f in writer direct; do
            # The same file name for both, as LibreOffice names the CSV files after it.
            mkdir -p "$out/$f"
            cp "$out/$f.xlsx" "$out/$f/book.xlsx"
            if to_csv "$out/$f/book.xlsx" "$out/csv-$f"; then
                echo "LibreOffice: $f.xlsx converted, $(ls "$out/csv-$f" | wc -l) sheets"
            else
                echo "LibreOffice: $f.xlsx NOT converted (see its log)"; cat "$out/csv-$f.log"
            fi
        done
        if diff -r "$out/csv-writer" "$out/csv-direct" >/dev/null; then
            echo "LibreOffice: the CSV of both workbooks is the same"
        else
            echo "LibreOffice: the CSV of the workbooks DIFFERS"
        fi
    done
done
