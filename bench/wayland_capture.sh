#!/usr/bin/env bash
# Screen capture at 1280x720 with moving content. In one GNOME Wayland session
# (weston-simple-shm animating mutter's monitor): GNOME's API, then the desktop
# portal with a token made first by the test fixture's clicker, each through
# the in-process pipeline and through the helper; the stream alone on GNOME's
# API. Then on Xvfb at the same size, the painter's 200x200 box moving over a
# still picture at 36 fps (about what mutter delivers), the same two cases,
# and the helper's glass-to-wire latency (skylantern-compare, 50 changes).
#   bench/wayland_capture.sh [tree] [seconds]     default: build/bench, 10
# Pin it away from busy cores with taskset; the sessions inherit the mask.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=${1:-build/bench}
seconds=${2:-10}
cmake -S . -B "$tree" -G Ninja -DSKY_BENCH=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$tree" --target wayland_capture_bench SkylanternCapture skylantern-painter \
  skylantern-compare >/dev/null
bench="$tree/bench/wayland_capture_bench"
helper="$tree/src/app/SkylanternCapture"

SKY_SESSION=wayland scripts/with-session.sh bash -c '
  set -euo pipefail
  bench=$1 helper=$2 seconds=$3
  echo "== GNOME screen-cast API"
  SKYLANTERN_CAPTURE_BACKEND=gnome "$bench" stream "$seconds" 1280 720
  SKYLANTERN_CAPTURE_BACKEND=gnome "$bench" pipeline "$seconds" 1280 720
  SKYLANTERN_CAPTURE_BACKEND=gnome "$bench" helper "$seconds" 1280 720
  echo "== desktop portal"
  state=$(mktemp -d)
  export SKYLANTERN_CAPTURE_BACKEND=portal XDG_STATE_HOME=$state
  # The consent dialog, answered once by the fixture: the monitor row, then Share.
  /usr/bin/python3 tests/platform_pipewire/portal_dialog_clicker.py --delay 3 640,386 852,233 \
    >/dev/null 2>&1 & clicker=$!
  answer=$("$helper" permission-request || true)
  kill $clicker 2>/dev/null || true; wait $clicker 2>/dev/null || true
  echo "permission-request: $answer"
  if [ "$answer" = GRANTED ]; then
    "$bench" pipeline "$seconds" 1280 720
    "$bench" helper "$seconds" 1280 720
  fi
  rm -rf "$state"
' _ "$bench" "$helper" "$seconds" ||
  # The session's clean-up can fail to remove the document portal's mount
  # point after the portal ran; the figures above are whole all the same.
  echo "(the Wayland session ended with $?)"

echo "== X11 on Xvfb"
SKY_SCREEN=1280x720x24 scripts/with-session.sh bash -c '
  set -euo pipefail
  painter=$1 bench=$2 helper=$3 compare=$4 seconds=$5
  "$painter" box --fps 36 & box=$!
  "$bench" pipeline "$seconds" 1280 720
  "$bench" helper "$seconds" 1280 720
  kill $box; wait $box || true
  id=$("$helper" displays | cut -d" " -f1 | head -n1)
  echo "glass to wire, helper 1280x720 of $id:"
  "$compare" ours --changes 50 --painter "$painter" -- "$helper" capture "$id" 1280 720 60 4000000' \
  _ "$tree/tools/painter/skylantern-painter" "$bench" "$helper" \
  "$tree/tools/compare/skylantern-compare" "$seconds"
