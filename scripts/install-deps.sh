#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need
# (clang for the tree that checks thread safety, lld to link the test
# programs, dpkg-dev for the package's dependencies and lintian to check it,
# man-db and groff for the manual pages, python3 for the example host).
# Idempotent: installs only what is missing, and runs `apt-get update` once
# only when something is missing. System packages only.
#
#   scripts/install-deps.sh            # build, tests, demo
#   scripts/install-deps.sh --bench    # and the peers the comparison runs (bench/compare.sh), strace
set -euo pipefail

packages=(
  build-essential clang clang-format cmake ninja-build pkg-config lld
  libx264-dev libyuv-dev libasio-dev
  libxcb1-dev libxcb-shm0-dev libxcb-damage0-dev libxcb-randr0-dev libxcb-xfixes0-dev
  libxcb-image0-dev libxcb-xtest0-dev libxcb-res0-dev libx11-dev libxcursor-dev libxfixes-dev libxdamage-dev
  libpulse-dev libicu-dev libgtest-dev libgmock-dev libbenchmark-dev
  libibus-1.0-dev libglib2.0-dev
  xvfb xauth x11-utils x11-xserver-utils x11-apps xdotool xclip adwaita-icon-theme
  pulseaudio pulseaudio-utils sox libsox-fmt-pulse ffmpeg gnuplot-nox
  dbus dbus-x11 ibus ibus-hangul
  dpkg-dev lintian man-db groff-base python3 python3-gi
  # rsvg-convert, which the check of the benchmark pictures renders them with.
  librsvg2-bin
  # The Wayland screen source and its session (SKY_SESSION=wayland scripts/with-session.sh).
  libpipewire-0.3-dev libspa-0.2-dev
  mutter pipewire pipewire-bin wireplumber xdg-desktop-portal xdg-desktop-portal-gnome weston
  wl-clipboard xwayland pipewire-pulse libglib2.0-bin dbus-bin
  # A second cursor theme (whose low priority leaves Adwaita the machine's
  # default) and an XSETTINGS manager, for the cursor tests of two themes.
  dmz-cursor-theme xsettingsd
)
if [ "${1:-}" = --bench ]; then
  # GStreamer's ximagesrc, videoconvert, x264enc and fdsink, for bench/compare.sh.
  packages+=(gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
             gstreamer1.0-plugins-ugly)
  # and pipewiresrc, its peer on Wayland.
  packages+=(gstreamer1.0-pipewire)
  # strace counts the bytes a clipchange run receives, for bench/clipchange_cost.sh.
  packages+=(strace)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "installing: ${missing[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
