#!/usr/bin/env bash
# The cost of each stage of the capture pipeline for a 64x64 change on a
# still 1920x1080 screen (capture, notice/answer, encode, payload+write),
# their sum and the glass-to-wire latency of the same frames, over several
# rounds on a private X display.
#   bench/stage_costs.sh [tree] [rounds] [changes]   default: build/bench 5 50
set -euo pipefail
cd "$(dirname "$0")/.."
tree=${1:-build/bench}
rounds=${2:-5}
changes=${3:-50}
cmake -S . -B "$tree" -G Ninja -DSKY_BENCH=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$tree" --target stage_costs_bench skylantern-painter >/dev/null
export SKY_SCREEN=1920x1080x24
for round in $(seq "$rounds"); do
  echo "== round $round"
  scripts/with-session.sh "$tree/bench/stage_costs_bench" "$changes" 307 1920 1080 30 8000000
done
