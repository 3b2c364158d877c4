#!/bin/sh
# A batch of 20 SES input files run by a stand-in SES that takes a moment and
# writes a real-size report (the one given), with 2 workers, Excel and the
# store: the whole program's time for a batch without restart files.
# Usage: batch_bench.sh PROGRAM REPORT [FOLDER]. Prints the program's exit status.
set -u
prog=$1 report=$(readlink -f "$2")
dir=${3:-${TMPDIR:-/tmp}/quenvale-batch-bench}
rm -rf "$dir"
mkdir -p "$dir"
cat > "$dir/ses.exe" <<SES
#!/bin/sh
sleep 0.2
cp "$report" "\${1%.*}.OUT"
SES
chmod 755 "$dir/ses.exe"
files=""
for n in $(seq -w 1 20); do
  printf 'Case %s\n17.       7         2029\n' "$n" > "$dir/case$n.inp"
  files="$files${files:+, }'$dir/case$n.inp'"
done
"$prog" --console --settings "{'file_type': 'input_file', 'ses_output_str': [$files], 'output': ['Excel', 'H5_file'], 'path_exe': '$dir/ses.exe', 'visio_template': '', 'simtime': -1, 'workers': 2}" > "$dir/out.txt" 2>&1
echo "exit $?"
