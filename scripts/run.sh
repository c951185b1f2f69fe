#!/usr/bin/env bash
# Installs what is missing, builds Quillon (Release) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DQUILLON_TESTS=OFF -DQUILLON_BENCH=OFF -DQUILLON_APP=ON
cmake --build build

if [[ -z ${DISPLAY:-} ]]; then
    cat >&2 <<'MSG'
Quillon is built, but there is no X display to open its window on (DISPLAY is not set).
Run this from a terminal in your desktop session, or start build/app/quillon from there.
MSG
    exit 1
fi
exec build/app/quillon "$@"
