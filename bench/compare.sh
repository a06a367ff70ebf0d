#!/usr/bin/env bash
# Our capture pipeline side by side with two peers, FFmpeg (x11grab + libx264)
# and GStreamer (ximagesrc + x264enc), with the same encoder settings, on
# private Xvfb displays at 1280x720, 1920x1080 and 2560x1440, 30 fps: CPU per
# encoded frame, frames and distinct pictures per second on full motion and on
# a moving box, CPU on a blinking square and on a still screen, glass-to-wire
# latency and peak RSS. Writes its section of BENCHMARKS.md, the latency plot,
# and the chart of its CPU goals (bench/compare_goals.svg, drawn by
# bench/chart_svg.py from the medians it keeps in bench/compare_goals.txt).
# Then on Wayland (headless GNOME, a 1280x720 monitor): ours through GNOME's
# screen-cast API and through the desktop portal beside GStreamer's
# pipewiresrc on a node of the same monitor, the painter drawn under
# Xwayland, against ours on Xvfb at 1280x720 with the same painter modes.
#
#   bash bench/compare.sh [--rounds N] [--bitrate BPS] [--changes N] [--cpus LIST]
#                         [--no-60] [--no-wayland] [--quick]
#
#   --rounds N     rounds at each size, the peers' order rotating (default 3)
#   --bitrate BPS  the bit rate of all three (default 8000000); the peers run
#                  CBR as ours does: VBV max rate the bit rate, buffer 0.5 s of it
#   --changes N    changes per latency measurement (default 40)
#   --cpus LIST    the CPU set (taskset -c) all three run on (default: the
#                  last four CPUs); the painter runs on the others
#   --no-60        without the one-round check of 1080p at 60 fps
#   --no-wayland   without the Wayland part
#   --quick        a smoke run: 1 round, short windows, no 60 fps, 1080p only
#                  (and 720p, the Wayland part's X11 reference, with Wayland)
#   --report-from DIR  no measuring: the report of an earlier run's measurements,
#                  which each run keeps in build/compare-last (give the same
#                  --rounds and --quick as that run)
#
# From a fresh clone: installs what is missing (scripts/install-deps.sh
# --bench), builds a Release tree (build/compare-release) and makes each
# display with scripts/with-session.sh. The default run takes about 25 minutes.
set -euo pipefail
self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
cd "$(dirname "$self")/.."

rounds=3
bitrate=8000000
changes=40
cpus=""
check60=1
wayland=1
quick=0
fps=30
window=8          # the measured window of moving content
still_window=10   # of the still screen
warmup=2          # after the first frame, before measuring
interval_ms=307   # between changes: no multiple of a 30 or 60 Hz frame
painter_fps=60    # faster than the capture: every grab finds a new picture
sizes=(1280x720 1920x1080 2560x1440)
main_size=1920x1080
wayland_size=1280x720   # mutter's virtual monitor; ours on X11 at this size is the reference
tree=build/compare-release
out_md=BENCHMARKS.md
plot=bench/compare_latency.svg
goals_data=bench/compare_goals.txt   # the goals chart's measurements, kept with it
goals_chart=bench/compare_goals.svg
command_line="bash bench/compare.sh${*:+ $*}"
measure_size=""
measure_wayland=0
report_from=""

die() {
  echo "compare: $*" >&2
  exit 1
}

while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=${2:?}; shift 2 ;;
    --bitrate) bitrate=${2:?}; shift 2 ;;
    --changes) changes=${2:?}; shift 2 ;;
    --cpus) cpus=${2:?}; shift 2 ;;
    --no-60) check60=0; shift ;;
    --no-wayland) wayland=0; shift ;;
    --measure-wayland) measure_wayland=1; shift ;;  # internal: in the GNOME session
    --quick) quick=1; shift ;;
    --report-from) report_from=${2:?}; shift 2 ;;
    --measure-size) measure_size=${2:?}; shift 2 ;;  # internal: one size, in its session
    -h|--help) sed -n '2,/^[^#]/p' "$self" | sed -n 's/^# \{0,1\}//p'; exit 0 ;;
    *) die "unknown option $1 (see --help)" ;;
  esac
