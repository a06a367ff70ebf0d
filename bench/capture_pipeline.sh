#!/usr/bin/env bash
# Whole-pipeline figures of a capture run on a private 1920x1080 display:
# 1080p60 full motion (frames encoded per second, CPU per frame, peak RSS),
# then a static screen for 10 s (CPU seconds).
#   bench/capture_pipeline.sh [tree]        default tree: build/bench
set -euo pipefail
cd "$(dirname "$0")/.."
tree=${1:-build/bench}
# Built as scripts/build.sh builds the product.
cmake -S . -B "$tree" -G Ninja -DSKY_BENCH=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$tree" --target capture_pipeline_bench SkylanternCapture skylantern-painter >/dev/null
export SKY_SCREEN=1920x1080x24
scripts/with-session.sh "$tree/bench/capture_pipeline_bench" motion 10 1920 1080 60 8000000
scripts/with-session.sh "$tree/bench/capture_pipeline_bench" static 10 1920 1080 60 8000000
