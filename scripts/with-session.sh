#!/usr/bin/env bash
# Runs a command inside a private desktop session: an Xvfb display (MIT-SHM,
# DAMAGE, RANDR, XFIXES), a PulseAudio server whose default sink is a null sink
# "cap_sink", and a D-Bus session bus. Stops all three afterwards, whatever
# the command did, and exits with the command's code.
#
#   scripts/with-session.sh ctest --test-dir build
#   SKY_SCREEN=1280x720x24 scripts/with-session.sh ./my-tool
#
# With SKY_SESSION=wayland it is a GNOME Wayland session instead: its own
# session bus, PipeWire with WirePlumber, mutter headless with one virtual
# monitor (connector Meta-0, SKY_WAYLAND_MONITOR, default 1280x720; a list
# such as 1280x720,1024x768 makes one monitor of each, Meta-0, Meta-1, ...) and
# weston-simple-shm animating it. The desktop portal is bus-activated on first
# use; SKY_SESSION_PORTAL=1 starts it up front. The daemons get a private
# HOME and XDG_RUNTIME_DIR; DISPLAY is unset, unless SKY_SESSION_XWAYLAND=1
# turns mutter's Xwayland on: DISPLAY and XAUTHORITY then name it. Audio is
# PipeWire's PulseAudio server (pipewire-pulse), default sink "cap_sink".
#
#   SKY_SESSION=wayland scripts/with-session.sh ctest --test-dir build -L wayland
set -euo pipefail

screen=${SKY_SCREEN:-1920x1080x24}
dir=$(mktemp -d "${TMPDIR:-/tmp}/skylantern-session.XXXXXX")
pids=()

cleanup() {
  # Last started first: the client before mutter, mutter before PipeWire and
  # the bus. Each is waited for, so none is left a zombie (PID 1 may not reap).
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  # The document portal, which the desktop portal activates, mounts a FUSE
  # file system in the runtime directory that may outlive the bus for a moment.
  local mountpoint _
  while read -r _ mountpoint _; do
    case $mountpoint in
      "$dir"/*) umount -l "$mountpoint" 2>/dev/null || true ;;
    esac
  done </proc/mounts
  # Removing the session's files never changes the command's exit code.
  rm -rf "$dir" 2>/dev/null || { sleep 0.5; rm -rf "$dir" 2>/dev/null; } || true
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

if [ "${SKY_SESSION:-x11}" = wayland ]; then
  # The bus and everything it activates (portal, permission store) keep their
  # state in the session's own home and runtime directory.
  mkdir -p "$dir/xdg" "$dir/home"
  chmod 700 "$dir/xdg"
  export XDG_RUNTIME_DIR="$dir/xdg"
  export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME WAYLAND_DISPLAY=wayland-sky
  unset DISPLAY
  session_home="$dir/home"
  HOME="$session_home" dbus-daemon --session --nofork --nopidfile --print-address=3 \
    3>"$dir/bus" >/dev/null 2>&1 &
  pids+=($!)
  wait_for "the session bus" test -s "$dir/bus"
  export DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$dir/bus")"

  # Without WirePlumber no stream links, and no frame arrives.
  HOME="$session_home" pipewire >"$dir/pipewire.log" 2>&1 &
  pids+=($!)
  wait_for "PipeWire" test -S "$XDG_RUNTIME_DIR/pipewire-0"
  HOME="$session_home" wireplumber >"$dir/wireplumber.log" 2>&1 &
  pids+=($!)
  # PipeWire's PulseAudio server, with a 48 kHz stereo null sink "cap_sink"
  # as the default sink, as in the X11 session.
  HOME="$session_home" pipewire-pulse >"$dir/pipewire-pulse.log" 2>&1 &
  pids+=($!)
  unset PULSE_SERVER
  wait_for "pipewire-pulse" pactl info
  # pipewire-pulse answers `info` before it can load modules ("Failure: Not
  # supported" for a moment): the sink is asked for until it is made.
  wait_for "the null sink" pactl load-module module-null-sink sink_name=cap_sink \
    'sink_properties=audio.rate=48000 audio.channels=2'
  wait_for "the default sink" pactl set-default-sink cap_sink

  x11=(--no-x11)
  if [ "${SKY_SESSION_XWAYLAND:-0}" = 1 ]; then x11=(); fi
  monitors=()
  IFS=, read -ra sizes <<<"${SKY_WAYLAND_MONITOR:-1280x720}"
  for size in "${sizes[@]}"; do monitors+=(--virtual-monitor "$size"); done
  HOME="$session_home" mutter --headless --wayland "${x11[@]}" "${monitors[@]}" \
    --wayland-display="$WAYLAND_DISPLAY" >"$dir/mutter.log" 2>&1 &
  pids+=($!)
  gdbus wait --session --timeout 15 org.gnome.Mutter.ScreenCast
  wait_for "the Wayland socket" test -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY"
  dbus-update-activation-environment WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_RUNTIME_DIR \
    XDG_SESSION_TYPE >/dev/null 2>&1
  if [ "${SKY_SESSION_XWAYLAND:-0}" = 1 ]; then
    # mutter names its X display and the cookie file in its log.
    wait_for "Xwayland" grep -q "Using public X11 display" "$dir/mutter.log"
    export DISPLAY=$(sed -n 's/.*Using public X11 display \(:[0-9]*\).*/\1/p' "$dir/mutter.log" | head -n1)
    auth=$(ls "$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.* 2>/dev/null | head -n1 || true)
    if [ -n "$auth" ]; then export XAUTHORITY="$auth"; fi
    wait_for "the X display" xdpyinfo
  fi

  weston-simple-shm >"$dir/client.log" 2>&1 &
  pids+=($!)
  if [ "${SKY_SESSION_PORTAL:-0}" = 1 ]; then
    HOME="$session_home" /usr/libexec/xdg-desktop-portal >"$dir/portal.log" 2>&1 &
    pids+=($!)
    gdbus wait --session --timeout 15 org.freedesktop.portal.Desktop
  fi

  export SKY_SESSION_DIR="$dir"
  status=0
  "$@" || status=$?
  exit "$status"
fi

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
