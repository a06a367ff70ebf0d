#!/usr/bin/env bash
# The capture demo, from a fresh clone: installs what is missing, builds the
# release tree, and records a few seconds of the first display through the
# reference host, answering every frame-ready notice with E.
#
#   scripts/demo.sh [seconds]              default 5
#   scripts/demo.sh --wayland [seconds]    in a private GNOME Wayland session
#
# Without DISPLAY it runs itself inside a private X display and audio server
# (scripts/with-session.sh) and animates that display with the painter; with
# DISPLAY it records that display as it is. With --wayland it always runs in
# the script's GNOME Wayland session (mutter headless, 1280x720, animated by
# weston-simple-shm) and records mutter's monitor through PipeWire. Writes out/demo.h264 (Annex B, as
# received), out/demo.mp4 (the same stream remuxed, when ffmpeg is there) and
# out/demo.json (the host's summary), and prints one summary line.
set -euo pipefail
self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
cd "$(dirname "$self")/.."

wayland=0
if [ "${1:-}" = --wayland ]; then
  wayland=1
  shift
fi
seconds=${1:-5}
tree=build/release
fps=30
bitrate=4000000

if [ -z "${SKY_DEMO_BUILT:-}" ]; then
  scripts/install-deps.sh
  scripts/build.sh "$tree"
  export SKY_DEMO_BUILT=1
fi
if [ "$wayland" = 1 ] && [ -z "${SKY_DEMO_IN_WAYLAND:-}" ]; then
  export SKY_DEMO_IN_WAYLAND=1
  SKY_SESSION=wayland exec scripts/with-session.sh bash "$self" --wayland "$@"
fi
if [ "$wayland" = 0 ] && [ -z "${DISPLAY:-}" ]; then
  export SKY_DEMO_PRIVATE_DISPLAY=1
  exec scripts/with-session.sh bash "$self" "$@"
fi

helper=$tree/src/app/SkylanternCapture
host=$tree/tools/host/skylantern-host
painter=$tree/tools/painter/skylantern-painter

painter_pid=""
stop_painter() {
  if [ -n "$painter_pid" ]; then
    kill "$painter_pid" 2>/dev/null || true
    wait "$painter_pid" 2>/dev/null || true
  fi
}
trap stop_painter EXIT

if [ -n "${SKY_DEMO_PRIVATE_DISPLAY:-}" ]; then
  if [ -x "$painter" ]; then
    "$painter" motion --fps "$fps" &
    painter_pid=$!
  else
    echo "demo: no painter at $painter; recording a still screen" >&2
  fi
fi

# The first display: "<id> <x> <y> <width> <height> <name>".
read -r id _ _ width height _ < <("$helper" displays | head -n 1) || true
if [ -z "${id:-}" ]; then
  echo "demo: \"SkylanternCapture displays\" lists no display on ${DISPLAY:-${WAYLAND_DISPLAY:-}}" >&2
  exit 1
fi

mkdir -p out
rm -f out/demo.h264 out/demo.mp4 out/demo.json
status=0
"$host" capture --helper "$helper" --duration "$seconds" --policy E --video out/demo.h264 \
  -- "$id" "$width" "$height" "$fps" "$bitrate" > out/demo.json || status=$?

# The summary has one key a line: "  "frames": 150,".
value() { sed -n "s/^  \"$1\": \\(.*\\),\$/\\1/p" out/demo.json; }
frames=$(value frames)
if [ "$status" -ne 0 ] || [ "${frames:-0}" -eq 0 ]; then
  echo "demo: the capture failed (host exit code $status, ${frames:-0} frames); see out/demo.json" >&2
  cat out/demo.json >&2
  exit 1
fi

written=("$PWD/out/demo.h264")
if command -v ffmpeg >/dev/null; then
  # A raw H.264 stream has no timestamps: the frames are laid out at the rate achieved.
  rate=$(value fps)
  ffmpeg -y -v error -r "${rate:-$fps}" -f h264 -i out/demo.h264 -c copy out/demo.mp4
  written+=("$PWD/out/demo.mp4")
fi
written+=("$PWD/out/demo.json")

echo "demo: $frames frames, $(value key_frames) key frames, $(value bytes) bytes, $(value seconds) s" \
  "(${width}x${height} of display $id)"
echo "wrote: ${written[*]}"
echo "play:  ffplay ${written[1]:-${written[0]}}   (or mpv, vlc)"
