#!/usr/bin/env bash
# Resident memory of the clipboard jobs for a large text, on a private
# display: the setter's peak, the process that serves the clipboard after
# `clipsettext` (it should hold little more than the text it serves), and the
# reader's peak. Each job should stay within about twice the text.
#   bench/clipboard_owner_memory.sh [megabytes] [tree]    defaults: 100, build/release
# Inside a session already (DISPLAY set), it uses that one. The peaks are
# GNU time's maximum resident set size (/usr/bin/time).
set -euo pipefail
cd "$(dirname "$0")/.."
megabytes=${1:-100}
tree=${2:-build/release}
binary=$tree/src/app/SkylanternCapture
if [[ -z "${DISPLAY:-}" ]]; then exec scripts/with-session.sh "$0" "$megabytes" "$tree"; fi
if [[ ! -x /usr/bin/time ]]; then echo "needs GNU time (/usr/bin/time)" >&2; exit 1; fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# ASCII text: every target (UTF-8, plain text, Latin-1) has the same bytes.
head -c $((megabytes * 1024 * 1024)) /dev/zero | tr '\0' 'a' >"$work/text"
base64 -w0 "$work/text" >"$work/input"

owners() {  # processes of this binary that lead a session of their own
  for status in /proc/[0-9]*/status; do
    pid=${status#/proc/}; pid=${pid%/status}
    [[ "$(readlink "/proc/$pid/exe" 2>/dev/null)" == "$(readlink -f "$binary")" ]] || continue
    [[ "$(cut -d' ' -f6 "/proc/$pid/stat" 2>/dev/null)" == "$pid" ]] && echo "$pid"
  done
}
peak() {  # peak <label> <command...>: runs it, prints its peak resident set
  local label=$1; shift
  /usr/bin/time -f "$label, ${megabytes} MB text: peak %M kB, %e s, exit code %x" "$@"
}
before=$(owners | sort)
peak "setter (clipsettext)" "$binary" clipsettext <"$work/input"
child=$(comm -13 <(echo "$before") <(owners | sort) | head -n1)
if [[ -z "$child" ]]; then echo "no serving child found" >&2; exit 1; fi
grep -E 'VmRSS|VmHWM' "/proc/$child/status" | sed "s/^/serving child $child, ${megabytes} MB text: /"
# Reading it back checks that it serves what it was given.
peak "reader (cliptext)" "$binary" cliptext >"$work/output"
if base64 -d <"$work/output" | cmp -s - "$work/text"; then
  echo "cliptext read the whole text back"
else
  echo "cliptext did not read the text back" >&2
fi
kill "$child"