done
for n in "$rounds" "$bitrate" "$changes"; do
  [[ "$n" =~ ^[1-9][0-9]*$ ]] || die "\"$n\" is not a positive whole number"
done
if [ "$quick" = 1 ]; then
  rounds=1 window=4 still_window=4 changes=15 check60=0 sizes=("$main_size")
  [ "$wayland" = 1 ] && sizes=("$wayland_size" "$main_size")
fi
if [ -z "$cpus" ]; then
  n=$(nproc)
  [ "$n" -ge 6 ] || die "fewer than 6 CPUs: give --cpus"
  cpus="$((n - 4))-$((n - 1))"
fi
other_cpus=$(python3 -c "
import os, sys
def parse(t):
    s = set()
    for part in t.split(','):
        a, _, b = part.partition('-')
        s.update(range(int(a), int(b or a) + 1))
    return s
rest = sorted(os.sched_getaffinity(0) - parse(sys.argv[1]))
print(','.join(map(str, rest)) if rest else sys.argv[1])" "$cpus") || die "--cpus \"$cpus\" is not a CPU list"

helper=$PWD/$tree/src/app/SkylanternCapture
painter=$PWD/$tree/tools/painter/skylantern-painter
probe=$PWD/$tree/tools/compare/skylantern-compare
ffmpeg=/usr/bin/ffmpeg
gst=/usr/bin/gst-launch-1.0
capturers=(ours ffmpeg gstreamer)
# On Wayland: ours through GNOME's screen-cast API and through the portal,
# GStreamer's pipewiresrc on a node of GNOME's API (bench/gnome_screen_cast_node.py).
wayland_capturers=(ours-gnome ours-portal gst-pipewire)

# argv_of <capturer> <width> <height> <fps>: the program the probe runs
argv_of() {
  local w=$2 h=$3 f=$4
  # GStreamer's conversion and encoder, the same on X11 and on Wayland. x264enc
  # sets the VBV max rate to its bitrate whatever the option string says (CBR,
  # as ours); the buffer is vbv-buf-capacity ms of it.
  local gst_encoder=(videoconvert ! video/x-raw,format=I420 !
    x264enc tune=zerolatency speed-preset=superfast threads=4 "bitrate=$((bitrate / 1000))"
    key-int-max=90 vbv-buf-capacity=500 option-string=scenecut=0 !
    video/x-h264,stream-format=byte-stream,profile=high ! fdsink fd=1 sync=false)
  case "$1" in
    ours-gnome | ours-portal)
      printf '%s\n' /usr/bin/env "SKYLANTERN_CAPTURE_BACKEND=${1#ours-}" ;;
  esac
  printf '%s\n' /usr/bin/taskset -c "$cpus"
  case "$1" in
    ours | ours-gnome)
      printf '%s\n' "$helper" capture "$display_id" "$w" "$h" "$f" "$bitrate" ;;
    ours-portal)  # the portal's ids are its own
      printf '%s\n' "$helper" capture "$portal_display_id" "$w" "$h" "$f" "$bitrate" ;;
    ffmpeg)
      printf '%s\n' "$ffmpeg" -f x11grab -framerate "$f" -video_size "${w}x$h" -i "$DISPLAY" \
        -pix_fmt yuv420p -c:v libx264 -threads 4 -preset superfast -tune zerolatency \
        -b:v "$bitrate" -maxrate "$bitrate" -bufsize $((bitrate / 2)) \
        -x264-params keyint=90:scenecut=0 -f h264 - ;;
    gstreamer)
      printf '%s\n' "$gst" -q -e ximagesrc use-damage=false show-pointer=false ! \
        "video/x-raw,framerate=$f/1" ! "${gst_encoder[@]}" ;;
    gst-pipewire)
      # mutter sends a frame when the screen changed, at most max-framerate a
      # second: no fixed rate to ask for.
      printf '%s\n' "$gst" -q -e pipewiresrc "path=$node" ! "video/x-raw,max-framerate=$f/1" ! \
        "${gst_encoder[@]}" ;;
  esac
}
probe_kind() {  # the kind of capturer skylantern-compare is told
  case $1 in ours*) echo ours ;; gst-*) echo gstreamer ;; *) echo "$1" ;; esac
}

