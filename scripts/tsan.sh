#!/usr/bin/env bash
# Builds with ThreadSanitizer and runs the tests of the concurrent components
# (the ctest label "concurrent") among the test services.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
source scripts/lib/test_session.sh

build_dir=build-tsan
quillon_build "$build_dir" -DQUILLON_TSAN=ON -DQUILLON_BENCH=OFF
quillon_start_test_services "$build_dir"

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/sanitizers/tsan.supp"

status=0
quillon_run_ctest "$build_dir" --timeout 900 -L concurrent || status=$?
exit "$status"
