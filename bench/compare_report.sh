# The figures, the latency plot, the goals chart and the BENCHMARKS.md section
# of bench/compare.sh, from its measurements ($work/results, $work/checks).
# Sourced by it after the run, with its settings in scope.

# values <case> <capturer> <phase> <key>: one value per round
values() {
  awk -v s="$1" -v c="$2" -v p="$3" -v k="$4" '$1 == s && $2 == c && $3 == p {
    for (i = 4; i <= NF; i++) { split($i, kv, "="); if (kv[1] == k) print kv[2] } }' "$work/results"
}
# stats: "median min max" of the numbers on standard input
stats() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "nan nan nan"; exit }
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    print m, v[1], v[NR] }'
}
# figure <case> <capturer> <phase> <key> [scale]: "median min max", scaled
figure() {
  values "$1" "$2" "$3" "$4" | awk -v s="${5:-1}" '{ print $1 * s }' | stats
}
fmt() {  # fmt "median min max" digits: "m (min–max)", or "m" for one round
  awk -v d="$2" '{
    if ($1 == "nan") { print "n/a"; exit }
    if ($2 == $3) printf "%.*f", d, $1; else printf "%.*f (%.*f–%.*f)", d, $1, d, $2, d, $3 }' <<<"$1"
}
median_of() { cut -d' ' -f1 <<<"$1"; }
ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN { if (a != "nan" && b != "nan" && b > 0) printf "%.3f", a / b; else print "n/a" }'
}
verdict() {  # verdict <ratio> <goal>
  awk -v r="$1" -v g="$2" 'BEGIN {
    if (r == "n/a") { print "n/a"; exit }
    if (r <= g) printf "met"; else printf "missed by %.0f %%", 100 * (r / g - 1) }'
}
failures() { awk '/ failed=/ { n++ } END { print n + 0 }' "$work/results"; }

# row <case> <label> <phase> <key> <digits> [scale]: a table row, the peers' figures and ours / each
row() {
  local s=$1 label=$2 phase=$3 key=$4 digits=$5 scale=${6:-1} line c ours
  ours=$(figure "$s" ours "$phase" "$key" "$scale")
  line="| $label | $(fmt "$ours" "$digits")"
  for c in ffmpeg gstreamer; do line+=" | $(fmt "$(figure "$s" "$c" "$phase" "$key" "$scale")" "$digits")"; done
  for c in ffmpeg gstreamer; do
    line+=" | $(ratio "$(median_of "$ours")" "$(median_of "$(figure "$s" "$c" "$phase" "$key" "$scale")")")"
  done
  echo "$line |"
}
table() {  # table <case>
  local s=$1
  echo "| measure | ours | FFmpeg | GStreamer | ours / FFmpeg | ours / GStreamer |"
  echo "|---|---|---|---|---|---|"
  row "$s" "full motion: frames per second" motion fps 1
  row "$s" "full motion: distinct pictures per second" motion new_fps 1
  row "$s" "full motion: CPU ms per encoded frame" motion cpu_ms_per_frame 2
  row "$s" "full motion: CPU ms per distinct picture" motion cpu_ms_per_new_picture 2
  row "$s" "full motion: kbit/s" motion kbit_s 0
  row "$s" "full motion: peak RSS, MiB" motion peak_rss_kb 1 0.0009765625
  row "$s" "moving box: frames per second" box fps 1
  row "$s" "moving box: distinct pictures per second" box new_fps 1
  row "$s" "moving box: CPU ms per encoded frame" box cpu_ms_per_frame 2
  if [ -n "$(values "$s" ours blink cpu_s)" ]; then
    row "$s" "blinking square: CPU s over ${window} s" blink cpu_s 3
    row "$s" "blinking square: frames per second" blink fps 1
    row "$s" "blinking square: distinct pictures per second" blink new_fps 1
    row "$s" "still screen: CPU s over ${still_window} s" still cpu_s 3
    row "$s" "still screen: frames per second" still fps 1
    row "$s" "latency p50, ms" latency p50_ms 1
    row "$s" "latency p95, ms" latency p95_ms 1
  fi
}
# goal <label> <phase> <key> <goal> <peers...>: a row of the goals table at 1080p30
goal() {
  local label=$1 phase=$2 key=$3 target=$4 s="${main_size}@$fps" line c r ours
  shift 4
  ours=$(median_of "$(figure "$s" ours "$phase" "$key")")
  line="| $label | ≤ $target×"
  for c in ffmpeg gstreamer; do
    if [[ " $* " == *" $c "* ]]; then
      r=$(ratio "$ours" "$(median_of "$(figure "$s" "$c" "$phase" "$key")")")
      line+=" | $r ($(verdict "$r" "$target"))"
    else
      line+=" | —"
    fi
  done
  echo "$line |"
}
# charted_goal <scenario> <measure> <goal args...>: the goal's row, and its
# medians as a line of the goals chart's measurements ($goals_data)
charted_goal() {
  local scenario=$1 measure=$2 phase=$4 key=$5 target=$6 s="${main_size}@$fps" c line
  shift 2
  goal "$@"
  line="$scenario | $measure | $target"
  for c in "${capturers[@]}"; do
    line+=" | $(median_of "$(figure "$s" "$c" "$phase" "$key")" | sed 's/^nan$/n\/a/')"
  done
  echo "$line" >>"$goals_data"
}