# ---- one size, inside its private session ------------------------------------
if [ -n "$measure_size" ] || [ "$measure_wayland" = 1 ]; then
  work=${SKY_COMPARE_WORK:?}
  [ "$measure_wayland" = 1 ] && measure_size=$wayland_size
  width=${measure_size%x*} height=${measure_size#*x}
  backend=()
  [ "$measure_wayland" = 1 ] && backend=(SKYLANTERN_CAPTURE_BACKEND=gnome)
  read -r display_id _ _ dw dh _ < <(env "${backend[@]}" "$helper" displays | head -n 1) || true
  [ -n "${display_id:-}" ] || die "\"SkylanternCapture displays\" lists no display"
  [ "${dw}x$dh" = "$measure_size" ] || die "the display is ${dw}x$dh, not $measure_size"
  # Under Xwayland the root window is never shown: the painter draws on a
  # window covering it, over the session's own Wayland client.
  painter_cpus=$other_cpus painter_options=()
  [ "$measure_wayland" = 1 ] && painter_options=(--window)
  # shellcheck source=bench/painter_control.sh
  . bench/painter_control.sh
  trap stop_painter EXIT
  trap 'exit 130' INT TERM
  # run_probe <capturer> <case> <phase> <fps> [probe options]: one measurement,
  # appended to results as "<case> <capturer> <phase> key=value ...". A failed
  # one is recorded as such and the run goes on.
  run_probe() {
    if [ "$1" = gst-pipewire ]; then with_node probe_once "$@"; else probe_once "$@"; fi
  }
  probe_once() {
    local capturer=$1 case_=$2 phase=$3 f=$4 argv=() status=0
    shift 4
    mapfile -t argv < <(argv_of "$capturer" "$width" "$height" "$f")
    [ "$measure_wayland" = 1 ] && set -- "$@" --painter-window
    timeout -k 10 300 "$probe" "$(probe_kind "$capturer")" --warmup "$warmup" --decoder "$ffmpeg" \
      --painter "$painter" "$@" -- "${argv[@]}" >"$work/line" 2>"$work/error" || status=$?
    if [ "$status" -ne 0 ]; then
      echo "  $case_ $capturer $phase FAILED (exit code $status):" >&2
      tail -n 5 "$work/error" | sed 's/^/    /' >&2
      echo "$case_ $capturer $phase failed=$status" >>"$work/results"
      return 0
    fi
    echo "$case_ $capturer $phase $(cat "$work/line")" >>"$work/results"
    echo "  $case_ $capturer $phase: $(cut -c1-150 "$work/line")" >&2
  }
  # check_stream <case> <capturer> <file>: what ffprobe and x264's own note say of it
  check_stream() {
    local probe_text options
    probe_text=$(ffprobe -v error -select_streams v:0 -show_entries \
      stream=profile,pix_fmt,width,height -of default=nw=1 "$3" 2>&1 | tr '\n' ' ')
    options=$(strings -n 20 "$3" | grep -m1 -o 'x264 - core.*' | tr ' ' '\n' |
      grep -E '^(threads|sliced_threads|keyint|scenecut|rc|bitrate|vbv_maxrate|vbv_bufsize)=' |
      tr '\n' ' ' || true)
    # High profile, 4:2:0 (ours full range: yuvj420p), the display's size.
    local verdict=ok
    [[ " $probe_text" == *" profile=High "* && " $probe_text" == *" width=$width height=$height "* &&
       " $probe_text" =~ \ pix_fmt=yuvj?420p\  ]] || verdict=MISMATCH
    echo "$1 $2 $verdict: $probe_text${options:+x264: $options}" >>"$work/checks"
    echo "  check $1 $2 $verdict: $probe_text $options" >&2
  }

  if [ "$measure_wayland" = 1 ]; then
    # GStreamer's node: a screen cast of the monitor through GNOME's API, held
    # open by bench/gnome_screen_cast_node.py while the one measurement runs.
    with_node() {  # with_node <command> <capturer> <case> <phase> ...: node= its node
      local holder_pid status=0
      coproc holder { exec /usr/bin/python3 bench/gnome_screen_cast_node.py Meta-0; }
      holder_pid=$holder_PID
      node=""
      read -r -t 20 node <&"${holder[0]}" || true
      if [[ "$node" =~ ^[0-9]+$ ]]; then
        "$@" || status=$?
      else
        echo "  $3 $2 $4 FAILED: no PipeWire node from GNOME's API" >&2
        echo "$3 $2 $4 failed=no-node" >>"$work/results"
      fi
      kill "$holder_pid" 2>/dev/null || true  # SIGTERM: it stops the screen cast
      wait "$holder_pid" 2>/dev/null || true
      return "$status"
    }
    # The portal's consent, once, before any painter window covers its dialog:
    # the fixture's clicker picks the monitor row, then Share. Later captures
    # restore the token the helper keeps in XDG_STATE_HOME.
    wayland_consent() {
      local clicker answer
      export XDG_STATE_HOME=${SKY_SESSION_DIR:?}/state
      mkdir -p "$XDG_STATE_HOME"
      /usr/bin/python3 tests/platform_pipewire/portal_dialog_clicker.py --delay 3 640,386 852,233 \
        >/dev/null 2>&1 &
      clicker=$!
      answer=$(SKYLANTERN_CAPTURE_BACKEND=portal timeout 60 "$helper" permission-request || true)
      kill "$clicker" 2>/dev/null || true
      wait "$clicker" 2>/dev/null || true
      echo "portal: permission-request answered ${answer:-nothing}" >&2
      if [ "$answer" = GRANTED ]; then
        read -r portal_display_id _ < <(SKYLANTERN_CAPTURE_BACKEND=portal "$helper" displays |
          head -n 1) || true
      fi
      if [ -z "${portal_display_id:-}" ]; then
        echo "$case_ ours-portal consent failed=${answer:-none}" >>"$work/results"
        wayland_capturers=(ours-gnome gst-pipewire)
        capturers=("${wayland_capturers[@]}")
      fi
    }
  fi
  case_="${measure_size}@$fps"
  phases=(motion box)
  [ "$measure_size" = "$main_size" ] && phases=(motion box blink still latency)
  latencies=$work/latency
  if [ "$measure_wayland" = 1 ]; then
    case_="wayland-$case_"
    phases=(motion box latency)
    capturers=("${wayland_capturers[@]}")
    latencies=$work/wayland-latency
    wayland_consent
  fi
  for round in $(seq "$rounds"); do
    # The order rotates: each capturer comes first, second and third in turn.
    k=$(((round - 1) % 3))
    order=("${capturers[@]:k}" "${capturers[@]:0:k}")
    echo "$case_ round $round of $rounds: ${order[*]}" >&2
    for phase in "${phases[@]}"; do
      case $phase in
        motion | box) start_painter "$phase" --fps "$painter_fps" ;;
        blink | still) start_painter "$phase" ;;
        latency) stop_painter ;;
      esac
      for c in "${order[@]}"; do
        case $phase in
          motion)
            if [ "$round" = 1 ]; then
              run_probe "$c" "$case_" motion "$fps" --seconds "$window" --stream "$work/stream"
              [ -s "$work/stream" ] && check_stream "$case_" "$c" "$work/stream"
              rm -f "$work/stream"
            else
              run_probe "$c" "$case_" motion "$fps" --seconds "$window"
            fi ;;
          box | blink) run_probe "$c" "$case_" "$phase" "$fps" --seconds "$window" ;;
          still) run_probe "$c" "$case_" still "$fps" --seconds "$still_window" ;;
          latency)
            run_probe "$c" "$case_" latency "$fps" --changes "$changes" \
              --interval-ms "$interval_ms" --latencies "$latencies-$c" ;;
        esac
      done
    done
    stop_painter
  done
  if [ "$check60" = 1 ] && [ "$measure_size" = "$main_size" ]; then
    echo "${measure_size}@60: one round of full motion" >&2
    start_painter motion --fps 60
    for c in "${capturers[@]}"; do
      run_probe "$c" "${measure_size}@60" motion 60 --seconds "$window"
    done
    stop_painter
  fi
  exit 0
