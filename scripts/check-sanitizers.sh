#!/usr/bin/env bash
# Builds the libraries, the unit tests and the fuzz targets with clang under
# AddressSanitizer and UBSan (one tree, build-sanitize/; no windows, no
# benchmarks) and runs the tests there. Any report of either sanitizer fails
# the test that shows it. scripts/check-fuzz.sh runs the fuzz targets of this tree.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${QV_SANITIZE_BUILD:-build-sanitize}"
JOBS="$(nproc)"

# Optimised a little for speed, with line tables for the sanitizers' stack traces;
# assertions stay on.
cmake -S . -B "$BUILD" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
  -DQV_FUZZ=ON -DQV_BUILD_GUI=OFF -DQV_BUILD_BENCH=OFF -DQV_BUILD_TESTS=ON -DQV_SYSTEM_TESTS=OFF
cmake --build "$BUILD" -j "$JOBS"

export ASAN_OPTIONS="detect_leaks=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan-suppressions.txt"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The whole-binary runs repeat the runs of one test each.
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" --timeout 900 -E '_whole$'
