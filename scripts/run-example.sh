#!/usr/bin/env bash
# Installs what is missing, builds the program and runs it headless on the bundled
# example report, writing the results into out/example/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target quenvale

out="out/example"
mkdir -p "$out"
cp examples/demo.OUT "$out/"
outputs="'Excel', 'H5_file', 'Route', 'Charts'"
template=""
if [ -f examples/demo-template.vsdx ]; then
  cp examples/demo-template.vsdx "$out/"
  template="$out/demo-template.vsdx"
  outputs="$outputs, 'Visio', 'visio_2_pdf'"
fi
./build/quenvale --console --settings "{'file_type': 'output_file', 'ses_output_str': ['$out/demo.OUT'], 'output': [$outputs], 'path_exe': '', 'visio_template': '$template', 'simtime': -1}"
echo
echo "Results written to $(cd "$out" && pwd):"
ls -1 "$out"
