#!/usr/bin/env bash
# The live view: the reference host writes the H.264 stream of a real capture
# to its standard output, and ffprobe reading that pipe decodes every picture
# the host received, at the requested size; the summary went to standard
# error.
#   live_view_x11_check.sh <skylantern-host> <SkylanternCapture> <painter>
set -euo pipefail
host=$1 helper=$2 painter=$3
dir=$(mktemp -d)
painter_pid=""
cleanup() {
  if [ -n "$painter_pid" ]; then kill "$painter_pid" 2>/dev/null || true; wait "$painter_pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

read -r id _ < <("$helper" displays) || fail "\"displays\" lists nothing on DISPLAY=${DISPLAY:-}"
"$painter" motion --fps 30 &
painter_pid=$!

set +e
"$host" capture --helper "$helper" --duration 2 --video - -- "$id" 320 240 30 1000000 \
  2>"$dir/summary.json" |
  ffprobe -v error -f h264 -count_frames -select_streams v:0 \
    -show_entries stream=codec_name,width,height,nb_read_frames -of csv=p=0 - \
    >"$dir/probed" 2>"$dir/ffprobe.err"
statuses=("${PIPESTATUS[@]}")
set -e
[ "${statuses[0]}" -eq 0 ] || fail "host exit code ${statuses[0]}: $(cat "$dir/summary.json")"
[ "${statuses[1]}" -eq 0 ] || fail "ffprobe exit code ${statuses[1]}: $(cat "$dir/ffprobe.err")"
[ ! -s "$dir/ffprobe.err" ] || fail "ffprobe reported errors: $(cat "$dir/ffprobe.err")"
frames=$(sed -n 's/^  "frames": \([0-9]*\),$/\1/p' "$dir/summary.json")
[ "${frames:-0}" -ge 10 ] || fail "too few frames in 2 s of motion: $(cat "$dir/summary.json")"
[ "$(cat "$dir/probed")" = "h264,320,240,$frames" ] ||
  fail "ffprobe found $(cat "$dir/probed") (codec,width,height,pictures); the host received $frames"
echo "ok: $frames pictures decoded from the pipe"
