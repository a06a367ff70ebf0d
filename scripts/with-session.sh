#!/usr/bin/env bash
# Runs a command inside a private desktop session: an Xvfb display (MIT-SHM,
# DAMAGE, RANDR, XFIXES), a PulseAudio server whose default sink is a null sink
# "cap_sink", and a D-Bus session bus. Stops all three afterwards, whatever
# the command did, and exits with the command's code.
#
#   scripts/with-session.sh ctest --test-dir build
#   SKY_SCREEN=1280x720x24 scripts/with-session.sh ./my-tool
set -euo pipefail

screen=${SKY_SCREEN:-1920x1080x24}
dir=$(mktemp -d "${TMPDIR:-/tmp}/skylantern-session.XXXXXX")
pids=()

cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

wait_for() {  # wait_for <what> <command...>: up to 10 s
  local what=$1; shift
  for _ in $(seq 100); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  echo "with-session: $what did not start" >&2
  return 1
}

# Session bus, for the file-manager and input-source tests. First, so that
# nothing started after it autolaunches a bus of its own.
dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$dir/bus" >/dev/null 2>&1 &
pids+=($!)
wait_for "the session bus" test -s "$dir/bus"
export DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$dir/bus")"

# X: let the server pick a free display number and tell us.
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset +extension RANDR \
  3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
pids+=($!)
wait_for "Xvfb" test -s "$dir/display"
export DISPLAY=":$(head -n1 "$dir/display")"
wait_for "the X display" xdpyinfo

# Audio: a private server that only we can reach, with a 48 kHz stereo null sink.
mkdir -p "$dir/xdg" "$dir/pulse-home"
chmod 700 "$dir/xdg"
XDG_RUNTIME_DIR="$dir/xdg" HOME="$dir/pulse-home" \
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --log-target="file:$dir/pulse.log" \
  -L "module-native-protocol-unix socket=$dir/pulse-native auth-anonymous=1" \
  -L "module-null-sink sink_name=cap_sink rate=48000 channels=2" >/dev/null 2>&1 &
pids+=($!)
export PULSE_SERVER="unix:$dir/pulse-native"
wait_for "PulseAudio" pactl info
pactl set-default-sink cap_sink

export SKY_SESSION_DIR="$dir"

status=0
"$@" || status=$?
exit "$status"
