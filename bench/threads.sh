#!/usr/bin/env bash
# x264's thread count measured on our helper: for each count, at 1280x720,
# 1920x1080 and 2560x1440 at 30 fps and 1920x1080 at 60 fps, on private Xvfb
# displays as bench/compare.sh makes them: CPU per encoded frame on full
# motion and on the moving box, CPU a second on the blinking square, and
# glass-to-wire latency (skylantern-compare). One Release build measures every
# count: bench/x264_threads_preload.c, preloaded into the helper, opens x264
# with the count under test.
#
#   bash bench/threads.sh [--rounds N] [--counts "1 2 3 4"] [--cpus LIST]
#                         [--others LIST] [--sizes "1280x720@30 ..."]
#
#   --rounds N     rounds, the counts' order rotating each round (default 3)
#   --counts LIST  the thread counts, "auto" for x264's own (default "1 2 3 4")
#   --cpus LIST    the helper's CPU set (default 7-10: four, as compare.sh
#                  gives each capturer)
#   --others LIST  the painter's, the display's and the probe's (default 4-6)
#   --sizes LIST   WIDTHxHEIGHT@FPS cases (default the four above)
#
# Prints a table of medians and keeps every line in build/threads-last.
set -euo pipefail
self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
cd "$(dirname "$self")/.."

rounds=3
counts="1 2 3 4"
cpus=7-10
others=4-6
cases="1280x720@30 1920x1080@30 2560x1440@30 1920x1080@60"
bitrate=8000000
window=6
warmup=2
changes=30
interval_ms=307
tree=build/threads-release
inner_size=""

die() {
  echo "threads: $*" >&2
  exit 1
}

while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=${2:?}; shift 2 ;;
    --counts) counts=${2:?}; shift 2 ;;
    --cpus) cpus=${2:?}; shift 2 ;;
    --others) others=${2:?}; shift 2 ;;
    --sizes) cases=${2:?}; shift 2 ;;
    --measure) inner_size=${2:?}; shift 2 ;;  # internal: one display size, in its session
    -h|--help) sed -n '2,/^[^#]/p' "$self" | sed -n 's/^# \{0,1\}//p'; exit 0 ;;
    *) die "unknown option $1 (see --help)" ;;
  esac
done
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || die "\"$rounds\" is not a positive whole number"
for c in $counts; do [[ "$c" =~ ^([1-9][0-9]*|auto)$ ]] || die "\"$c\" is not a thread count"; done

helper=$PWD/$tree/src/app/SkylanternCapture
painter=$PWD/$tree/tools/painter/skylantern-painter
probe=$PWD/$tree/tools/compare/skylantern-compare
preload=$PWD/$tree/x264_threads_preload.so

# ---- one display size, inside its private session ----------------------------
if [ -n "$inner_size" ]; then
  work=${SKY_THREADS_WORK:?}
  width=${inner_size%x*} height=${inner_size#*x}
  read -r display_id _ < <("$helper" displays | head -n 1) || true
  [ -n "${display_id:-}" ] || die "no display on $DISPLAY"
  painter_cpus=$others
  # shellcheck source=bench/painter_control.sh
  . bench/painter_control.sh
  trap stop_painter EXIT
  trap 'exit 130' INT TERM
  # run_probe <count> <case> <phase> <fps> [probe options]
  run_probe() {
    local count=$1 case_=$2 phase=$3 f=$4 status=0
    shift 4
    timeout -k 10 120 taskset -c "$others" "$probe" ours --warmup "$warmup" \
      --painter "$painter" "$@" -- /usr/bin/env LD_PRELOAD="$preload" \
      SKY_BENCH_X264_THREADS="$count" SKY_BENCH_X264_THREADS_LOG="$work/opened" /usr/bin/taskset -c "$cpus" \
      "$helper" capture "$display_id" "$width" "$height" "$f" "$bitrate" \
      >"$work/line" 2>"$work/error" || status=$?
    if [ "$status" -ne 0 ]; then
      echo "  $case_ t=$count $phase FAILED ($status): $(tail -n 2 "$work/error")" >&2
      echo "$case_ $count $phase failed=$status" >>"$work/results"
      return 0
    fi
    echo "$case_ $count $phase $(cat "$work/line") load=$(cut -d' ' -f1 /proc/loadavg)" \
      >>"$work/results"
    echo "  $case_ t=$count $phase: $(cut -c1-120 "$work/line")" >&2
  }
  read -ra count_list <<<"$counts"
  for round in $(seq "$rounds"); do
    for case_ in $cases; do
      [ "${case_%@*}" = "$inner_size" ] || continue
      f=${case_#*@}
      # Each count comes first, second, ... in turn.
      k=$(((round - 1) % ${#count_list[@]}))
      order=("${count_list[@]:k}" "${count_list[@]:0:k}")
      echo "$case_ round $round of $rounds: ${order[*]} (load $(cut -d' ' -f1-3 /proc/loadavg))" >&2
      phases=(motion box latency)
      [ "$f" = 30 ] && phases=(motion box blink latency)
      for phase in "${phases[@]}"; do
        case $phase in
          motion | box) start_painter "$phase" --fps 60 ;;
          blink) start_painter blink ;;
          latency) stop_painter ;;
        esac
        for c in "${order[@]}"; do
          case $phase in
            motion)
              if [ "$round" = 1 ]; then
                # What x264 wrote of its threads, from the stream's own note.
                # What x264 opened with, "auto" resolved (the preload's note).
                : >"$work/opened"
                run_probe "$c" "$case_" motion "$f" --seconds "$window"
                echo "$case_ $c x264: $(sort -u "$work/opened" | tr '\n' ' ')" >>"$work/checks"
              else
                run_probe "$c" "$case_" motion "$f" --seconds "$window"
              fi ;;
            box | blink) run_probe "$c" "$case_" "$phase" "$f" --seconds "$window" ;;
            latency)
              run_probe "$c" "$case_" latency "$f" --changes "$changes" --interval-ms "$interval_ms" ;;
          esac
        done
      done
      stop_painter
    done
  done
  exit 0
