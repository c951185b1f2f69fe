# shellcheck shell=bash
# Shared by test.sh and tsan.sh (source it, do not run it): builds the tests,
# starts the test services for the lifetime of the calling script and runs
# ctest among them.

quillon_scripts_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
quillon_test_state=

# quillon_build <build dir> [cmake options...]: a clang build of everything
# with the tests, optimised a little (sanitizers are slow) and with symbols.
quillon_build() {
    local build_dir=$1
    shift
    local launcher=()
    if command -v ccache >/dev/null; then
        # Paths relative to the checkout, so other checkouts share the cache.
        export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(cd .. && pwd)}
        launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
    cmake -S . -B "$build_dir" -G Ninja "${launcher[@]}" \
        -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-g -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQUILLON_TESTS=ON "$@"
    cmake --build "$build_dir"
}

# Starts the services into a fresh state directory and exports their
# environment. They are stopped, quietly, whenever the calling script exits:
# after the tests, on a failure, or on Ctrl-C. The optional build directory
# holds the test run's own services (the ScreenCast portal backend).
quillon_start_test_services() {
    if [[ -n ${1:-} ]]; then
        QUILLON_TEST_BUILD_DIR=$(cd "$1" && pwd)
        export QUILLON_TEST_BUILD_DIR
    fi
    if [[ $EUID -eq 0 ]]; then
        # Two runs at once would delete each other's network namespace.
        local lock_dir=/run/lock
        [[ -d $lock_dir ]] || lock_dir=/tmp
        exec 9>>"$lock_dir/${QUILLON_TEST_NETNS_NAME:-quillon-test}.lock"
        if ! flock -n 9; then
            echo "Waiting for another Quillon test run to finish..."
            flock 9
        fi
    fi
    quillon_test_state=$(mktemp -d "${TMPDIR:-/tmp}/quillon-test.XXXXXX")
    trap quillon_stop_test_services EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    # The services must not hold the lock once this script is gone.
    bash "$quillon_scripts_dir/test-services.sh" start "$quillon_test_state" 9>&-
    # shellcheck source=/dev/null
    source "$quillon_test_state/env"
}

quillon_stop_test_services() {
    [[ -n $quillon_test_state ]] || return 0
    bash "$quillon_scripts_dir/test-services.sh" stop "$quillon_test_state" >/dev/null 2>&1 || true
    rm -rf "$quillon_test_state"
    quillon_test_state=
}

# quillon_run_ctest <build dir> [ctest arguments...]: runs ctest inside the
# test network namespace (when there is one) and returns ctest's status. The
# "N% tests passed" summary is moved to the very end of the output, after
# ctest's timing and failure list, so it is the run's closing line.
quillon_run_ctest() {
    local build_dir=$1
    shift
    local in_ns=()
    if [[ -n ${QUILLON_TEST_NETNS:-} ]]; then
        in_ns=(ip netns exec "$QUILLON_TEST_NETNS")
    fi
    local status=0
    "${in_ns[@]}" ctest --test-dir "$build_dir" --output-on-failure --no-tests=error \
        -j "$(nproc)" "$@" 9>&- 2>&1 |
        awk '
            /^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+/ { summary = $0; skip_blank = 1; next }
            skip_blank && /^$/ { skip_blank = 0; next }
            { skip_blank = 0; last = $0; print; fflush() }
            END { if (summary != "") { if (last != "") print ""; print summary } }
        ' || status=$?
    return "$status"
}
