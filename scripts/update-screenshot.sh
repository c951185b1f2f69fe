#!/usr/bin/env bash
# Renews docs/window.png and docs/window@2x.png, the pictures of the window at the top of the
# README: builds the window's tests and lets the screenshot test draw the window in a busy state
# (a picture, sound meters, a set-top box watching) on Qt's offscreen platform, at scale 1 and at
# QT_SCALE_FACTOR=2. The test pairs nothing over the network: its set-top box is a viewer on
# loopback.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build-asan}
[[ -d $build_dir ]] || { echo "update-screenshot: build first (bash scripts/test.sh), or name a build folder" >&2; exit 1; }
cmake --build "$build_dir" --target ui_tests
mkdir -p docs
for scale in 1 2; do
    QUILLON_SCREENSHOT_DIR=$PWD/docs QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=$scale ASAN_OPTIONS=detect_leaks=0 \
        "$build_dir/tests/ui/ui_tests" --gtest_filter='ScreenshotTest.*'
done
echo "docs/window.png and docs/window@2x.png renewed"
