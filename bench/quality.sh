#!/usr/bin/env bash
# Encoder settings against quality: the session's encoder (its x264
# parameters at 1080p30, 8 Mbit/s, its byte cap, and its encode step: the
# quantiser floor, the refinement of a still picture, skip pictures) and
# variants of it, each encoding the same raw NV12 sources; FFmpeg decodes the
# stream and compares it with the source. Prints one row per variant and
# source: CPU per frame (median of the runs, pinned to four cores), bit
# rate, PSNR-Y, PSNR of all planes, SSIM.
#
#   bench/quality.sh [variant-set]     analysis | rate | mode | converge | all (default)
#
# converge: the text desktop's first 2 s moving at 30 fps, then its last
# picture still for 3 s at the refresh offers' pace (a key frame by time at
# 3 s); the moving part's rate and PSNR-Y, the still part's rate, and the
# still picture's PSNR-Y 0.2 s and 1 s after it went still, 1 s after the
# key frame, and at the end.
#
# Sources, made once under build/quality/:
#   motion    the painter's full-motion content grabbed from a private Xvfb
#   testsrc2  FFmpeg's test pattern
#   textbox   a desktop of text (DejaVu Sans Mono) with a 200x200 box moving over it
#   still     that desktop without the box, offered again every 200 ms, key frame every 3 s
#   still-mb  the same with every macroblock marked unchanged (mb_info CONSTANT)
# Env: SKY_QUALITY_RUNS (5), SKY_QUALITY_CORES (taskset list, 0-3), SKY_QUALITY_TREE.
set -euo pipefail
cd "$(dirname "$0")/.."
set_name=${1:-all}
tree=${SKY_QUALITY_TREE:-build/bench}
runs=${SKY_QUALITY_RUNS:-5}
cores=${SKY_QUALITY_CORES:-0-3}
out=build/quality
font=/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf
frames=90  # 3 s at 30 fps
stills=45  # 9 s of refresh offers

command -v ffmpeg >/dev/null && command -v Xvfb >/dev/null || scripts/install-deps.sh
[ -f "$font" ] || { apt-get update && apt-get install -y fonts-dejavu-core; }
cmake -S . -B "$tree" -G Ninja -DSKY_BENCH=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$tree" -j 4 --target quality_encode skylantern-painter >/dev/null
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

stream_of() { echo "$out/${1//[^A-Za-z0-9=+-]/_}.$2.h264"; }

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
  local stream
  stream=$(stream_of "$name" "$source")
  local cpu lo hi kbps qp _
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

# Variants: a name and x264 options over the session's parameters, with
# floor=N for the step's quantiser floor (qpmin is x264's own least, the
# refinement's; "qpmin=0 floor=0" is no floor at all). "before" undoes this
# tree's choices: superfast's analysis and no quantiser floor.
nofloor="qpmin=0 floor=0"
before="subme=1 $nofloor"
analysis_variants=(
  "before|$before"
  "partitions=none|$before partitions=none"
  "subme=0 (chosen)|$nofloor"
  "partitions=none+subme=0|$nofloor partitions=none"
  "partitions=i4x4+subme=0|$nofloor partitions=i4x4"
  "subme=0+merange=8|$nofloor merange=8"
  "weightp=0|$before weightp=0"
  "aq-mode=0|$before aq-mode=0"
  "no-chroma-me|$before no-chroma-me"
  "no-8x8dct|$before no-8x8dct"
)
rate_variants=(
  "before|$before"
  "no floor|$nofloor"
  "floor 16|floor=16"
  "floor 18 (chosen)|"
  "floor 18, no refinement|qpmin=18"
  "floor 20|floor=20"
  "floor 22|floor=22"
  "crf=18 capped|$nofloor crf=18"
  "crf=20 capped|$nofloor crf=20"
)
# The refinement of a picture gone still: x264's least quantiser (qpmin), how
# many frames at most (refine-frames), and trellis on all frames.
converge_variants=(
  "no floor|$nofloor"
  "floor 18, no refinement|qpmin=18"
  "refine qp 0, 5 frames (chosen)|"
  "refine qp 4|qpmin=4"
  "refine 2 frames|refine-frames=2"
  "refine 3 frames|refine-frames=3"
  "no floor, trellis=1|$nofloor trellis=1"
)
# The rate-control mode: the session's CBR (its VBV max rate the average, its
# buffer what the byte cap leaves beyond one second of it), the ABR it
# replaced (VBV max rate 1.5x, buffer 0.75x), the CBR at the rate that ABR
# reaches on motion, the CBR with the ABR's buffer (which lets a second carry
# 1.75x), and a CRF capped by the same VBV as the CBR.
mode_variants=(
  "CBR (chosen)|"
  "ABR, VBV 1.5x (before)|vbv-maxrate=12000 vbv-bufsize=6000"
  "CBR at 9000|bitrate=9000 vbv-maxrate=9000 vbv-bufsize=4500"
  "CBR, buffer 0.75x|vbv-bufsize=6000"
  "crf=18 capped at the rate|$nofloor crf=18"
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
      measure "$name" "$source" $opts
    done
  done
}
# converge_row <variant name> <x264 options...>: one row of the converge set
converge_moving=60
converge_still=15
converge_row() {
  local name=$1
  shift
  local sets=() opt
  for opt in "$@"; do sets+=(--set "$opt"); done
  local stream shown=$out/converge.shown.nv12
  stream=$(stream_of "$name" converge)
  local cpu lo hi _kbps qp _ moving_kbps still_kbps
  read -r cpu lo hi _kbps qp _ moving_kbps still_kbps < <(taskset -c "$cores" "$encoder" \
    "$out/textbox.nv12" "$converge_moving" "$stream" --runs "$runs" --damage \
    --then-still "$converge_still" --shown "$shown" "${sets[@]+"${sets[@]}"}")
  ffmpeg -hide_banner -nostats -i "$stream" -f rawvideo -pix_fmt nv12 -s 1920x1080 -i "$shown" \
    -lavfi "[0:v]settb=1/30,setpts=N,format=yuv420p[a];[1:v]settb=1/30,setpts=N,format=yuv420p[b];[a][b]psnr=stats_file=$stream.psnr" \
    -f null - 2>/dev/null
  # Frame m - 1 is the last moving one; the still picture's k-th offer is m - 1 + k.
  awk -v m="$converge_moving" -v name="$name" -v cpu="$cpu" -v lo="$lo" -v hi="$hi" \
    -v mk="$moving_kbps" -v sk="$still_kbps" '
    { for (i = 1; i <= NF; i++) if ($i ~ /^psnr_y:/) y[NR - 1] = substr($i, 8) }
    END {
      for (i = 0; i < m; i++) sum += y[i]
      printf "| %-30s | %6.2f (%5.2f-%5.2f) | %7.0f | %6.2f | %7.0f | %6.2f | %6.2f | %6.2f | %6.2f |\n",
        name, cpu, lo, hi, mk, sum / m, sk, y[m], y[m + 4], y[m + 10], y[NR - 1]
    }' "$stream.psnr"
}

