#!/usr/bin/env bash
# The capture demo, from a fresh clone: installs what is missing, builds the
# release tree, and records a few seconds of the first display, and the
# system audio when there is an audio server, through the reference host,
# answering every frame-ready notice with E.
#
#   scripts/demo.sh [seconds]              default 5
#   scripts/demo.sh --wayland [seconds]    in a private GNOME Wayland session
#
# Without DISPLAY it runs itself inside a private X display and audio server
# (scripts/with-session.sh) and animates that display with the painter; with
# DISPLAY it records that display as it is. With --wayland it always runs in
# the script's GNOME Wayland session (mutter headless, 1280x720, animated by
# weston-simple-shm) and records mutter's monitor through PipeWire. In a
# private session a 440 Hz tone plays into its sink while the audio is
# recorded. Writes out/demo.h264 (Annex B, as received), out/demo.wav (the
# audio, when there is an audio server), out/demo.mp4 (both muxed, at the
# frame rate achieved in whole frames a second) and out/demo.png (a picture
# from the middle), when ffmpeg is there, and out/demo.json (the host's
# summary), and prints one summary line.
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

pids=()
stop_helpers() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap stop_helpers EXIT

private=0
if [ -n "${SKY_DEMO_PRIVATE_DISPLAY:-}" ] || [ "$wayland" = 1 ]; then private=1; fi

if [ -n "${SKY_DEMO_PRIVATE_DISPLAY:-}" ]; then
  if [ -x "$painter" ]; then
    "$painter" motion --fps "$fps" &
    pids+=($!)
  else
    echo "demo: no painter at $painter; recording a still screen" >&2
  fi
fi

# Audio when the helper finds an audio server ("audio-server: none (...)" else).
audio=()
if "$helper" probe | grep -q '^audio-server: [^n]'; then
  audio=(audio)
  # The private session's sink plays nothing of its own: a tone, a little
  # longer than the recording, whose monitor `audio` records.
  if [ "$private" = 1 ] && command -v sox >/dev/null; then
    sox -q -n -t pulseaudio cap_sink synth "$((seconds + 2))" sine 440 gain -12 &
    pids+=($!)
  fi
fi

# The first display: "<id> <x> <y> <width> <height> <name>".
read -r id _ _ width height _ < <("$helper" displays | head -n 1) || true
if [ -z "${id:-}" ]; then
  echo "demo: \"SkylanternCapture displays\" lists no display on ${DISPLAY:-${WAYLAND_DISPLAY:-}}" >&2
  exit 1
fi

mkdir -p out
rm -f out/demo.h264 out/demo.wav out/demo.mp4 out/demo.png out/demo.json
recordings=(--video out/demo.h264)
if [ "${#audio[@]}" -gt 0 ]; then recordings+=(--audio out/demo.wav); fi
status=0
"$host" capture --helper "$helper" --duration "$seconds" --policy E "${recordings[@]}" \
  -- "$id" "$width" "$height" "$fps" "$bitrate" "${audio[@]}" > out/demo.json || status=$?

# The summary has one key a line: "  "frames": 150,".
value() { sed -n "s/^  \"$1\": \\(.*\\),\$/\\1/p" out/demo.json; }
frames=$(value frames)
if [ "$status" -ne 0 ] || [ "${frames:-0}" -eq 0 ]; then
  echo "demo: the capture failed (host exit code $status, ${frames:-0} frames); see out/demo.json" >&2
  cat out/demo.json >&2
  exit 1
fi

written=("$PWD/out/demo.h264")
if [ -f out/demo.wav ]; then written+=("$PWD/out/demo.wav"); fi
play=${written[0]}
if command -v ffmpeg >/dev/null; then
  # A raw H.264 stream has no timestamps: the frames are laid out at the rate
  # achieved, rounded to whole frames a second so that the MP4 says a plain
  # rate (30 on the private X display; the Wayland session's client draws
  # about 23 a second, and its recording then plays at the speed it happened).
  # The audio began later (when the server's first buffer came) and both
  # ended together: it is laid out to end with the video.
  rate=$(awk -v f="$(value fps)" -v r="$fps" 'BEGIN { f = (f > 0 ? f : r); printf "%d", f + 0.5 }')
  inputs=(-r "$rate" -f h264 -i out/demo.h264)
  codecs=(-c:v copy)
  if [ -f out/demo.wav ]; then
    late=$(awk -v n="$frames" -v r="$rate" -v a="$(value audio_frames)" -v ar="$(value audio_rate)" \
      'BEGIN { d = n / r - (ar > 0 ? a / ar : 0); printf "%.3f", (d > 0 ? d : 0) }')
    inputs+=(-itsoffset "$late" -i out/demo.wav)
    codecs+=(-c:a aac -b:a 128k)
  fi
  ffmpeg -nostdin -y -v error "${inputs[@]}" "${codecs[@]}" out/demo.mp4
  # The picture of the middle frame.
  middle=$(awk -v n="$frames" -v r="$rate" 'BEGIN { printf "%.3f", n / 2 / r }')
  ffmpeg -nostdin -y -v error -ss "$middle" -i out/demo.mp4 -frames:v 1 -update 1 out/demo.png
  written+=("$PWD/out/demo.mp4" "$PWD/out/demo.png")
  play=$PWD/out/demo.mp4
fi
written+=("$PWD/out/demo.json")

sound="no audio"
if [ "${#audio[@]}" -gt 0 ]; then sound="$(value audio_packets) audio packets"; fi
echo "demo: $frames frames, $(value key_frames) key frames, $(value bytes) bytes, $sound," \
  "$(value seconds) s (${width}x${height} of display $id)"
echo "wrote: ${written[*]}"
echo "play:  ffplay $play   (or mpv, vlc)"