fi

# ---- the whole run ----------------------------------------------------------
started=$(date +%s)
if [ -z "${SKY_COMPARE_BUILT:-}" ]; then
  scripts/install-deps.sh --bench
  # GCC 12 at -O3 reports false -Wrestrict positives in std::string code of
  # src/desktop: warnings, not errors, in this tree. Only the programs the
  # comparison runs are built.
  cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS=-Wno-error=restrict >/dev/null
  if ! cmake --build "$tree" -j 6 --target SkylanternCapture skylantern-painter skylantern-compare \
      >"$tree/compare-build.log" 2>&1; then
    cat "$tree/compare-build.log" >&2
    die "the build failed"
  fi
fi
for p in "$helper" "$painter" "$probe"; do [ -x "$p" ] || die "$p was not built"; done
for p in "$ffmpeg" "$gst" /usr/bin/ffprobe /usr/bin/gnuplot /usr/bin/taskset; do
  [ -x "$p" ] || die "$p is not installed"
done
grep -q ' libx264 ' <<<"$("$ffmpeg" -hide_banner -encoders 2>/dev/null)" || die "this ffmpeg has no libx264"
grep -q ' x11grab ' <<<"$("$ffmpeg" -hide_banner -devices 2>/dev/null)" || die "this ffmpeg has no x11grab"
gst_elements=(ximagesrc videoconvert x264enc fdsink)
[ "$wayland" = 1 ] && gst_elements+=(pipewiresrc)
for e in "${gst_elements[@]}"; do
  gst-inspect-1.0 "$e" >/dev/null 2>&1 || die "GStreamer has no $e"
