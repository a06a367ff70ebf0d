#!/usr/bin/env bash
# Resident memory of the process that serves the clipboard after `clipsettext`
# of a large text, on a private display: the child that stays behind should
# hold little more than the text it serves.
#   bench/clipboard_owner_memory.sh [megabytes] [tree]    defaults: 100, build/release
# Inside a session already (DISPLAY set), it uses that one.
set -euo pipefail
cd "$(dirname "$0")/.."
megabytes=${1:-100}
tree=${2:-build/release}
binary=$tree/src/app/SkylanternCapture
if [[ -z "${DISPLAY:-}" ]]; then exec scripts/with-session.sh "$0" "$megabytes" "$tree"; fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# ASCII text: every target (UTF-8, plain text, Latin-1) has the same bytes.
head -c $((megabytes * 1024 * 1024)) /dev/zero | tr '\0' 'a' | base64 -w0 >"$work/input"

owners() {  # processes of this binary that lead a session of their own
  for status in /proc/[0-9]*/status; do
    pid=${status#/proc/}; pid=${pid%/status}
    [[ "$(readlink "/proc/$pid/exe" 2>/dev/null)" == "$(readlink -f "$binary")" ]] || continue
    [[ "$(cut -d' ' -f6 "/proc/$pid/stat" 2>/dev/null)" == "$pid" ]] && echo "$pid"
  done
}
before=$(owners | sort)
"$binary" clipsettext <"$work/input"
echo "clipsettext exit code: $?"
child=$(comm -13 <(echo "$before") <(owners | sort) | head -n1)
if [[ -z "$child" ]]; then echo "no serving child found" >&2; exit 1; fi
grep -E 'VmRSS|VmHWM' "/proc/$child/status" | sed "s/^/serving child $child, ${megabytes} MB text: /"
# Reading it back checks that it serves what it was given.
back=$("$binary" cliptext | head -c 64)
echo "cliptext begins: ${back:0:32}..."
kill "$child"