if [ "$set_name" = converge ] || [ "$set_name" = all ]; then
  echo "Moving then still (text desktop, $converge_moving frames moving, $converge_still refresh offers):"
  echo "| variant                        | CPU ms/frame          | moving kbit/s | PSNR-Y | still kbit/s | 0.2 s | 1 s | key+1 s | end |"
  echo "|--------------------------------|-----------------------|---------|--------|---------|--------|--------|--------|--------|"
  for v in "${converge_variants[@]}"; do
    # shellcheck disable=SC2086  # options are words
    converge_row "${v%%|*}" ${v#*|}
  done
fi
if [ "$set_name" = analysis ] || [ "$set_name" = all ]; then
  echo "Analysis settings (x264 CPU per frame, $runs runs, cores $cores):"
  run_set "motion testsrc2 textbox" "${analysis_variants[@]}"
fi
if [ "$set_name" = rate ] || [ "$set_name" = all ]; then
  echo "Rate control:"
  run_set "motion testsrc2 textbox still still-mb" "${rate_variants[@]}"
fi
if [ "$set_name" = mode ] || [ "$set_name" = all ]; then
  echo "Rate-control mode:"
  run_set "motion testsrc2 textbox still" "${mode_variants[@]}"
fi

# FFmpeg's libx264 on the full-motion source with the same settings as before
# (superfast, zero latency, four threads, 4:2:0, 8 Mbit/s and its VBV): the
# whole process's CPU per frame, median of the runs.
ffmpeg_cpu() {
  local cpus=() r t
  for ((r = 0; r < runs; r++)); do
    t=$( { TIMEFORMAT=%3U+%3S; time taskset -c "$cores" ffmpeg -hide_banner -loglevel error -y \
      -f rawvideo -pix_fmt nv12 -s 1920x1080 -r 30 -i "$out/$1.nv12" -c:v libx264 -preset superfast \
      -tune zerolatency -threads 4 -profile:v high -bf 0 -g 90 -sc_threshold 0 -b:v 8M \
      -maxrate 12M -bufsize 6M -f h264 /dev/null; } 2>&1)
    cpus+=("$(awk -v t="$t" -v n="$frames" 'BEGIN { split(t, a, "+"); printf "%.2f", (a[1] + a[2]) * 1000 / n }')")
  done
  printf '%s\n' "${cpus[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p"
}
if [ "$set_name" = all ]; then
  for source in motion testsrc2; do
    echo "FFmpeg libx264, $source, whole process: $(ffmpeg_cpu $source) ms CPU/frame"
  done
  # Text before and after, beside the source: a 320x120 crop of frame 45 of
  # the text desktop, source | before | chosen.
  crop="select=eq(n\\,45),crop=320:120:8:96"
  ff -f rawvideo -pix_fmt nv12 -s 1920x1080 -i "$out/textbox.nv12" -i "$(stream_of before textbox)" \
    -i "$(stream_of "floor 18 (chosen)" textbox)" -filter_complex \
    "[0:v]$crop[a];[1:v]$crop[b];[2:v]$crop[c];[a][b][c]hstack=3" -frames:v 1 bench/quality_text_crop.png
  echo "Text crop (source | before | chosen): bench/quality_text_crop.png"
fi
