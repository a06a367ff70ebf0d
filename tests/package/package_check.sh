#!/usr/bin/env bash
# Builds the Debian package of a build tree, unpacks it into a throwaway root
# and runs the programs from there, on the private display:
#   - the package holds the three programs and the two manual pages, nothing else;
#   - it depends on runtime libraries only (no -dev package, no test tool) and
#     recommends the optional servers;
#   - the installed binaries carry no path into the build tree, answer
#     `version`, `displays` and a malformed command line, and the installed
#     host drives the installed helper by default;
#   - man renders the installed (compressed) pages without warnings.
#   package_check.sh <build tree> <version>
set -euo pipefail
tree=$1 version=$2
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$tree/CPackConfig.cmake" -G DEB -B "$dir/package" >"$dir/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$dir/cpack.log")"
arch=$(dpkg --print-architecture)
deb="$dir/package/skylanterncapture_${version}_${arch}.deb"
[ -f "$deb" ] || fail "no $deb; cpack wrote: $(ls "$dir/package")"

# Contents: exactly these files.
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sort)
expected="./usr/bin/SkylanternCapture
./usr/bin/skylantern-host
./usr/bin/skylantern-painter
./usr/share/man/man1/SkylanternCapture.1.gz
./usr/share/man/man1/skylantern-host.1.gz"
[ "$files" = "$expected" ] || fail "the package holds: $files"

# Relations.
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libx264- libyuv0 libxcb1 libxcb-shm0 libxcb-damage0 libxcb-randr0 \
  libxcb-xfixes0 libxcb-res0 libxcursor1 libpulse0 libibus-1.0-5 libglib2.0-0 libicu; do
  [[ ", $depends" == *", $library"* ]] || fail "Depends lacks $library: $depends"
done
for tool in -dev xvfb ffmpeg pulseaudio ibus-hangul xdotool xclip sox gtest gmock benchmark python; do
  [[ "$depends" != *"$tool"* ]] || fail "Depends holds $tool: $depends"
done
recommends=$(dpkg-deb -f "$deb" Recommends)
for wanted in "pulseaudio | pipewire-pulse" ibus; do
  [[ "$recommends" == *"$wanted"* ]] || fail "Recommends lacks $wanted: $recommends"
done

# The throwaway root.
root="$dir/root"
dpkg-deb -x "$deb" "$root"
helper="$root/usr/bin/SkylanternCapture"
host="$root/usr/bin/skylantern-host"
for program in "$helper" "$host" "$root/usr/bin/skylantern-painter"; do
  ! readelf -d "$program" | grep -qE "RPATH|RUNPATH" || fail "$program keeps a library path"
done

out=$("$helper" version) || fail "version exited with $?"
[ "$out" = "SkylanternCapture $version" ] || fail "version printed \"$out\""
out=$("$host" --version) || fail "host --version exited with $?"
[ "$out" = "skylantern-host $version" ] || fail "host --version printed \"$out\""

status=0
"$helper" >"$dir/out" 2>"$dir/err" || status=$?
[ "$status" -eq 1 ] || fail "no arguments: exit code $status"
[ ! -s "$dir/out" ] || fail "no arguments: output on standard output"
printf 'usage: SkylanternCapture capture <displayID> <w> <h> <fps> <bitrate> | cursor\n' >"$dir/usage"
cmp -s "$dir/err" "$dir/usage" || fail "usage text: $(cat "$dir/err")"

"$helper" displays >"$dir/displays" || fail "displays exited with $?"
grep -Eqx '[0-9]+ -?[0-9]+ -?[0-9]+ [0-9]+ [0-9]+ .+' "$dir/displays" ||
  fail "displays printed: $(cat "$dir/displays")"
read -r id _ <"$dir/displays"

# No --helper: the installed host must find the installed helper beside it.
"$host" capture --duration 1 --video "$dir/run.h264" -- "$id" 320 240 15 300000 >"$dir/summary.json" ||
  fail "the installed host's capture failed: $(cat "$dir/summary.json")"
grep -Eq '"frames": [1-9]' "$dir/summary.json" || fail "no frames: $(cat "$dir/summary.json")"

bash "$here/man_pages_check.sh" "$version" "$root"/usr/share/man/man1/*.1.gz
echo "ok: $(basename "$deb"), Depends: $depends"