done

if [ -n "$report_from" ]; then
  [ -s "$report_from/results" ] || die "$report_from holds no results"
  work=$report_from
  revision="the run kept in $report_from"
  load_before="n/a" load_after="n/a" minutes="n/a"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/compare.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  : >"$work/results"
  : >"$work/checks"

  # The revision measured: the sources as they are now (what this writes does not count).
  revision=$(git rev-parse --short HEAD 2>/dev/null || echo "an unknown revision")
  if [ -n "$(git status --porcelain --untracked-files=no -- src tools bench scripts CMakeLists.txt \
             ":(exclude)$plot" ":(exclude)$goals_data" ":(exclude)$goals_chart" 2>/dev/null)" ]; then
    revision+=" with uncommitted changes"
  fi

  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  inner=(--rounds "$rounds" --bitrate "$bitrate" --changes "$changes" --cpus "$cpus")
  [ "$check60" = 1 ] || inner+=(--no-60)
  [ "$quick" = 1 ] && inner+=(--quick)
  for size in "${sizes[@]}"; do
    # The session's own display, at this size; DISPLAY is the session's.
    env -u DISPLAY SKY_SCREEN="${size}x24" SKY_COMPARE_WORK="$work" \
      scripts/with-session.sh bash "$self" "${inner[@]}" --measure-size "$size"
  done
  if [ "$wayland" = 1 ]; then
    wayland_started=$(date +%s)
    # Headless mutter with Xwayland, one monitor of the size; the session's
    # clean-up can fail to remove the document portal's mount point after the
    # portal ran, which costs no figure.
    env -u DISPLAY SKY_SESSION=wayland SKY_SESSION_XWAYLAND=1 SKY_WAYLAND_MONITOR="$wayland_size" \
      SKY_COMPARE_WORK="$work" scripts/with-session.sh bash "$self" "${inner[@]}" --measure-wayland ||
      echo "compare: the Wayland session ended with $?" >&2
    echo "wayland_seconds=$(($(date +%s) - wayland_started))" >"$work/wayland-time"
  fi
  load_after=$(cut -d' ' -f1-3 /proc/loadavg)
  minutes=$(awk -v s=$(($(date +%s) - started)) 'BEGIN { printf "%.1f", s / 60 }')
  # Kept, so that a report that fails or is rewritten need not cost the run.
  rm -rf build/compare-last
  mkdir -p build
  cp -r "$work" build/compare-last
fi

source bench/compare_report.sh
echo "compare: took $minutes minutes" >&2
