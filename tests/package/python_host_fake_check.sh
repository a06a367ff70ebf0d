#!/usr/bin/env bash
# The Python example host against the stand-in helper (no display needed):
# each notice is answered with E exactly once, the .h264 file holds the video
# payloads without their flag bytes, and a stream whose framing breaks ends
# the host with an error that names the offset.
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
echo "ok"
