#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, with AddressSanitizer and UBSan) and
# runs each for a fixed number of executions, starting from its seed corpus.
#
#   scripts/fuzz.sh                  10 000 000 runs of each target
#   scripts/fuzz.sh 500000           that many runs of each
#   scripts/fuzz.sh --short          20 000 runs of each: the test command's check
#   scripts/fuzz.sh 10000000 decimal base64    only those targets
#   FUZZ_TREE=build/fuzz FUZZ_JOBS=6 scripts/fuzz.sh ...
#
# The seeds in fuzz/corpus/<target>/ are only read; what a run finds goes to
# $FUZZ_TREE/corpus/<target>/ and is kept for the next run. A crash leaves its
# input as $FUZZ_TREE/crash-<target>-*, and the script exits 1.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=10000000
if [[ "${1:-}" == "--short" ]]; then runs=20000; elif [[ -n "${1:-}" ]]; then runs=$1; fi
shift || true
only=("$@")
tree=${FUZZ_TREE:-build/fuzz}
jobs=${FUZZ_JOBS:-6}

CC=clang CXX=clang++ cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSKY_SANITIZE=address -DSKY_FUZZ=ON >/dev/null
cmake --build "$tree" -j "$jobs" --target fuzz_targets >/dev/null

# Longest input per target: the line reader needs lines past its 4 KiB limit.
max_len() {
  case $1 in
    line_reader) echo 20000 ;;
    skf_reader) echo 16384 ;;
    *) echo 4096 ;;
  esac
}

status=0
for seeds in fuzz/corpus/*/; do
  target=$(basename "$seeds")
  if ((${#only[@]})) && [[ ! " ${only[*]} " == *" $target "* ]]; then continue; fi
  binary=$tree/fuzz/${target}_fuzz
  work=$tree/corpus/$target
  mkdir -p "$work"
  log=$tree/${target}.log
  start=$(date +%s.%N)
  if "$binary" -runs="$runs" -max_len="$(max_len "$target")" -print_final_stats=1 \
      -artifact_prefix="$tree/crash-$target-" "$work" "$seeds" >"$log" 2>&1; then
    result=ok
  else
    result=FAILED
    status=1
  fi
  seconds=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }')
  done_runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
  coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -n1 | cut -d' ' -f2)
  printf '%-18s %-6s %12s runs %8s s  coverage %s\n' "$target" "$result" "${done_runs:-?}" \
    "$seconds" "${coverage:-?}"
  if [[ $result == FAILED ]]; then tail -n 30 "$log" >&2; fi
done
exit "$status"
