#!/usr/bin/env bash
# Our capture pipeline side by side with FFmpeg (x11grab + libx264) on one
# display, in one run: CPU per encoded frame and frame rate on moving content,
# CPU on a still screen, glass-to-wire latency and peak RSS, over several
# rounds. Writes its section of BENCHMARKS.md and the latency plot.
#
#   bash bench/compare_ffmpeg.sh [--rounds N] [--bitrate BPS] [--changes N]
#
# From a fresh clone: installs what is missing (scripts/install-deps.sh),
# builds a Release tree (build/compare-release) and, without DISPLAY, runs
# inside a private 1920x1080 Xvfb (scripts/with-session.sh). With DISPLAY set
# it paints on and captures that display, which must be 1920x1080.
#
# Each round runs, in alternating order, our helper at 60 fps (driven by the
# reference host's session, every notice answered with E at once), then
#   ffmpeg -f x11grab -framerate 60 -video_size 1920x1080 -i $DISPLAY \
#     -c:v libx264 -preset <ours> -tune zerolatency -b:v <same> -f h264 -
# with the preset of src/platform/x264/x264_parameters.h, and the same FFmpeg
# command with -pix_fmt yuv420p (without it FFmpeg encodes 4:4:4 from the
# screen's RGB; ours encodes 4:2:0). Takes about 12 minutes with 5 rounds.
set -euo pipefail
self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
cd "$(dirname "$self")/.."

rounds=5
bitrate=8000000
changes=50
fps=60
seconds=10        # the measured window of the moving and the still screen
warmup=2          # after the first frame, before measuring
interval_ms=307   # between changes: no multiple of a 60 Hz frame, so the
                  # changes fall at every phase of FFmpeg's grab clock
tree=build/compare-release
out_md=BENCHMARKS.md
plot=bench/compare_ffmpeg_latency.svg
command_line="bash bench/compare_ffmpeg.sh${*:+ $*}"
arguments=("$@")

die() {
  echo "compare_ffmpeg: $*" >&2
  exit 1
}

while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=${2:?}; shift 2 ;;
    --bitrate) bitrate=${2:?}; shift 2 ;;
    --changes) changes=${2:?}; shift 2 ;;
    -h|--help) sed -n '2,/^[^#]/p' "$self" | sed -n 's/^# \{0,1\}//p'; exit 0 ;;
    *) die "unknown option $1 (see --help)" ;;
  esac
done
for n in "$rounds" "$bitrate" "$changes"; do
  [[ "$n" =~ ^[1-9][0-9]*$ ]] || die "\"$n\" is not a positive whole number"
done

if [ -z "${SKY_COMPARE_BUILT:-}" ]; then
  scripts/install-deps.sh
  # GCC 12 at -O3 reports false -Wrestrict positives in std::string code of
  # src/desktop: warnings, not errors, in this tree. Only the programs the
  # comparison runs are built.
  cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS=-Wno-error=restrict >/dev/null
  if ! cmake --build "$tree" --target SkylanternCapture skylantern-painter skylantern-compare \
      >"$tree/compare-build.log" 2>&1; then
    cat "$tree/compare-build.log" >&2
    die "the build failed"
  fi
  export SKY_COMPARE_BUILT=1
fi
if [ -z "${DISPLAY:-}" ]; then
  export SKY_SCREEN=1920x1080x24
  exec scripts/with-session.sh bash "$self" "${arguments[@]}"
fi

helper=$PWD/$tree/src/app/SkylanternCapture
painter=$PWD/$tree/tools/painter/skylantern-painter
probe=$PWD/$tree/tools/compare/skylantern-compare
ffmpeg=$(command -v ffmpeg) || die "ffmpeg is not installed"
gnuplot=$(command -v gnuplot) || die "gnuplot is not installed"
for p in "$helper" "$painter" "$probe"; do [ -x "$p" ] || die "$p was not built"; done
grep -q ' libx264 ' <<<"$("$ffmpeg" -hide_banner -encoders 2>/dev/null)" || die "this ffmpeg has no libx264"
grep -q ' x11grab ' <<<"$("$ffmpeg" -hide_banner -devices 2>/dev/null)" || die "this ffmpeg has no x11grab"

# The preset our x264 session uses, from its source, so both encode alike.
preset=$(sed -n 's/.*kX264Preset = "\([a-z]*\)";.*/\1/p' src/platform/x264/x264_parameters.h)
[ -n "$preset" ] || die "cannot read kX264Preset from src/platform/x264/x264_parameters.h"

read -r display_id _ _ width height _ < <("$helper" displays | head -n 1) || true
[ -n "${display_id:-}" ] || die "\"SkylanternCapture displays\" lists no display on $DISPLAY"
[ "$width" = 1920 ] && [ "$height" = 1080 ] ||
  die "the display is ${width}x${height}; the comparison needs 1920x1080 (unset DISPLAY for a private one)"

