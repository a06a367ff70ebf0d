#!/usr/bin/env bash
# Installs what is missing and builds one tree.
#   scripts/build.sh [tree] [cmake options...]     default tree: build/release
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
tree=${1:-build/release}
shift || true
cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$tree"
