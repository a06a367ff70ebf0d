#!/usr/bin/env bash
# A host that stops reading while it floods the helper with line commands:
# 10 s of up to 1 M lines a second on a still screen, three floods (E alone,
# E with a rate change, E with K), then 2 s of reading again. The helper's
# memory must stay flat, and once read again it carries out a handful of
# commands, not the flood (what it wrote before it was held up is still in
# the pipe, and is read first).
# Prints a Markdown table for RELIABILITY.md.
#
#   bench/command_flood.sh [tree] [seconds]      default: build/release, 10
set -euo pipefail
self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
cd "$(dirname "$self")/.."
tree=${1:-build/release}
seconds=${2:-10}
if [[ -z "${SKY_SESSION_DIR:-}" ]]; then
  cmake --build "$tree" --target SkylanternCapture >/dev/null
  exec scripts/with-session.sh "$self" "$tree" "$seconds"
fi
helper=$tree/src/app/SkylanternCapture
id=$("$helper" displays | head -n1 | cut -d' ' -f1)
[[ -n "$id" ]] || { echo "command_flood: no display listed" >&2; exit 1; }

echo "| flood | lines written | writes refused | RSS before, kB | peak, kB | RSS after the flood | notices in 2 s after | videos | key frames | notices written after | key frames written after | s to calm | exit |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|"
for pattern in "E" "E/B 800000" "E/K"; do
  python3 bench/command_flood.py "$helper" "$id" "$pattern" "$seconds"
done