work=$(mktemp -d "${TMPDIR:-/tmp}/compare-ffmpeg.XXXXXX")
painter_pid=""
probe_pid=""
stop_painter() {
  if [ -n "$painter_pid" ]; then
    kill "$painter_pid" 2>/dev/null || true
    wait "$painter_pid" 2>/dev/null || true
    painter_pid=""
  fi
}
cleanup() {
  if [ -n "$probe_pid" ]; then
    kill "$probe_pid" 2>/dev/null || true
    wait "$probe_pid" 2>/dev/null || true
  fi
  stop_painter
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start_painter() {  # start_painter <mode> [options]
  stop_painter
  "$painter" "$@" &
  painter_pid=$!
  sleep 1
  kill -0 "$painter_pid" 2>/dev/null || die "the painter ($*) did not start"
}

ffmpeg_command=("$ffmpeg" -f x11grab -framerate "$fps" -video_size 1920x1080 -i "$DISPLAY"
                -c:v libx264 -preset "$preset" -tune zerolatency -b:v "$bitrate")
argv_of() {  # argv_of <capturer>: the program the probe runs
  case "$1" in
    ours) printf '%s\n' "$helper" capture "$display_id" 1920 1080 "$fps" "$bitrate" ;;
    ffmpeg) printf '%s\n' "${ffmpeg_command[@]}" -f h264 - ;;
    ffmpeg420) printf '%s\n' "${ffmpeg_command[@]}" -pix_fmt yuv420p -f h264 - ;;
  esac
}

# run_probe <capturer> <phase> <time limit s> [probe options]: one measurement,
# appended to results as "<capturer> <phase> key=value ...".
run_probe() {
  local capturer=$1 phase=$2 limit=$3
  shift 3
  local kind=ffmpeg
  [ "$capturer" = ours ] && kind=ours
  local argv=()
  mapfile -t argv < <(argv_of "$capturer")
  timeout -k 15 "$limit" "$probe" "$kind" --warmup "$warmup" --decoder "$ffmpeg" "$@" -- "${argv[@]}" \
    >"$work/line" 2>"$work/error" &
  probe_pid=$!
  local status=0
  wait "$probe_pid" || status=$?
  probe_pid=""
  if [ "$status" -ne 0 ]; then
    cat "$work/error" >&2
    [ "$status" -eq 124 ] && die "$capturer, $phase: no result within $limit s"
    die "$capturer, $phase: the measurement failed (exit code $status)"
  fi
  echo "$capturer $phase $(cat "$work/line")" >>"$work/results"
  echo "  $capturer $phase: $(cat "$work/line")" >&2
}

# The revision measured: the sources as they are now (the plot this writes does not count).
revision=$(git rev-parse --short HEAD 2>/dev/null || echo "an unknown revision")
if [ -n "$(git status --porcelain --untracked-files=no -- src tools bench scripts CMakeLists.txt \
           ":(exclude)$plot" 2>/dev/null)" ]; then
  revision+=" with uncommitted changes"
fi

capturers=(ours ffmpeg ffmpeg420)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for round in $(seq "$rounds"); do
  order=("${capturers[@]}")
  if [ $((round % 2)) -eq 0 ]; then order=(ffmpeg420 ffmpeg ours); fi
  echo "round $round of $rounds: ${order[*]}" >&2
  start_painter motion --fps "$fps"
  for c in "${order[@]}"; do run_probe "$c" moving 90 --seconds "$seconds"; done
  start_painter still
  for c in "${order[@]}"; do run_probe "$c" still 90 --seconds "$seconds"; done
  stop_painter
  for c in "${order[@]}"; do
    run_probe "$c" latency 240 --changes "$changes" --interval-ms "$interval_ms" \
      --latencies "$work/latency-$c"
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# ---- figures -------------------------------------------------------------

# values <capturer> <phase> <key>: one value per round
values() {
  awk -v c="$1" -v p="$2" -v k="$3" '$1 == c && $2 == p {
    for (i = 3; i <= NF; i++) { split($i, kv, "="); if (kv[1] == k) print kv[2] } }' "$work/results"
}
# stats: "median min max" of the numbers on standard input
stats() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "nan nan nan"; exit }
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    print m, v[1], v[NR] }'
}
# figure <capturer> <phase> <key> [scale]: median (min-max), scaled
figure() {
  values "$1" "$2" "$3" | awk -v s="${4:-1}" '{ print $1 * s }' | stats
}
fmt() {  # fmt "median min max" digits
  awk -v d="$2" '{ printf "%.*f (%.*f–%.*f)", d, $1, d, $2, d, $3 }' <<<"$1"
}
median_of() { cut -d' ' -f1 <<<"$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "n/a" }'; }
verdict() {  # verdict <ratio> <goal>
  awk -v r="$1" -v g="$2" 'BEGIN {
    if (r == "n/a") { print "n/a"; exit }
    if (r <= g) printf "met"; else printf "missed by %.1f %%", 100 * (r / g - 1) }'
}

