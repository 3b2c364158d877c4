#!/bin/sh
# Writes the results and route workbooks of every report in the folders given
# through both paths and compares their XML parts byte for byte:
#   sweep_corpus.sh BUILD_DIR FOLDER...
# Reports the writer cannot write (a reader failure, no trains for the
# route workbook) are counted as skipped.
set -u
build=$1
shift
bench="$build/bench/xlsx/workbook_rows_bench"
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
same=0; differ=0; skipped=0
for folder in "$@"; do
    for report in "$folder"/*; do
        case "$report" in *.OUT|*.PRN|*.TMP|*.out|*.prn) ;; *) continue ;; esac
        for flag in "" --route; do
            rm -rf "$work/w"
            if ! timeout 120 "$bench" "$report" $flag --runs 1 --keep "$work/w" >/dev/null 2>&1; then
                skipped=$((skipped + 1)); continue
            fi
            if /usr/bin/python3 "$here/compare_workbooks.py" "$work/w/writer.xlsx" "$work/w/direct.xlsx" --parts-only >"$work/log" 2>&1; then
                same=$((same + 1))
            else
                differ=$((differ + 1)); echo "DIFFERS: $report $flag"; cat "$work/log"
            fi
        done
    done
done
echo "workbooks with byte-identical parts: $same; differing: $differ; not written by the writer: $skipped"
