#!/usr/bin/env bash
# Configures and builds one tree. Installs Debian packages only when asked
# (--deps) or when CMake's configure fails for a package it cannot find.
#   scripts/build.sh [--deps] [tree] [cmake options...]     default tree: build/release
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--deps" ]; then
  scripts/install-deps.sh
  shift
fi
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
cmake --build "$tree"
