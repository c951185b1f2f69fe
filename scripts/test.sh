#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, starts the test services and runs every test.
# Exits with ctest's status.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
source scripts/lib/test_session.sh

build_dir=build-asan
quillon_build "$build_dir" -DQUILLON_SANITIZE=ON -DQUILLON_BENCH=ON
quillon_start_test_services "$build_dir"

export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/sanitizers/lsan.supp

status=0
quillon_run_ctest "$build_dir" --timeout 600 || status=$?
exit "$status"
