#!/usr/bin/env bash
# Whether the bit rate follows B both ways on the next frames: the real
# helper captures the painter's full motion at 1920x1080, 30 fps, on a private
# Xvfb, with bench/rate_follow.py as the host (E for every notice, B at the
# start of each phase). Per phase of 7 s: video bytes a second in each 2 s
# window after 1 s of settling, against the target (bit rate / 8). Then a
# still screen at 8 Mbit/s, for what a picture that does not change costs.
# Prints Markdown tables for BENCHMARKS.md.
#
#   bench/rate_follow.sh [tree]      default: build/release
set -euo pipefail
self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
cd "$(dirname "$self")/.."
tree=${1:-build/release}
if [[ -z "${SKY_SESSION_DIR:-}" ]]; then
  cmake --build "$tree" --target SkylanternCapture skylantern-painter >/dev/null
  SKY_SCREEN=1920x1080x24 exec scripts/with-session.sh "$self" "$tree"
fi
helper=$tree/src/app/SkylanternCapture
painter=$tree/tools/painter/skylantern-painter
painter_cpus=$(taskset -pc $$ | sed 's/.*: //')  # wherever this script may run
# shellcheck source=bench/painter_control.sh
. bench/painter_control.sh
trap stop_painter EXIT
id=$("$helper" displays | head -n1 | cut -d' ' -f1)
[[ -n "$id" ]] || { echo "rate_follow: no display listed" >&2; exit 1; }

header() {
  echo "| bit/s | target kB/s | 2 s windows, kB/s | mean kB/s | of target | fps | key frames |"
  echo "|---|---|---|---|---|---|---|"
}
run() { python3 bench/rate_follow.py "$helper" "$id" 1920 1080 30 "$@"; }

start_painter motion --fps 60
echo "Full motion, up from the floor and back:"
header
run 300000:7 2000000:7 8000000:7 2000000:7 300000:7
echo
echo "Full motion, down from 8 Mbit/s and back up to it:"
header
run 8000000:7 300000:7 8000000:7
echo
start_painter still
echo "Still screen at 8 Mbit/s (refresh offers only):"
header
run 8000000:11