declare -A fig
for c in "${capturers[@]}"; do
  fig[$c.cpu]=$(figure "$c" moving cpu_ms_per_frame)
  fig[$c.fps]=$(figure "$c" moving fps)
  fig[$c.newfps]=$(figure "$c" moving new_fps)
  fig[$c.cpunew]=$(figure "$c" moving cpu_ms_per_new_picture)
  fig[$c.still]=$(figure "$c" still cpu_s)
  fig[$c.stillfps]=$(figure "$c" still fps)
  fig[$c.p50]=$(figure "$c" latency p50_ms)
  fig[$c.p95]=$(figure "$c" latency p95_ms)
  fig[$c.rss]=$(figure "$c" moving peak_rss_kb 0.0009765625)
  matched=$(values "$c" latency matched | awk '{ s += $1 } END { print s + 0 }')
  fig[$c.matched]="$matched of $((rounds * changes))"
done
ffmpeg_repeats() {  # share of FFmpeg's output frames it reports as repeats, moving and still
  awk -v c="$1" -v p="$2" '$1 == c && $2 == p {
    for (i = 3; i <= NF; i++) { split($i, kv, "="); x[kv[1]] = kv[2] }
    r += x["repeated_frames"]; t += x["total_frames"] }
    END { if (t > 0) printf "%.0f %%", 100 * r / t; else print "n/a" }' "$work/results"
}

row() {  # row <label> <key> <digits> <goal or "">
  local label=$1 key=$2 digits=$3 goal=$4 line r
  line="| $label | $(fmt "${fig[ours.$key]}" "$digits")"
  for c in ffmpeg ffmpeg420; do
    r=$(ratio "$(median_of "${fig[ours.$key]}")" "$(median_of "${fig[$c.$key]}")")
    line+=" | $(fmt "${fig[$c.$key]}" "$digits") | $r"
    if [ -n "$goal" ]; then line+=" ($(verdict "$r" "$goal"))"; fi
  done
  echo "$line | ${goal:+≤ $goal} |"
}

# ---- the latency plot ----------------------------------------------------
for c in "${capturers[@]}"; do
  sort -g "$work/latency-$c" | awk -v n="$(wc -l <"$work/latency-$c")" '{ print $1, NR / n }' \
    >"$work/cdf-$c"
done
"$gnuplot" <<EOF || die "gnuplot failed"
set terminal svg size 820,500 dynamic noenhanced background rgb "white" font "sans,13"
set output "$plot"
set title "Glass-to-wire latency: ${changes} changes x ${rounds} rounds per capturer"
set xlabel "latency from the change to the arrival of the first frame showing it (ms, log scale)"
set ylabel "fraction of changes"
set logscale x
set yrange [0:1]
set grid
set key top left
plot "$work/cdf-ours" using 1:2 with steps lw 3 title "ours", \
     "$work/cdf-ffmpeg" using 1:2 with steps lw 3 title "FFmpeg, the command as given (4:4:4)", \
     "$work/cdf-ffmpeg420" using 1:2 with steps lw 3 dt 2 title "FFmpeg with -pix_fmt yuv420p"
EOF

