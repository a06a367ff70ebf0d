#!/usr/bin/env bash
# check_rejected.sh <compiler> <source dir> <file>: the file compiles as it is,
# and with SKY_UNGUARDED its unguarded accesses are refused by the analysis.
set -uo pipefail
compiler=$1 src=$2 file=$3
flags=(-std=c++20 -fsyntax-only -Wthread-safety -Werror -I "$src/src")
if ! "$compiler" "${flags[@]}" "$file"; then
  echo "the guarded form does not compile" >&2
  exit 1
fi
out=$("$compiler" "${flags[@]}" -DSKY_UNGUARDED "$file" 2>&1)
status=$?
if [ "$status" -eq 0 ]; then
  echo "unguarded accesses compiled without an error" >&2
  exit 1
fi
for field in ticks_ count_; do
  if ! grep -q "writing variable '$field' requires holding" <<<"$out"; then
    echo "no thread-safety error for $field:" >&2
    echo "$out" >&2
    exit 1
  fi
done
echo "refused as expected"