# ---- Wayland ---------------------------------------------------------------------
wayland_case="wayland-${wayland_size}@$fps"
x11_case="${wayland_size}@$fps"   # ours on Xvfb at the same size: the X11 reference
has_wayland() { [ -n "$(values "$wayland_case" ours-gnome motion fps)$(values "$wayland_case" gst-pipewire motion fps)" ]; }
wayland_label() {
  case $1 in
    ours-gnome) echo "ours, GNOME API" ;; ours-portal) echo "ours, portal" ;;
    gst-pipewire) echo "GStreamer pipewiresrc" ;;
  esac
}
# wayland_row <label> <phase> <key> <digits> [scale [counted]]: ours both ways, GStreamer,
# ours on X11, and ours / each (not for a count: "counted")
wayland_row() {
  local label=$1 phase=$2 key=$3 digits=$4 scale=${5:-1} counted=${6:-} line c gst x11 m
  gst=$(median_of "$(figure "$wayland_case" gst-pipewire "$phase" "$key" "$scale")")
  x11=$(median_of "$(figure "$x11_case" ours "$phase" "$key" "$scale")")
  line="| $label"
  for c in "${wayland_capturers[@]}"; do
    line+=" | $(fmt "$(figure "$wayland_case" "$c" "$phase" "$key" "$scale")" "$digits")"
  done
  line+=" | $(fmt "$(figure "$x11_case" ours "$phase" "$key" "$scale")" "$digits")"
  for c in ours-gnome ours-portal; do
    m=$(median_of "$(figure "$wayland_case" "$c" "$phase" "$key" "$scale")")
    if [ -n "$counted" ]; then line+=" | — | —"; else line+=" | $(ratio "$m" "$gst") | $(ratio "$m" "$x11")"; fi
  done
  echo "$line |"
}
wayland_table() {
  echo "| measure | ours, GNOME API | ours, portal | GStreamer pipewiresrc | ours on X11 (Xvfb) | GNOME / GStreamer | GNOME / X11 | portal / GStreamer | portal / X11 |"
  echo "|---|---|---|---|---|---|---|---|---|"
  wayland_row "full motion: frames per second" motion fps 1
  wayland_row "full motion: distinct pictures per second" motion new_fps 1
  wayland_row "full motion: CPU ms per encoded frame" motion cpu_ms_per_frame 2
  wayland_row "full motion: CPU ms per distinct picture" motion cpu_ms_per_new_picture 2
  wayland_row "full motion: kbit/s" motion kbit_s 0
  wayland_row "full motion: peak RSS, MiB" motion peak_rss_kb 1 0.0009765625
  wayland_row "moving box: frames per second" box fps 1
  wayland_row "moving box: distinct pictures per second" box new_fps 1
  wayland_row "moving box: CPU ms per encoded frame" box cpu_ms_per_frame 2
  wayland_row "latency p50, ms" latency p50_ms 1
  wayland_row "latency p95, ms" latency p95_ms 1
  wayland_row "latency: changes seen, of $changes" latency matched 0 1 counted
}
# wayland_goal <label> <phase> <key> <goal> <against: gst-pipewire | x11>: GNOME's and the portal's ratio
wayland_goal() {
  local label=$1 phase=$2 key=$3 target=$4 against=$5 base line c r
  if [ "$against" = x11 ]; then
    base=$(median_of "$(figure "$x11_case" ours "$phase" "$key")")
  else
    base=$(median_of "$(figure "$wayland_case" gst-pipewire "$phase" "$key")")
  fi
  line="| $label | ≤ $target×"
  for c in ours-gnome ours-portal; do
    r=$(ratio "$(median_of "$(figure "$wayland_case" "$c" "$phase" "$key")")" "$base")
    line+=" | $r ($(verdict "$r" "$target"))"
  done
  echo "$line |"
}
wayland_section() {
  local c argv gst_fps seconds
  echo
  echo "### Wayland: ${wayland_size}, 30 fps, headless GNOME"
  echo
  local mutter_version pipewire_version
  mutter_version=$(mutter --version 2>/dev/null | sed -n 's/^mutter //p; T; q')
  pipewire_version=$(pipewire --version 2>/dev/null | sed -n 's/.*libpipewire //p; T; q')
  echo "One GNOME session (mutter ${mutter_version:-?}, headless, one virtual monitor of ${wayland_size},"
  echo "Xwayland on; PipeWire ${pipewire_version:-?}). The painter draws the same modes as on X11,"
  echo "under Xwayland on an override-redirect window covering the monitor (\`--window\`: a rootless"
  echo "X server's root is never shown), over the session's own Wayland client. Each capture opens a"
  echo "screen cast of its own: ours through GNOME's screen-cast API and through the desktop portal"
  echo "(its consent answered once by the test fixture's clicker, then restored), GStreamer's"
  echo "pipewiresrc on the node of a screen cast that \`bench/gnome_screen_cast_node.py\` opens"
  echo "through GNOME's API for it and holds while it runs (the pointer hidden in every one). The"
  echo "same rounds, rotating order, warm-up and windows as on X11; *ours on X11* is the"
  echo "${wayland_size} rows of the Xvfb part above (the same painter, same modes, same size)."
  echo
  display_id='<id>' portal_display_id='<id>' node='<node>'
  for c in "${wayland_capturers[@]}"; do
    mapfile -t argv < <(argv_of "$c" W H "$fps")
    # Without the taskset of the CPU set (and for ours, the env before it).
    case $c in ours-*) argv=("${argv[0]}" "${argv[1]}" "${argv[@]:5}") ;; *) argv=("${argv[@]:3}") ;; esac
    echo "- **$(wayland_label "$c")**: \`$(quote "${argv[@]}")\`"
  done
  echo
  gst_fps=$(median_of "$(figure "$wayland_case" gst-pipewire motion new_fps)")
  local gnome_fps portal_fps
  gnome_fps=$(median_of "$(figure "$wayland_case" ours-gnome motion new_fps)")
  portal_fps=$(median_of "$(figure "$wayland_case" ours-portal motion new_fps)")
  echo "What mutter sends: on full motion painted at ${painter_fps} fps, each capturer asking for at"
  echo "most $fps a second, GStreamer received $(fmt "$gst_fps 0 0" 1) distinct pictures a second, ours"
  echo "$(fmt "$gnome_fps 0 0" 1) (GNOME API) and $(fmt "$portal_fps 0 0" 1) (portal): mutter's limit of each stream to"
  echo "$fps a second lets through fewer than that of its paints, where ours on X11 grabs $fps a"
  echo "second; the comparisons are per frame. The session's own Wayland client (weston-simple-shm)"
  echo "keeps animating under the painter's window, and mutter keeps sending pictures when the painter"
  echo "is still but for its changes, about 3 a second: in the latency runs GStreamer encoded"
  echo "$(fmt "$(figure "$wayland_case" gst-pipewire latency fps)" 1) frames a second, ours"
  echo "$(fmt "$(figure "$wayland_case" ours-gnome latency fps)" 1) (GNOME API) and $(fmt "$(figure "$wayland_case" ours-portal latency fps)" 1) (portal)."
  if [ -s "$work/wayland-time" ]; then
    seconds=$(sed -n 's/^wayland_seconds=//p' "$work/wayland-time")
    echo "The Wayland part took $(awk -v s="$seconds" 'BEGIN { printf "%.1f", s / 60 }') minutes of the run."
  fi
  echo
  wayland_table
  echo
  echo "Goals on Wayland, ours / the reference, medians:"
  echo
  echo "| measure | goal | GNOME API | portal |"
  echo "|---|---|---|---|"
  wayland_goal "CPU per encoded frame, full motion / ours on X11" motion cpu_ms_per_frame 1.0 x11
  wayland_goal "CPU per encoded frame, moving box / ours on X11" box cpu_ms_per_frame 1.0 x11
  wayland_goal "CPU per encoded frame, full motion / GStreamer" motion cpu_ms_per_frame 0.4 gst-pipewire
  wayland_goal "CPU per encoded frame, moving box / GStreamer" box cpu_ms_per_frame 0.4 gst-pipewire
  wayland_goal "peak RSS (full motion) / GStreamer" motion peak_rss_kb 1.0 gst-pipewire
  wayland_goal "glass-to-wire latency p50 / GStreamer" latency p50_ms 0.9 gst-pipewire
}

