#!/usr/bin/env bash
# Screen capture at 1280x720 with moving content: in the GNOME Wayland session
# (weston-simple-shm animating mutter's monitor) through the helper and through
# the PipeWire stream alone, then the helper on Xvfb at the same size with the
# painter's full motion.
#   bench/wayland_capture.sh [tree] [seconds]     default: build/bench, 10
set -euo pipefail
cd "$(dirname "$0")/.."
tree=${1:-build/bench}
seconds=${2:-10}
cmake -S . -B "$tree" -G Ninja -DSKY_BENCH=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$tree" --target wayland_capture_bench SkylanternCapture skylantern-painter >/dev/null
bench="$tree/bench/wayland_capture_bench"
SKY_SESSION=wayland scripts/with-session.sh "$bench" helper "$seconds" 1280 720
SKY_SESSION=wayland scripts/with-session.sh "$bench" stream "$seconds" 1280 720
SKY_SCREEN=1280x720x24 scripts/with-session.sh bash -c \
  '"$1" motion --fps 60 & painter=$!; "$2" helper "$3" 1280 720; kill $painter; wait $painter || true' \
  _ "$tree/tools/painter/skylantern-painter" "$bench" "$seconds"
