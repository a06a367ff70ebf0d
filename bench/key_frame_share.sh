#!/usr/bin/env bash
# Key frames among the frames of a 1080p60 full-motion capture on two cores,
# with the helper, its display and the painter pinned to cores 2 and 3: a host
# answering every notice with E, then one that also sends E at 120 Hz. An
# encoder that falls behind must coalesce, not refuse frames and force key
# frames; the share stays near the interval's own (one in 180 frames).
#   bench/key_frame_share.sh [tree] [seconds]    default: build/bench, 10
set -euo pipefail
cd "$(dirname "$0")/.."
tree=${1:-build/bench}
seconds=${2:-10}
cmake -S . -B "$tree" -G Ninja -DSKY_BENCH=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$tree" --target capture_pipeline_bench SkylanternCapture skylantern-painter >/dev/null
export SKY_SCREEN=1920x1080x24
for extra in 0 120; do
  taskset -c 2,3 scripts/with-session.sh \
    "$tree/bench/capture_pipeline_bench" motion "$seconds" 1920 1080 60 8000000 "$extra"
done
