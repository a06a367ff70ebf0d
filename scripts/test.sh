#!/usr/bin/env bash
# The whole test suite, from a fresh clone:
#   - a normal build (every test, and the format check, labelled format),
#   - an AddressSanitizer + UndefinedBehaviorSanitizer build (every test),
#   - a ThreadSanitizer build (the threaded tests),
#   - a clang build whose thread-safety warnings are errors, with
#     AddressSanitizer and the fuzz targets (the unit tests and a short run
#     of each fuzz target),
# run as one ctest suite inside a private X display, audio server and bus;
# the tests labelled wayland run before it, in a GNOME Wayland session.
# The normal tree also checks the project from outside (tests/package): its
# Debian packages in a throwaway root and under lintian, the manual pages
# under man, and the Python example host with FFmpeg decoding its recording.
# The last line is ctest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

configure() {  # configure <tree> <prefix> <target> [cmake options...]
  local tree=$1 prefix=$2 target=$3; shift 3
  cmake -S . -B "$tree" -G Ninja -DSKY_TEST_PREFIX="$prefix" "$@" >/dev/null
  cmake --build "$tree" --target "$target"
}
# Every tree keeps line tables only: reports and backtraces name functions,
# files and lines, and it compiles faster than with full debug information.
configure build/release "" all -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSKY_LINE_TABLES_ONLY=ON
configure build/asan "asan:" all -DCMAKE_BUILD_TYPE=Debug -DSKY_SANITIZE=address \
  -DSKY_LINE_TABLES_ONLY=ON
# The ThreadSanitizer tree builds and runs only the threaded tests.
configure build/tsan "tsan:" registered_tests -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSKY_SANITIZE=thread -DSKY_TEST_ONLY_LABEL=threaded -DSKY_LINE_TABLES_ONLY=ON
# The clang tree compiles every file (so the analysis sees them all), links
# and registers only the unit tests; the fuzz targets come with it, and a
# short run of each is a unit test there (scripts/fuzz.sh runs them long).
CC=clang CXX=clang++ configure build/clang "clang:" all -DCMAKE_BUILD_TYPE=Debug \
  -DSKY_SANITIZE=address -DSKY_FUZZ=ON -DSKY_TEST_ONLY_LABEL=unit -DSKY_LINE_TABLES_ONLY=ON

# One suite over the four trees, so that one summary covers them all.
mkdir -p build/suite
cat > build/suite/CTestTestfile.cmake <<SUITE
subdirs("$PWD/build/release" "$PWD/build/asan" "$PWD/build/tsan" "$PWD/build/clang")
SUITE

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1
export TSAN_OPTIONS=second_deadlock_stack=1:suppressions=$PWD/tests/sanitizers/tsan.supp
# The Wayland tests run first, in the GNOME Wayland session (one at a time:
# they share its compositor); the rest then in the X session, so that the last
# line stays the main suite's summary. Either run failing fails the command.
# The clipboard tests labelled xwayland need mutter's Xwayland, in a session
# of their own.
wayland=0
SKY_SESSION=wayland scripts/with-session.sh \
  ctest --test-dir build/suite -L wayland -LE xwayland --output-on-failure || wayland=$?
# The release tree's only. Through mutter's Xwayland bridge, Wayland clients
# often miss the clipboard an X owner takes (seen with our own setter
# replacing itself, before and after this tree's clipboard changes, and with
# the ASan tree's setter in 4 of 11 fresh sessions here; not mended yet): the
# ASan copies of these tests fail at random for it. The clipboard code runs
# under ASan in the X11 clipboard tests.
SKY_SESSION=wayland SKY_SESSION_XWAYLAND=1 scripts/with-session.sh \
  ctest --test-dir build/suite -L xwayland -R "^Xwayland" --output-on-failure || wayland=$?
# The cursor job on a desktop of two monitors.
SKY_SESSION=wayland SKY_WAYLAND_MONITOR=1280x720,1280x720 scripts/with-session.sh \
  ctest --test-dir build/suite -L wayland -R FollowsThePointerOnEveryMonitor \
  --output-on-failure || wayland=$?
[ "$wayland" -eq 0 ] || echo "test.sh: the Wayland run failed (above)"
suite=0
scripts/with-session.sh ctest --test-dir build/suite -LE wayland --output-on-failure -j "$(nproc)" ||
  suite=$?
exit $((suite != 0 ? suite : wayland))
