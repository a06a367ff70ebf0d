#!/usr/bin/env bash
# The Python example host against the real helper on the private display,
# with moving content: FFmpeg decodes the file it wrote without an error, and
# finds as many pictures, of the requested size, as the host says it received.
#   python_host_x11_check.sh <python3> <python_host.py> <SkylanternCapture> <painter>
set -euo pipefail
python=$1 example=$2 helper=$3 painter=$4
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

status=0
"$python" "$example" --helper "$helper" --seconds 2 --out "$dir/out.h264" \
  -- "$id" 320 240 30 1000000 >"$dir/out" 2>"$dir/err" || status=$?
[ "$status" -eq 0 ] || fail "exit code $status: $(cat "$dir/out" "$dir/err")"
grep -qx "helper: READY 320x240" "$dir/err" || fail "no READY text: $(cat "$dir/err")"
frames=$(sed -n 's/^frames \([0-9]*\), key frames [0-9]*, .*helper exit code 0$/\1/p' "$dir/out")
[ "${frames:-0}" -ge 10 ] || fail "too few frames in 2 s of motion: $(cat "$dir/out")"

ffmpeg -nostdin -v error -f h264 -i "$dir/out.h264" -f null - 2>"$dir/ffmpeg.err" ||
  fail "ffmpeg could not decode the file: $(cat "$dir/ffmpeg.err")"
[ ! -s "$dir/ffmpeg.err" ] || fail "ffmpeg reported errors: $(cat "$dir/ffmpeg.err")"
probed=$(ffprobe -v error -count_frames -select_streams v:0 \
  -show_entries stream=width,height,nb_read_frames -of csv=p=0 "$dir/out.h264")
[ "$probed" = "320,240,$frames" ] ||
  fail "ffprobe found $probed (width,height,pictures); the host received $frames frames"
echo "ok: $(cat "$dir/out")"
