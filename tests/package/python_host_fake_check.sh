#!/usr/bin/env bash
# The Python example host against the stand-in helper (no display needed):
# each notice is answered with E exactly once, the .h264 file holds the video
# payloads without their flag bytes, with `audio` the WAV file holds the audio
# payloads' samples, and a stream whose framing breaks, a helper that fails
# and a helper that is not there each end the host with one line that says
# why (no traceback).
#   python_host_fake_check.sh <python3> <python_host.py> <fake helper>
set -euo pipefail
python=$1 example=$2 fake=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

status=0
SKY_FAKE_HELPER_OPTIONS="--notices 3 --end-code 0" "$python" "$example" --helper "$fake" \
  --seconds 10 --out "$dir/out.h264" -- 0 640 480 30 1000000 >"$dir/out" 2>"$dir/err" || status=$?
[ "$status" -eq 0 ] || fail "exit code $status; stderr: $(cat "$dir/err")"
grep -qx "frames 3, key frames 1, .* frames/s, helper exit code 0" "$dir/out" ||
  fail "summary: $(cat "$dir/out")"
[ "$(grep -c '^helper: GOT E$' "$dir/err")" -eq 3 ] || fail "not three E answers: $(cat "$dir/err")"
grep -qx "helper: READY 640x480" "$dir/err" || fail "no READY text: $(cat "$dir/err")"
# The fake helper's frames (tests/host/fake_helper_stream.h) without their flag
# bytes: a key frame (SPS, PPS, IDR) and two frames with one non-IDR slice each.
printf '\x00\x00\x00\x01\x67\x42\x00\x1f\x00\x00\x00\x01\x68\xce\x3c\x80\x00\x00\x00\x01\x65\x88\x10\x00\x00\x00\x01\x41\x9a\x11\x00\x00\x00\x01\x41\x9a\x12' >"$dir/expected.h264"
cmp -s "$dir/out.h264" "$dir/expected.h264" ||
  fail "the .h264 file differs: $(od -An -tx1 "$dir/out.h264" | tr -s ' \n' ' ')"

status=0
SKY_FAKE_HELPER_OPTIONS="--garbage" "$python" "$example" --helper "$fake" --seconds 10 \
  --out "$dir/garbage.h264" -- 0 640 480 30 1000000 >"$dir/out" 2>"$dir/err" || status=$?
[ "$status" -eq 1 ] || fail "a broken stream gave exit code $status"
grep -q "^python_host: broken stream: .* at offset 22" "$dir/err" ||
  fail "no offset in the reason: $(cat "$dir/err")"
# With audio: the one audio payload of the stand-in in a WAV file: 4 frames at
# 48000 Hz, (1, -1), (32767, -32768), (100, -100), (0, 0).
status=0
SKY_FAKE_HELPER_OPTIONS="--notices 1 --end-code 0" "$python" "$example" --helper "$fake" \
  --seconds 10 --out "$dir/a.h264" --wav "$dir/a.wav" -- 0 640 480 30 1000000 audio \
  >"$dir/out" 2>"$dir/err" || status=$?
[ "$status" -eq 0 ] || fail "with audio: exit code $status; stderr: $(cat "$dir/err")"
grep -qx "audio buffers 1, written to $dir/a.wav" "$dir/out" || fail "audio summary: $(cat "$dir/out")"
wav=$("$python" -c 'import sys, wave
w = wave.open(sys.argv[1])
print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes(), w.readframes(4).hex())' \
  "$dir/a.wav")
[ "$wav" = "2 2 48000 4 0100ffffff7f008064009cff00000000" ] || fail "the WAV file reads: $wav"

# One line each, and no traceback: a helper that fails, and one that is not there.
expect_one_line() {  # expect_one_line <exit code> <line> -- <command...>
  local code=$1 line=$2 status=0
  shift 3
  "$@" >"$dir/out" 2>"$dir/err" || status=$?
  [ "$status" -eq "$code" ] || fail "exit code $status, not $code: $(cat "$dir/err")"
  grep -qx -- "$line" "$dir/err" || fail "no line \"$line\" in: $(cat "$dir/err")"
  if grep -q Traceback "$dir/err"; then fail "a traceback: $(cat "$dir/err")"; fi
}
SKY_FAKE_HELPER_OPTIONS="--notices 1 --end-code 3 --fail-text stopped" \
  expect_one_line 1 "python_host: the helper ended with exit code 3: ERR stopped" -- \
  "$python" "$example" --helper "$fake" --seconds 10 --out "$dir/f.h264" -- 0 64 48 30 1000000
expect_one_line 2 "python_host: cannot start $dir/missing: No such file or directory" -- \
  "$python" "$example" --helper "$dir/missing" --out "$dir/m.h264" -- 0 64 48 30 1000000
expect_one_line 2 "python_host: cannot start $dir/missing: No such file or directory" -- \
  "$python" "$example" --helper "$dir/missing" --version
echo "ok"