fi

# ---- the whole run -----------------------------------------------------------
cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-Wno-error=restrict \
  >/dev/null
cmake --build "$tree" -j 4 --target SkylanternCapture skylantern-painter skylantern-compare \
  >/dev/null
cc -O2 -Wall -Wextra -Werror -shared -fPIC -o "$preload" bench/x264_threads_preload.c -ldl
work=$(mktemp -d "${TMPDIR:-/tmp}/threads.XXXXXX")
: >"$work/results"
: >"$work/checks"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)" | tee "$work/load" >&2
sizes=$(for c in $cases; do echo "${c%@*}"; done | awk '!seen[$0]++')
for size in $sizes; do
  env -u DISPLAY SKY_SCREEN="${size}x24" SKY_THREADS_WORK="$work" \
    taskset -c "$others" scripts/with-session.sh bash "$self" --rounds "$rounds" --counts "$counts" \
    --cpus "$cpus" --others "$others" --sizes "$cases" --measure "$size"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$work/load" >&2
rm -rf build/threads-last
cp -r "$work" build/threads-last
rm -rf "$work"

# Medians over the rounds: ms of CPU a frame (motion, box), ms of CPU a second
# (blink), latency p50 and p95 (ms), and the load average the lines saw.
python3 - build/threads-last/results <<'PY'
import statistics, sys
from collections import defaultdict
rows = defaultdict(list)
for line in open(sys.argv[1]):
    case, count, phase, *kv = line.split()
    d = dict(x.split('=', 1) for x in kv if '=' in x)
    if 'failed' in d:
        continue
    rows[(case, count, phase)].append(d)
def med(case, count, phase, key, scale=1.0, per_window=False):
    v = []
    for d in rows.get((case, count, phase), []):
        x = float(d[key]) * scale
        if per_window:
            x /= float(d['window_s'])
        v.append(x)
    return f"{statistics.median(v):.2f}" if v else "-"
cases = list(dict.fromkeys(k[0] for k in rows))
counts = list(dict.fromkeys(k[1] for k in rows))
print("| case | threads | motion ms/frame | box ms/frame | blink ms/s | latency p50 | p95 | load |")
print("|---|---|---|---|---|---|---|---|")
for case in cases:
    for count in counts:
        loads = [float(d['load']) for k, l in rows.items() if k[:2] == (case, count) for d in l]
        print(f"| {case} | {count} | {med(case, count, 'motion', 'cpu_ms_per_frame')} "
              f"| {med(case, count, 'box', 'cpu_ms_per_frame')} "
              f"| {med(case, count, 'blink', 'cpu_s', 1000, True)} "
              f"| {med(case, count, 'latency', 'p50_ms')} | {med(case, count, 'latency', 'p95_ms')} "
              f"| {min(loads):.2f}-{max(loads):.2f} |" if loads else "")
PY
cat build/threads-last/checks build/threads-last/load
