#!/usr/bin/env bash
# Encoder settings against quality: the session's x264 parameters (1080p30,
# 8 Mbit/s, its byte cap) and variants of them, each encoding the same raw
# NV12 sources; FFmpeg decodes the stream and compares it with the source.
# Prints one row per variant and source: x264 CPU per frame (median of the
# runs, pinned to four cores), bit rate, PSNR-Y, PSNR of all planes, SSIM.
#
#   bench/quality.sh [variant-set]     analysis | rate | all (default)
#
# Sources, made once under build/quality/:
#   motion    the painter's full-motion content grabbed from a private Xvfb
#   testsrc2  FFmpeg's test pattern
#   textbox   a desktop of text (DejaVu Sans Mono) with a 200x200 box moving over it
#   still     that desktop without the box, offered again every 200 ms, key frame every 3 s
#   still-mb  the same with every macroblock marked unchanged (mb_info CONSTANT)
# Env: SKY_QUALITY_RUNS (3), SKY_QUALITY_CORES (taskset list, 0-3), SKY_QUALITY_TREE.
set -euo pipefail
cd "$(dirname "$0")/.."
set_name=${1:-all}
tree=${SKY_QUALITY_TREE:-build/bench}
runs=${SKY_QUALITY_RUNS:-3}
cores=${SKY_QUALITY_CORES:-0-3}
out=build/quality
font=/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf
frames=90  # 3 s at 30 fps
stills=45  # 9 s of refresh offers

command -v ffmpeg >/dev/null && command -v Xvfb >/dev/null || scripts/install-deps.sh
[ -f "$font" ] || { apt-get update && apt-get install -y fonts-dejavu-core; }
cmake -S . -B "$tree" -G Ninja -DSKY_BENCH=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$tree" -j 6 --target quality_encode skylantern-painter >/dev/null
encoder=$tree/bench/quality_encode
mkdir -p "$out"

# ---- sources -----------------------------------------------------------------
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
raw_out=(-pix_fmt nv12 -f rawvideo)
if [ ! -s "$out/motion.nv12" ]; then
  SKY_SCREEN=1920x1080x24 scripts/with-session.sh bash -c '
    "$1" motion --fps 30 & painter=$!
    sleep 1.5
    ffmpeg -hide_banner -loglevel error -y -f x11grab -framerate 30 -video_size 1920x1080 \
      -i "$DISPLAY" -frames:v "$3" -pix_fmt nv12 -f rawvideo "$2.part"
    kill $painter; wait $painter 2>/dev/null || true
    mv "$2.part" "$2"' _ "$tree/tools/painter/skylantern-painter" "$out/motion.nv12" "$frames"
fi
[ -s "$out/testsrc2.nv12" ] ||
  ff -f lavfi -i testsrc2=s=1920x1080:r=30 -frames:v "$frames" "${raw_out[@]}" "$out/testsrc2.nv12"
