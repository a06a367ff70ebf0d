#!/usr/bin/env bash
# Renders each manual page with man, as a reader would, and fails on any
# warning of groff or man, or when the version was not filled in.
#   man_pages_check.sh <version> <page>...      (a page may be gzipped)
set -euo pipefail
version=$1; shift
status=0
for page in "$@"; do
  rendered=$(mktemp) warnings=$(mktemp)
  if ! MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings=w -E UTF-8 -l "$page" >"$rendered" 2>"$warnings"; then
    echo "FAIL $page: man exited with an error" >&2; status=1
  fi
  if [ -s "$warnings" ]; then
    echo "FAIL $page: warnings:" >&2; cat "$warnings" >&2; status=1
  fi
  for heading in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" "SEE ALSO"; do
    grep -qx "$heading" "$rendered" || { echo "FAIL $page: no $heading section" >&2; status=1; }
  done
  grep -q "SkylanternCapture $version" "$rendered" ||
    { echo "FAIL $page: the footer does not say SkylanternCapture $version" >&2; status=1; }
  rm -f "$rendered" "$warnings"
done
exit "$status"
