#!/usr/bin/env bash
# Builds with ThreadSanitizer and runs the tests of the concurrent components
# (the ctest label "concurrent") among the test services.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build_dir=build-tsan
cmake -S . -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-g -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DQUILLON_TSAN=ON -DQUILLON_TESTS=ON -DQUILLON_BENCH=OFF
cmake --build "$build_dir"

source scripts/lib/test_session.sh
quillon_start_test_services

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/sanitizers/tsan.supp"

status=0
quillon_run_ctest "$build_dir" --timeout 900 -L concurrent || status=$?
exit "$status"