if [ ! -s "$out/textbox.nv12" ] || [ ! -s "$out/still.nv12" ]; then
  # Three columns of this repository's code under a title bar.
  desk="drawbox=x=0:y=0:w=1920:h=28:color=0x30343a:t=fill"
  desk+=",drawtext=fontfile=$font:text=Editor:fontsize=15:fontcolor=white:x=12:y=6"
  for i in 0 1 2; do
    cat src/platform/x264/*.cpp src/encode/*.cpp | expand | cut -c1-70 |
      sed -n "$((i * 62 + 1)),$((i * 62 + 62))p" >"$out/column$i.txt"
    desk+=",drawtext=fontfile=$font:textfile=$out/column$i.txt:expansion=none:fontsize=14"
    desk+=":line_spacing=3:fontcolor=0x202020:x=$((16 + i * 636)):y=40"
  done
  ff -f lavfi -i color=c=0xf4f4f0:s=1920x1080:r=30 -vf "$desk" -frames:v 1 "${raw_out[@]}" \
    "$out/still.nv12"
  ff -f lavfi -i color=c=0xf4f4f0:s=1920x1080:r=30 -f lavfi -i color=c=0x3070c0:s=200x200:r=30 \
    -filter_complex "[0:v]$desk[d];[d][1:v]overlay=x='mod(n*8,1720)':y=440:eval=frame" \
    -frames:v "$frames" "${raw_out[@]}" "$out/textbox.nv12"
fi

# ---- measuring ---------------------------------------------------------------
# metrics <stream.h264> <source.nv12> [loop]: "PSNR-Y PSNR-avg SSIM"; with loop
# the source's one picture stands for every decoded frame.
metrics() {
  local ref="[1:v]"
  [ "${3:-}" = loop ] && ref="[1:v]loop=loop=-1:size=1,"
  ffmpeg -hide_banner -nostats -i "$1" -f rawvideo -pix_fmt nv12 -s 1920x1080 -i "$2" -lavfi \
    "[0:v]settb=1/30,setpts=N,format=yuv420p,split[a0][a1];${ref}settb=1/30,setpts=N,format=yuv420p,split[b0][b1];[a0][b0]psnr=shortest=1;[a1][b1]ssim=shortest=1" \
    -f null - 2>&1 | awk '
      /PSNR y:/ { for (i = 1; i <= NF; i++) { if ($i ~ /^y:/) y = substr($i, 3); if ($i ~ /^average:/) a = substr($i, 9) } }
      /SSIM Y:/ { for (i = 1; i <= NF; i++) if ($i ~ /^All:/) s = substr($i, 5) }
      END { printf "%.2f %.2f %.5f\n", y, a, s }'
}

# measure <variant name> <source> <x264 options...>: one table row
measure() {
  local name=$1 source=$2
  shift 2
  local sets=() opt
  for opt in "$@"; do sets+=(--set "$opt"); done
  local input=$out/$source.nv12 extra=() loop=
  case $source in
    still) input=$out/still.nv12 extra=(--still "$stills") loop=loop ;;
    still-mb) input=$out/still.nv12 extra=(--still "$stills" --mb-constant) loop=loop ;;
  esac
  local stream=$out/$name.$source.h264 cpu lo hi kbps qp _
  read -r cpu lo hi kbps qp _ < <(taskset -c "$cores" "$encoder" "$input" "$frames" "$stream" \
    --runs "$runs" "${extra[@]}" "${sets[@]+"${sets[@]}"}")
  local psnr_y psnr_avg ssim
  read -r psnr_y psnr_avg ssim < <(metrics "$stream" "$input" $loop)
  printf '| %-26s | %-8s | %6.2f (%5.2f-%5.2f) | %7.0f | %5.1f | %6s | %6s | %7s |\n' \
    "$name" "$source" "$cpu" "$lo" "$hi" "$kbps" "$qp" "$psnr_y" "$psnr_avg" "$ssim"
}

header() {
  echo "| variant                    | source   | x264 CPU ms/frame     |  kbit/s | QP    | PSNR-Y | PSNR   | SSIM    |"
  echo "|----------------------------|----------|-----------------------|---------|-------|--------|--------|---------|"
}

# Variants: a name and x264 options over today's parameters.
analysis_variants=(
  "today|"
  "partitions=none|partitions=none"
  "subme=0|subme=0"
  "partitions=none+subme=0|partitions=none subme=0"
  "weightp=0|weightp=0"
  "aq-mode=0|aq-mode=0"
  "no-chroma-me|no-chroma-me"
  "no-8x8dct|no-8x8dct"
)
rate_variants=(
  "today|"
  "qpmin=16|qpmin=16"
  "qpmin=18|qpmin=18"
  "qpmin=20|qpmin=20"
  "qpmin=22|qpmin=22"
  "crf=18 capped|crf=18"
  "crf=20 capped|crf=20"
)
run_set() {  # run_set <sources> <variants...>
  local sources=$1 v name opts source
  shift
  header
  for v in "$@"; do
    name=${v%%|*}
    opts=${v#*|}
    for source in $sources; do
      # shellcheck disable=SC2086  # options are words
      measure "${name// /_}" "$source" $opts
    done
  done
}
if [ "$set_name" = analysis ] || [ "$set_name" = all ]; then
  echo "Analysis settings (x264 CPU per frame, $runs runs, cores $cores):"
  run_set "motion testsrc2 textbox" "${analysis_variants[@]}"
fi
if [ "$set_name" = rate ] || [ "$set_name" = all ]; then
  echo "Rate control:"
  run_set "motion testsrc2 textbox still still-mb" "${rate_variants[@]}"
fi
