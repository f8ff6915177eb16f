#!/usr/bin/env bash
# scripts/check-layers.sh on the fixture trees of tests/fixtures/layers: the good tree passes;
# each wrong/<case> (the good tree with that case's files laid over it, and its own DESIGN.md if
# it has one) fails with the line its "expect" file holds.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
check="$here/scripts/check-layers.sh"
fixtures="$here/tests/fixtures/layers"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
bad=0

if ! out="$(bash "$check" "$fixtures/good/src" "$fixtures/DESIGN.md" 2>&1)"; then
  echo "good: the check fails on the good tree:"; echo "$out"; bad=1
fi

for case_dir in "$fixtures"/wrong/*/; do
  name="$(basename "$case_dir")"
  rm -rf "$work/src"
  cp -r "$fixtures/good/src" "$work/src"
  [ -d "$case_dir/src" ] && cp -r "$case_dir/src/." "$work/src/"
  design="$fixtures/DESIGN.md"
  [ -f "$case_dir/DESIGN.md" ] && design="$case_dir/DESIGN.md"
  rc=0
  out="$(bash "$check" "$work/src" "$design" 2>&1)" || rc=$?
  expect="$(cat "$case_dir/expect")"
  if [ "$rc" -ne 1 ]; then
    echo "$name: the check exits with $rc, not 1:"; echo "$out"; bad=1
  elif [ "$out" != "$expect" ]; then
    echo "$name: the check says"; echo "$out"; echo "instead of"; echo "$expect"; bad=1
  fi
done
exit "$bad"
