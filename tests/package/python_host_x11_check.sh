#!/usr/bin/env bash
# The Python example host against the real helper on the private display,
# with moving content and a tone playing: FFmpeg decodes the file it wrote
# without an error, and finds as many pictures, of the requested size, as the
# host says it received; the WAV file is 48 kHz stereo 16-bit with sound in
# it; --version names the helper's version.
#   python_host_x11_check.sh <python3> <python_host.py> <SkylanternCapture> <painter>
set -euo pipefail
python=$1 example=$2 helper=$3 painter=$4
dir=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

read -r id _ < <("$helper" displays) || fail "\"displays\" lists nothing on DISPLAY=${DISPLAY:-}"
"$painter" motion --fps 30 &
pids+=($!)
# A 440 Hz tone into the session's sink, whose monitor `audio` records.
sox -q -n -t pulseaudio cap_sink synth 10 sine 440 gain -6 &
pids+=($!)

version=$("$python" "$example" --helper "$helper" --version)
[ "$version" = "python_host.py, for $("$helper" version)" ] || fail "--version says: $version"

status=0
"$python" "$example" --helper "$helper" --seconds 2 --out "$dir/out.h264" --wav "$dir/out.wav" \
  -- "$id" 320 240 30 1000000 audio >"$dir/out" 2>"$dir/err" || status=$?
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
wav=$(ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 "$dir/out.wav")
[ "$wav" = "pcm_s16le,48000,2" ] || fail "the WAV file: $wav"
loudness=$(ffmpeg -nostdin -v info -i "$dir/out.wav" -af volumedetect -f null - 2>&1 |
  sed -n 's/.*max_volume: \(-*[0-9.]*\) dB/\1/p')
awk -v v="${loudness:--99}" 'BEGIN { exit !(v > -20) }' ||
  fail "no tone in the WAV file (max volume ${loudness:-?} dB)"
echo "ok: $(cat "$dir/out" | tr '\n' ' ')"
