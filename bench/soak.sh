#!/usr/bin/env bash
# A long capture run with audio and moving content, watched from outside:
# the helper's resident memory, open descriptors and threads every INTERVAL
# seconds, then the growth over the run. Not part of the test command.
#
#   bench/soak.sh                  one hour, a sample every 30 s
#   bench/soak.sh 180 10           three minutes, a sample every 10 s
#   bench/soak.sh 3600 30 build/release
#
# Growth is given from the first sample and from the second, since the first
# is taken while the encoder and the buffer pool are still warming up. The
# aim: under 1 MB of RSS over the hour and no descriptor growth. The samples
# are kept in bench/soak_samples.txt and drawn, by bench/chart_svg.py, as
# bench/soak.svg (the picture of RELIABILITY.md): a run replaces both.
set -euo pipefail
cd "$(dirname "$0")/.."
duration=${1:-3600}
interval=${2:-30}
tree=${3:-build/release}
if [[ -z "${SKY_SESSION_DIR:-}" ]]; then
  SKY_SCREEN=1280x720x24 exec scripts/with-session.sh "$0" "$duration" "$interval" "$tree"
fi
cmake --build "$tree" --target SkylanternCapture skylantern-host skylantern-painter >/dev/null

pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

"$tree/tools/painter/skylantern-painter" box --fps 30 >/dev/null 2>&1 &
pids+=($!)
sox -q -n -t pulseaudio cap_sink synth $((duration + 30)) sine 440 gain -12 >/dev/null 2>&1 &
pids+=($!)

id=$("$tree/src/app/SkylanternCapture" displays | head -n1 | cut -d' ' -f1)
summary=$(mktemp)
"$tree/tools/host/skylantern-host" capture --duration "$duration" \
  -- "$id" 1280 720 30 2000000 audio >"$summary" 2>/dev/null &
host=$!
pids+=($host)

helper=""
for _ in $(seq 100); do
  helper=$(pgrep -P "$host" | head -n1 || true)
  [[ -n "$helper" ]] && break
  sleep 0.1
done
[[ -n "$helper" ]] || { echo "soak: the helper did not start" >&2; exit 1; }

sample() {  # seconds rss_kb fds threads
  local rss threads fds
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$helper/status" 2>/dev/null) || return 1
  threads=$(awk '/^Threads:/ { print $2 }' "/proc/$helper/status")
  fds=$(ls "/proc/$helper/fd" | wc -l)
  echo "$1 $rss $fds $threads"
}

printf '%8s %10s %5s %8s\n' seconds rss_kB fds threads
samples=()
start=$(date +%s)
sleep 2  # past the start
while kill -0 "$helper" 2>/dev/null; do
  line=$(sample $(($(date +%s) - start))) || break
  samples+=("$line")
  # shellcheck disable=SC2086
  printf '%8s %10s %5s %8s\n' $line
  sleep "$interval"
done
wait "$host" || true

if ((${#samples[@]} >= 3)); then
  read -r _ rss0 fds0 thr0 <<<"${samples[0]}"
  read -r _ rss1 fds1 thr1 <<<"${samples[1]}"
  read -r t rssN fdsN thrN <<<"${samples[-1]}"
  echo "growth over ${t} s from the first sample:  rss $((rssN - rss0)) kB, fds $((fdsN - fds0)), threads $((thrN - thr0))"
  echo "growth from the second sample:             rss $((rssN - rss1)) kB, fds $((fdsN - fds1)), threads $((thrN - thr1))"
fi
echo "host summary:"
cat "$summary"
rm -f "$summary"

if ((${#samples[@]} >= 2)); then
  {
    echo "# Soak: the helper's memory, descriptors and threads over a capture of ${duration} s"
    echo "# bench/soak.sh $duration $interval on $(date -u '+%Y-%m-%d'): 1280x720, 30 fps, audio, a moving box"
    echo "seconds rss_kB fds threads"
    printf '%s\n' "${samples[@]}"
  } >bench/soak_samples.txt
  python3 bench/chart_svg.py soak bench/soak_samples.txt bench/soak.svg
  echo "wrote: $PWD/bench/soak_samples.txt, $PWD/bench/soak.svg"
fi
