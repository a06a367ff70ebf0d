#!/usr/bin/env bash
# What one `clipchange` costs a host that polls it, with a 1 MiB text on the
# clipboard: wall time of the whole run, median and 90th percentile of N
# runs, whether every run printed the same number, the bytes one more run
# received from its sockets (the X connection), counted by strace in a run of
# its own so that tracing does not slow the timed ones, and the largest
# resident size of a run. One more owner holds 64 MiB, for the memory.
#   bench/clipchange_cost.sh [runs] [tree]    defaults: 40, build/release
# Owners: on a private X display, xclip (no TIMESTAMP: its content is read)
# and our own clipsettext (a real TIMESTAMP); in a GNOME Wayland session with
# Xwayland, wl-copy, seen through mutter's bridge window (no TIMESTAMP).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-40}
tree=${2:-build/release}
binary=$tree/src/app/SkylanternCapture

if [[ -z "${SKY_CLIPCHANGE_BENCH_SESSION:-}" ]]; then
  SKY_CLIPCHANGE_BENCH_SESSION=x11 scripts/with-session.sh "$0" "$runs" "$tree"
  SKY_CLIPCHANGE_BENCH_SESSION=wayland SKY_SESSION=wayland SKY_SESSION_XWAYLAND=1 \
    scripts/with-session.sh "$0" "$runs" "$tree" 2> >(grep -v "Window manager warning" >&2)
  exit 0
fi

work=$(mktemp -d)
owner=
cleanup() {
  [[ -n "$owner" ]] && kill "$owner" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# 1 MiB of printable ASCII that is not one byte over and over.
head -c 786432 /dev/urandom | base64 -w0 >"$work/text"
head -c 50331648 /dev/urandom | base64 -w0 >"$work/large"

measure() {  # measure <label>
  /usr/bin/python3 - "$binary" "$runs" "$1" <<'PY'
import os, statistics, subprocess, sys, time
binary, runs, label = sys.argv[1], int(sys.argv[2]), sys.argv[3]
import re, resource, tempfile
walls, outs = [], set()
for _ in range(runs):
    start = time.perf_counter()
    out = subprocess.run([binary, "clipchange"], stdout=subprocess.PIPE, check=True).stdout
    walls.append((time.perf_counter() - start) * 1000)
    outs.add(out)
with tempfile.NamedTemporaryFile("r") as trace:
    subprocess.run(["strace", "-qq", "-e", "trace=recvmsg,recvfrom", "-e", "signal=none",
                    "-o", trace.name, binary, "clipchange"], stdout=subprocess.DEVNULL, check=True)
    received = sum(int(m.group(1)) for m in re.finditer(r"= (\d+)$", trace.read(), re.M))
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss  # KiB, the largest run
def pct(v, q): return sorted(v)[min(len(v) - 1, int(q * len(v)))]
print(f"{label:<34} wall ms p50 {statistics.median(walls):6.1f} p90 {pct(walls, 0.9):6.1f}"
      f"   received {received / 1024:8.1f} KiB   max RSS {peak / 1024:5.1f} MiB"
      f"   {'steady' if len(outs) == 1 else f'{len(outs)} different values'}")
PY
}

wait_for_text() {  # wait_for_text [file]: until cliptext gives back the file's text
  local want
  want=$(base64 -w0 <"${1:-$work/text}")
  for _ in $(seq 100); do
    [[ "$("$binary" cliptext)" == "$want" ]] && return 0
    sleep 0.1
  done
  echo "the clipboard never held the text" >&2
  exit 1
}

if [[ $SKY_CLIPCHANGE_BENCH_SESSION == x11 ]]; then
  echo "X11 (Xvfb), $runs runs each"
  measure "no owner"
  xclip -selection clipboard -quiet <"$work/text" 2>/dev/null &
  owner=$!
  wait_for_text
  measure "xclip, 1 MiB"
  xclip -selection clipboard -quiet <"$work/large" 2>/dev/null &
  kill "$owner"
  owner=$!
  wait_for_text "$work/large"
  measure "xclip, 64 MiB"
  kill "$owner"
  owner=
  base64 -w0 <"$work/text" | "$binary" clipsettext
  wait_for_text
  measure "clipsettext's child, 1 MiB"
else
  echo "GNOME Wayland (mutter headless, Xwayland), $runs runs each"
  coproc input { /usr/bin/python3 tests/wayland_e2e/remote_input.py; }
  read -r _ <&"${input[0]}"  # ready
  echo key >&"${input[1]}"   # the seat has no keyboard, and no clipboard, before a key
  read -r _ <&"${input[0]}"
  measure "no owner"
  wl-copy --foreground <"$work/text" >/dev/null 2>&1 &
  owner=$!
  wait_for_text
  measure "wl-copy through the bridge, 1 MiB"
  exec {input[1]}>&-
fi
