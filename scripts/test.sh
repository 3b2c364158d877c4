#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors, runs the
# whole test suite, checks the Debian package, then runs the unit tests under
# AddressSanitizer and UBSan and each fuzz target for a minute. One stage a line;
# the first that fails ends the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WERROR=ON
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 600
bash scripts/check-package.sh
bash scripts/check-sanitizers.sh
bash scripts/check-fuzz.sh