# ---- BENCHMARKS.md -------------------------------------------------------
cpu_model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
ffmpeg_version=$("$ffmpeg" -version | head -n 1 | cut -d' ' -f3)
x264_version=$(dpkg-query -W -f='${Package} ${Version}' 'libx264-1*' 2>/dev/null | head -n 1 || true)
begin='<!-- bench/compare_ffmpeg.sh: begin -->'
end='<!-- bench/compare_ffmpeg.sh: end -->'
{
  echo "$begin"
  echo "## The capture pipeline against FFmpeg"
  echo
  echo "Written by \`$command_line\` at $revision on $(date -u '+%Y-%m-%d %H:%M UTC'):"
  echo "$(nproc) CPUs ($cpu_model), Linux $(uname -r), load average $load_before before and"
  echo "$load_after after (the machine is shared). FFmpeg $ffmpeg_version, ${x264_version:-libx264}."
  echo
  echo "On a private Xvfb at 1920x1080 with skylantern-painter animating it at $fps fps:"
  echo
  echo "- **ours**: \`SkylanternCapture capture $display_id 1920 1080 $fps $bitrate\`, driven by the"
  echo "  reference host's session, which answers every frame-ready notice with E at once;"
  echo "- **FFmpeg**: \`ffmpeg -f x11grab -framerate $fps -video_size 1920x1080 -i $DISPLAY -c:v libx264"
  echo "  -preset $preset -tune zerolatency -b:v $bitrate -f h264 -\` (the preset is ours, from"
  echo "  \`src/platform/x264/x264_parameters.h\`). From the screen's RGB it encodes 4:4:4 (High 4:4:4"
  echo "  Predictive), so the same command with \`-pix_fmt yuv420p\` (4:2:0, as ours) runs as well."
  echo
  echo "skylantern-compare (tools/compare) starts each one, reads its video as it arrives and"
  echo "measures it; $rounds rounds, the order alternating; median (min–max) over the rounds."
  echo
  echo "| measure | ours | FFmpeg | ours / FFmpeg | FFmpeg 4:2:0 | ours / FFmpeg 4:2:0 | goal |"
  echo "|---|---|---|---|---|---|---|"
  row "CPU ms per encoded frame, moving content" cpu 2 0.8
  row "frames per second achieved, moving content" fps 1 ""
  row "new pictures per second, moving content" newfps 1 ""
  row "CPU ms per new picture, moving content" cpunew 1 ""
  row "CPU s over ${seconds} s of a still screen" still 3 0.05
  row "frames per second, still screen" stillfps 1 ""
  row "glass-to-wire latency p50, ms" p50 1 0.5
  row "glass-to-wire latency p95, ms" p95 1 ""
  row "peak RSS, MiB" rss 1 1.0
  echo
  echo "Changes matched (a frame showing them arrived): ours ${fig[ours.matched]}, FFmpeg"
  echo "${fig[ffmpeg.matched]}, FFmpeg 4:2:0 ${fig[ffmpeg420.matched]}. FFmpeg reports as repeats of"
  echo "the frame before (its \`dup=\` count, kept to hold ${fps} fps on the wire when grabbing and"
  echo "encoding fall behind): $(ffmpeg_repeats ffmpeg moving) of its frames on moving content and"
  echo "$(ffmpeg_repeats ffmpeg still) on the still screen; with 4:2:0 $(ffmpeg_repeats ffmpeg420 moving) and"
  echo "$(ffmpeg_repeats ffmpeg420 still)."
  echo
  echo "![Latency distributions]($plot)"
  echo
  echo "How each figure is taken:"
  echo
  echo "- *CPU per encoded frame*: CPU time (all threads) of the capturer's process tree over a"
  echo "  ${seconds} s window that starts ${warmup} s after its first frame, divided by the frames whose last"
  echo "  byte reached the reader in that window; *frames per second*: those frames over the window."
  echo "  The reader (the host's side) is not counted for either. *New pictures*: the frames of the"
  echo "  window whose decoded picture (1/8 size) differs from the one before by 2 or more levels on"
  echo "  average; a frame below that repeats the picture before it (an encoder fed the same input"
  echo "  again refines the picture, so repeats are close, not equal; moving content differs by tens)."
  echo "- *Still screen*: the same window with the painter's still picture on the screen."
  echo "- *Latency*: on a still screen the painter makes $changes changes (a 64x64 square), ${interval_ms} ms"
  echo "  apart, and records each one's CLOCK_MONOTONIC time once the X server has drawn it. A"
  echo "  change's latency is the time to the arrival of the last byte of the first frame whose"
  echo "  picture shows it: the stream as received is decoded with FFmpeg afterwards (at 1/8 size)"
  echo "  and the centre of the square looked at, because a frame that arrives after a change may"
  echo "  have been grabbed before it. p50 and p95 per round, nearest rank."
  echo "- *Peak RSS*: VmHWM of the capturer's process at the end of the moving-content window."
  echo
  echo "<details><summary>Every measurement of the run</summary>"
  echo
  echo '```'
  cat "$work/results"
  echo '```'
  echo "</details>"
  echo "$end"
} >"$work/section.md"

if [ -f "$out_md" ] && grep -qF "$begin" "$out_md"; then
  # Replace the section in place; what others wrote around it stays.
  awk -v b="$begin" -v e="$end" -v f="$work/section.md" '
    $0 == b { while ((getline line < f) > 0) print line; skip = 1; next }
    $0 == e { skip = 0; next }
    !skip' "$out_md" >"$work/benchmarks.md"
  cp "$work/benchmarks.md" "$out_md"
else
  { [ -f "$out_md" ] && cat "$out_md" && echo; [ -f "$out_md" ] || printf '# Benchmarks\n\n'
    cat "$work/section.md"; } >"$work/benchmarks.md"
  cp "$work/benchmarks.md" "$out_md"
fi
sed -n '/^| measure/,/^$/p' "$out_md"
echo "wrote: $PWD/$out_md, $PWD/$plot" >&2
