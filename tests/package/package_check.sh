#!/usr/bin/env bash
# Builds the Debian packages of a build tree, checks them with lintian,
# unpacks them into a throwaway root and runs the programs from there, on the
# private display:
#   - lintian (at the info level) finds nothing to report;
#   - the main package holds the helper, the reference host, their manual
#     pages and documents, nothing else; the tools package the painter, its
#     page and its own copyright and changelog;
#   - the packages depend on runtime libraries only (no -dev package, no test
#     tool) and the main one recommends the optional servers;
#   - the changelog's latest entry is this version, signed by the maintainer;
#   - the installed binaries carry no path into the build tree, answer
#     `version`, `displays` and a malformed command line, and the installed
#     host drives the installed helper by default;
#   - the document the helper's manual page names is installed, and man
#     renders the installed (compressed) pages without warnings.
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
tools_deb="$dir/package/skylanterncapture-tools_${version}_${arch}.deb"
[ -f "$deb" ] && [ -f "$tools_deb" ] || fail "cpack wrote: $(ls "$dir/package")"

# lintian's tags of every level up to info, none overridden here.
lintian --display-info --fail-on error,warning,info "$deb" "$tools_deb" >"$dir/lintian.log" 2>&1 ||
  fail "lintian: $(grep -v 'running with root privileges' "$dir/lintian.log")"

contents() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $NF}' | sort; }
expected="./usr/bin/SkylanternCapture
./usr/bin/skylantern-host
./usr/share/doc/skylanterncapture/PROTOCOL.md
./usr/share/doc/skylanterncapture/README.md
./usr/share/doc/skylanterncapture/changelog.gz
./usr/share/doc/skylanterncapture/copyright
./usr/share/man/man1/SkylanternCapture.1.gz
./usr/share/man/man1/skylantern-host.1.gz"
[ "$(contents "$deb")" = "$expected" ] || fail "the package holds: $(contents "$deb")"
expected="./usr/bin/skylantern-painter
./usr/share/doc/skylanterncapture-tools/changelog.gz
./usr/share/doc/skylanterncapture-tools/copyright
./usr/share/man/man1/skylantern-painter.1.gz"
[ "$(contents "$tools_deb")" = "$expected" ] || fail "the tools package holds: $(contents "$tools_deb")"

# Relations.
for package in "$deb" "$tools_deb"; do
  [ "$(dpkg-deb -f "$package" Version)" = "$version" ] ||
    fail "$(basename "$package"): version $(dpkg-deb -f "$package" Version)"
  depends=$(dpkg-deb -f "$package" Depends)
  for tool in -dev xvfb ffmpeg pulseaudio ibus-hangul xdotool xclip sox gtest gmock benchmark python; do
    [[ "$depends" != *"$tool"* ]] || fail "$(basename "$package"): Depends holds $tool: $depends"
  done
done
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libx264- libyuv0 libxcb1 libxcb-shm0 libxcb-damage0 libxcb-randr0 \
  libxcb-xfixes0 libxcb-res0 libxcursor1 libpulse0 libibus-1.0-5 libglib2.0-0 libicu libpipewire-0.3-0; do
  [[ ", $depends" == *", $library"* ]] || fail "Depends lacks $library: $depends"
done
recommends=$(dpkg-deb -f "$deb" Recommends)
for wanted in "pulseaudio | pipewire-pulse" ibus; do
  [[ "$recommends" == *"$wanted"* ]] || fail "Recommends lacks $wanted: $recommends"
done

# The throwaway root.
root="$dir/root"
dpkg-deb -x "$deb" "$root"
dpkg-deb -x "$tools_deb" "$root"
helper="$root/usr/bin/SkylanternCapture"
host="$root/usr/bin/skylantern-host"
painter="$root/usr/bin/skylantern-painter"
for program in "$helper" "$host" "$painter"; do
  ! readelf -d "$program" | grep -qE "RPATH|RUNPATH" || fail "$program keeps a library path"
done

# The changelog: this version on top, signed by the packages' maintainer.
zcat "$root/usr/share/doc/skylanterncapture/changelog.gz" >"$dir/changelog"
[ "$(dpkg-parsechangelog -l "$dir/changelog" -S Version)" = "$version" ] ||
  fail "the changelog's latest entry is $(dpkg-parsechangelog -l "$dir/changelog" -S Version), not $version"
[ "$(dpkg-parsechangelog -l "$dir/changelog" -S Maintainer)" = "$(dpkg-deb -f "$deb" Maintainer)" ] ||
  fail "the changelog is signed by $(dpkg-parsechangelog -l "$dir/changelog" -S Maintainer)"

# The protocol, where the helper's manual page sends its reader.
named=$(zcat "$root/usr/share/man/man1/SkylanternCapture.1.gz" | grep -o '/usr/share/doc/[^ ]*PROTOCOL.md' | sort -u)
[ "$named" = /usr/share/doc/skylanterncapture/PROTOCOL.md ] || fail "the manual page names: $named"
[ -s "$root$named" ] || fail "$named is not installed"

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

"$painter" --help >"$dir/painter-help" || fail "painter --help exited with $?"
grep -q '^usage: skylantern-painter' "$dir/painter-help" || fail "painter --help: $(cat "$dir/painter-help")"

"$helper" displays >"$dir/displays" || fail "displays exited with $?"
grep -Eqx '[0-9]+ -?[0-9]+ -?[0-9]+ [0-9]+ [0-9]+ .+' "$dir/displays" ||
  fail "displays printed: $(cat "$dir/displays")"
read -r id _ <"$dir/displays"

# No --helper: the installed host must find the installed helper beside it.
"$host" capture --duration 1 --video "$dir/run.h264" -- "$id" 320 240 15 300000 >"$dir/summary.json" ||
  fail "the installed host's capture failed: $(cat "$dir/summary.json")"
grep -Eq '"frames": [1-9]' "$dir/summary.json" || fail "no frames: $(cat "$dir/summary.json")"

bash "$here/man_pages_check.sh" "$version" "$root"/usr/share/man/man1/*.1.gz
echo "ok: $(basename "$deb") $(basename "$tools_deb"), Depends: $depends"
