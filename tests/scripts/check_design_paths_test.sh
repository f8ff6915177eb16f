#!/usr/bin/env bash
# scripts/check-design-paths.sh on the fixtures of tests/fixtures/design-paths: good.md names only
# paths of the fixture's tree (backticked from the top or from a module, in the layout block, with
# placeholders, cut over a line end, and words that are no paths) and sections it has, as the
# tree's one citing file (repo/src/pty/pty.h) does, and passes; missing.md names paths that are
# not there and a section it lacks, which that file cites too, and fails with the lines "expect"
# holds.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
check="$here/scripts/check-design-paths.sh"
cd "$here/tests/fixtures/design-paths"
bad=0

if ! out="$(bash "$check" good.md repo 2>&1)"; then
  echo "good.md: the check fails:"; echo "$out"; bad=1
fi

rc=0
out="$(bash "$check" missing.md repo 2>&1)" || rc=$?
if [ "$rc" -ne 1 ]; then
  echo "missing.md: the check exits with $rc, not 1:"; echo "$out"; bad=1
elif [ "$out" != "$(cat expect)" ]; then
  echo "missing.md: the check says"; echo "$out"; echo "instead of"; cat expect; bad=1
fi
exit "$bad"
