#!/usr/bin/env bash
# Captures under a starved machine: a 4K capture at address-space limits of
# 300 MB to 1000 MB, and a capture with audio at 6 to 12 descriptors. No run
# may end by a signal, write on standard error or call a shortage "noperm".
# Prints a Markdown table for RELIABILITY.md; exit code 1 if any run failed so.
#
#   bench/starved_capture.sh [tree]      default: build/release
set -euo pipefail
self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
cd "$(dirname "$self")/.."
tree=${1:-build/release}
if [[ -z "${SKY_SESSION_DIR:-}" ]]; then
  cmake --build "$tree" --target SkylanternCapture >/dev/null
  exec scripts/with-session.sh "$self" "$tree"
fi
helper=$tree/src/app/SkylanternCapture
id=$("$helper" displays | head -n1 | cut -d' ' -f1)
[[ -n "$id" ]] || { echo "starved_capture: no display listed" >&2; exit 1; }

failed=0
echo "| limit | capture | end | texts | videos | stderr bytes |"
echo "|---|---|---|---|---|---|"
for mb in 300 400 500 600 700 800 900 1000; do
  python3 bench/starved_capture.py "$helper" "$id" "--as=$((mb << 20))" 3840 2160 || failed=1
done
for n in 6 7 8 9 10 11 12; do
  python3 bench/starved_capture.py "$helper" "$id" "--nofile=$n" 320 240 audio || failed=1
done
exit $failed