# ---- the latency plot -----------------------------------------------------------
main_case="${main_size}@$fps"
plot_lines=()
for c in "${capturers[@]}"; do
  [ -s "$work/latency-$c" ] || continue
  sort -g "$work/latency-$c" | awk -v n="$(wc -l <"$work/latency-$c")" '{ print $1, NR / n }' \
    >"$work/cdf-$c"
  plot_lines+=("\"$work/cdf-$c\" using 1:2 with steps lw 3 title \"$c\"")
done
if [ ${#plot_lines[@]} -gt 0 ]; then
  joined=$(IFS=,; echo "${plot_lines[*]}")
  gnuplot <<EOF || die "gnuplot failed"
set terminal svg size 820,500 dynamic noenhanced background rgb "white" font "sans,13"
set output "$plot"
set title "Glass-to-wire latency at $main_case: ${changes} changes x ${rounds} rounds each"
set xlabel "from the change to the arrival of the first frame showing it (ms, log scale)"
set ylabel "fraction of changes"
set logscale x
set yrange [0:1]
set grid
set key top left
plot $joined
EOF
fi

# ---- whether the peers keep up at 60 fps ----------------------------------------
sixty="" keep=no
if [ -n "$(values "${main_size}@60" ours motion fps)" ]; then
  keep=yes
  sixty="One round of full motion at ${main_size}, 60 fps (painted at 60 fps):"
  for c in "${capturers[@]}"; do
    f=$(median_of "$(figure "${main_size}@60" "$c" motion fps)")
    n=$(median_of "$(figure "${main_size}@60" "$c" motion new_fps)")
    sixty+=" $c $(fmt "$f 0 0" 1) frames and $(fmt "$n 0 0" 1) distinct pictures per second,"
    awk -v f="$f" -v n="$n" 'BEGIN { exit !(f >= 57 && n >= 54) }' || keep=no
  done
  if [ "$keep" = yes ]; then
    sixty="${sixty%,}: every one keeps up (at least 57 frames and 54 distinct pictures a second)."
  else
    sixty="${sixty%,}: not every one keeps up (57 frames and 54 distinct pictures a second), so 60 fps is left out of the tables."
  fi
fi

# ---- BENCHMARKS.md --------------------------------------------------------------
cpu_model=$(sed -n 's/^model name[[:space:]]*: //p; T; q' /proc/cpuinfo)
ffmpeg_version=$("$ffmpeg" -version | sed -n 1p | cut -d' ' -f3)
gst_version=$("$gst" --version | sed -n 's/^GStreamer //p; T; q')
x264enc_version=$(gst-inspect-1.0 x264enc | sed -n 's/^ *Version *//p' | sed -n 1p)
x264_version=$(dpkg-query -W -f='${Package} ${Version}' 'libx264-1*' 2>/dev/null | head -n 1 || true)
# quote <argv...>: one line a shell would split back into the same words
quote() {
  local a out=""
  for a in "$@"; do
    [[ "$a" =~ [\ \(\)\;\&] ]] && a="'$a'"
    out+="${a#"$PWD/$tree/src/app/"} "
  done
  echo "${out% }"
}
label() { case $1 in ours) echo ours ;; ffmpeg) echo FFmpeg ;; gstreamer) echo GStreamer ;; esac; }
begin='<!-- bench/compare.sh: begin -->'
end='<!-- bench/compare.sh: end -->'
{
  echo "$begin"
  echo "## The capture pipeline against FFmpeg and GStreamer"
  echo
  echo "Written by \`$command_line\` at $revision on $(date -u '+%Y-%m-%d %H:%M UTC'), in"
  echo "$minutes minutes: $(nproc) CPUs ($cpu_model), Linux $(uname -r), load average $load_before"
  echo "before and $load_after after (the machine is shared). All three capturers run pinned to CPUs"
  echo "$cpus (\`taskset -c $cpus\`), the painter on the others. FFmpeg $ffmpeg_version, GStreamer"
  echo "${gst_version:-?} (x264enc ${x264enc_version:-?}), ${x264_version:-libx264}."
  echo
  echo "Each size is a private Xvfb of its own, on which skylantern-painter draws. The commands at"
  echo "30 fps (\`W\`, \`H\` the size, \`:N\` the display, \`<id>\` its id in \`SkylanternCapture displays\`):"
  echo
  display_id='<id>'
  width=W height=H
  for c in "${capturers[@]}"; do
    mapfile -t argv < <(DISPLAY=:N argv_of "$c" W H "$fps")
    echo "- **$(label "$c")**: \`$(quote "${argv[@]:3}")\`"
  done
  echo
  echo "Ours is driven by the reference host's session, which answers every frame-ready notice"
  echo "with E at once. Ours runs x264 in CBR: a VBV max rate of the bit rate and a buffer of half a"
  echo "second of it, so that no second carries more than 3/16 of the bit rate in bytes; FFmpeg is"
  echo "given the same, and x264enc, which sets its VBV max rate to its \`bitrate\` whatever its"
  echo "option string says, the same buffer. What each stream is (ffprobe: High profile, 4:2:0, the display's size;"
  echo "$(grep -c MISMATCH "$work/checks" || true) mismatches), and the settings x264 wrote into it:"
  echo
  echo '```'
  cat "$work/checks"
  echo '```'
  echo
  echo "$rounds round(s) at each size, the order of the three rotating each round; median (min–max)"
  echo "over the rounds. $(failures) measurement(s) failed."
  for size in "${sizes[@]}"; do
    echo
    echo "### ${size}, 30 fps"
    echo
    table "${size}@$fps"
  done
  if [ -n "$sixty" ]; then
    echo
    echo "$sixty"
    if [ "$keep" = yes ]; then
      echo
      echo "### ${main_size}, 60 fps (one round)"
      echo
      # Full motion only; sed, not head, reads the rest (pipefail).
      table "${main_size}@60" | sed -n 1,8p
    fi
  fi
  if has_wayland; then wayland_section; fi
  echo
  echo "### Goals at ${main_size}, 30 fps: ours / each peer, medians"
  echo
  echo "| measure | goal | ours / FFmpeg | ours / GStreamer |"
  echo "|---|---|---|---|"
  {
    echo "# CPU at ${main_size}, 30 fps, by scenario: ours beside FFmpeg and GStreamer"
    echo "# medians of $rounds round(s); bench/compare.sh at $revision, $(date -u '+%Y-%m-%d')"
    echo "# scenario | measure | goal | ours | FFmpeg | GStreamer"
  } >"$goals_data"
  charted_goal "full motion" "CPU ms per encoded frame" \
    "CPU per encoded frame, full motion" motion cpu_ms_per_frame 0.6 ffmpeg gstreamer
  charted_goal "moving box" "CPU ms per encoded frame" \
    "CPU per encoded frame, moving box on a still desktop" box cpu_ms_per_frame 0.5 ffmpeg gstreamer
  charted_goal "blinking square" "CPU s over ${window} s" \
    "CPU s over the window, blinking square" blink cpu_s 0.05 ffmpeg gstreamer
  charted_goal "still screen" "CPU s over ${still_window} s" \
    "CPU s over ${still_window} s, still screen" still cpu_s 0.02 ffmpeg gstreamer
  goal "glass-to-wire latency p50" latency p50_ms 0.25 ffmpeg
  goal "peak RSS (full motion)" motion peak_rss_kb 1.0 gstreamer
  echo
  # Written as the table is; drawn from the same numbers.
  python3 bench/chart_svg.py goals "$goals_data" "$goals_chart" >&2 || die "the goals chart failed"
  echo "![CPU by scenario at ${main_size}, 30 fps: ours beside FFmpeg and GStreamer, with each goal]($goals_chart)"
  echo
  echo "The bars are the medians of the CPU goals above, kept in \`$goals_data\`; the dashed line"
  echo "is the goal, against the lower of the two peers. \`python3 bench/chart_svg.py goals $goals_data"
  echo "$goals_chart\` draws it again."
  echo
  if [ -s "$plot" ]; then
    echo "![Latency distributions]($plot)"
    echo
  fi
  echo "How each figure is taken (skylantern-compare, tools/compare, starts each capturer, reads its"
  echo "video as it arrives and measures it; the reader, the host's side, is counted for none):"
  echo
  echo "- *CPU per encoded frame*: CPU time (all threads) of the capturer's process tree over a"
  echo "  ${window} s window that starts ${warmup} s after its first frame, divided by the frames whose last"
  echo "  byte arrived in the window; *frames per second*: those frames over the window."
  echo "- *Distinct pictures*: the frames of the window whose picture, decoded at 1/8 size, differs"
  echo "  from the one before: by 2 or more levels on average, or in 4 or more of its pixels by 40"
  echo "  or more levels (a repeated input comes out as a refinement: close, not equal). A capturer"
  echo "  that sends a frame for every grab of an unchanged screen counts frames, not pictures."
  echo "- *Full motion*: every pixel changes, painted at ${painter_fps} fps; *moving box*: a 200x200 box"
  echo "  crossing a still desktop at ${painter_fps} fps; *blinking square*: a 64x64 square on the still"
  echo "  desktop, shown and hidden every 250 ms; *still screen*: the still desktop, a ${still_window} s window."
  echo "- *Latency*: on a still screen the painter makes $changes changes (a 64x64 square), ${interval_ms} ms"
  echo "  apart, and records each one's CLOCK_MONOTONIC time once the X server has drawn it. A"
  echo "  change's latency is the time to the arrival of the last byte of the first frame whose"
  echo "  picture shows it (the received stream decoded afterwards, the square's centre looked at)."
  echo "  p50 and p95 per round, nearest rank."
  echo "- *Peak RSS*: VmHWM of the capturer's process at the end of the full-motion window."
  echo "- *On Wayland* the same, the painter drawn under Xwayland: a change's time is when Xwayland"
  echo "  has drawn it, so its latency holds mutter's composition and its screen cast besides the"
  echo "  capturer's own work."
  echo "- After each window the capturer is stopped in its own way (ours Q, FFmpeg \`q\`, gst-launch"
  echo "  SIGINT, which \`-e\` turns into end-of-stream), then with SIGTERM and SIGKILL if slow; the"
  echo "  measurement stands either way (\`stopped_by=\`, \`stop_clean=\` in the lines below)."
  echo
  echo "<details><summary>Every measurement of the run</summary>"
  echo
  echo '```'
  cat "$work/results"
  echo '```'
  echo "</details>"
  echo "$end"
} >"$work/section.md"

# Replace the section in place, or the one an earlier version of this script
# wrote between markers of its own name; what others wrote around it stays.
marker='^<!-- bench/compare[a-z_]*\.sh: (begin|end) -->$'
if [ -f "$out_md" ] && grep -qE "$marker" "$out_md"; then
  awk -v m="$marker" -v f="$work/section.md" '
    $0 ~ m && $0 ~ /begin/ { if (!done) while ((getline line < f) > 0) print line; skip = 1; done = 1; next }
    $0 ~ m && skip { skip = 0; next }
    !skip' "$out_md" >"$work/benchmarks.md"
  cp "$work/benchmarks.md" "$out_md"
else
  { if [ -f "$out_md" ]; then cat "$out_md"; echo; else printf '# Benchmarks\n\n'; fi
    cat "$work/section.md"; } >"$work/benchmarks.md"
  cp "$work/benchmarks.md" "$out_md"
fi
sed -n '/^| measure | goal/,/^$/p' "$out_md"
echo "wrote: $PWD/$out_md, $PWD/$goals_data, $PWD/$goals_chart${plot_lines:+, $PWD/$plot}" >&2
