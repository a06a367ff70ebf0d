#!/usr/bin/env bash
# Where the capture job's resident memory goes: 1080p30 full motion at
# 8 Mbit/s on a private 1920x1080 display, without and with system audio,
# resident memory by kind of mapping at steady state and at the end, VmHWM,
# then one run under heaptrack for the heap by allocation site.
#   bench/memory_breakdown.sh [tree] [seconds]   default: build/bench 20
set -euo pipefail
cd "$(dirname "$0")/.."
tree=${1:-build/bench}
seconds=${2:-20}
cmake -S . -B "$tree" -G Ninja -DSKY_BENCH=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$tree" --target memory_breakdown_bench memalign_to_posix_memalign \
  SkylanternCapture skylantern-painter >/dev/null
export SKY_SCREEN=1920x1080x24
bench="$tree/bench/memory_breakdown_bench"
for audio in "" audio; do
  echo "== capture 1920x1080 30 fps 8000000 ${audio:-(no audio)}"
  scripts/with-session.sh "$bench" "$seconds" 1920 1080 30 8000000 $audio
done

# The heap by allocation site. heaptrack records into a file that is
# interpreted afterwards, so nothing of it shares the helper's output.
if command -v heaptrack_print >/dev/null; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  echo "== heaptrack, capture 1920x1080 30 fps 8000000 audio"
  SKY_HEAPTRACK_RAW="$work/raw" scripts/with-session.sh "$bench" "$seconds" 1920 1080 30 8000000 \
    audio >/dev/null
  /usr/lib/heaptrack/libexec/heaptrack_interpret <"$work/raw" | gzip >"$work/heap.gz"
  heaptrack_print -f "$work/heap.gz" --print-peaks 1 --print-allocators 0 --print-temporary 0 \
    --print-leaks 0 -n 8 -s 0 --print-histogram "$work/sizes" 2>/dev/null |
    grep -E -A1 "peak memory consumed|^peak heap|^total runtime" | grep -v "^--"
  echo "allocations of 256 KiB or more (MiB, count):"
  awk '$1 >= 262144 { printf "  %.2f x%d\n", $1 / 1048576, $2 }' "$work/sizes" | sort -n
fi
