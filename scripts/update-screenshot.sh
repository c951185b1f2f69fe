#!/usr/bin/env bash
# Renews docs/window.png, the picture of the window at the top of the README: builds the window's
# tests and lets the screenshot test draw the window in a busy state on Qt's offscreen platform.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build-asan}
[[ -d $build_dir ]] || { echo "update-screenshot: build first (bash scripts/test.sh), or name a build folder" >&2; exit 1; }
cmake --build "$build_dir" --target ui_tests
mkdir -p docs
QUILLON_SCREENSHOT_DIR=$PWD/docs QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 \
    "$build_dir/tests/ui/ui_tests" --gtest_filter='ScreenshotTest.*'
echo "docs/window.png renewed"
