#!/usr/bin/env bash
# Configures and builds one tree. Installs Debian packages only when asked
# (--deps) or when CMake's configure fails for a package it cannot find.
# --helper builds the helper alone (the target SkylanternCapture), not the
# tests, the tools and the manual pages.
#   scripts/build.sh [--deps] [--helper] [tree] [cmake options...]     default tree: build/release
set -euo pipefail
cd "$(dirname "$0")/.."
deps=0 target=()
while [ $# -gt 0 ]; do
  case $1 in
    --deps) deps=1 ;;
    --helper) target=(--target SkylanternCapture) ;;
    *) break ;;
  esac
  shift
done
[ "$deps" -eq 0 ] || scripts/install-deps.sh
tree=${1:-build/release}
shift || true
configure() { cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"; }
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! configure "$@" >"$log" 2>&1; then
  # The messages of find_package, pkg_check_modules, find_library and find_program.
  if grep -Eq "Could NOT find|Could not find|No package '.*' found|A required package was not found|_LIBRARY-NOTFOUND|not found" "$log"; then
    echo "build: CMake is missing a package; installing what scripts/install-deps.sh lists" >&2
    scripts/install-deps.sh
    configure "$@" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
  else
    cat "$log" >&2
    exit 1
  fi
fi
cmake --build "$tree" "${target[@]}"
