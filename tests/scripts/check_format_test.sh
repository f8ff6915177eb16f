#!/usr/bin/env bash
# scripts/check-format.sh on tests/fixtures/format/unformatted: it fails naming the C++ file, the
# interface's file and the long line; after scripts/format.sh on a copy, only the long line,
# which no formatter folds, is left.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
fixture="$here/tests/fixtures/format/unformatted"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
bad=0
expect_fail() {  # <what> <tree> <expected output>
  local rc=0 out
  out="$(bash "$here/scripts/check-format.sh" "$2" 2>&1)" || rc=$?
  if [ "$rc" -ne 1 ]; then echo "$1: check-format exits with $rc, not 1:"; echo "$out"; bad=1
  elif [ "$out" != "$3" ]; then echo "$1: check-format says"; echo "$out"; echo "instead of"; echo "$3"; bad=1
  fi
}
long="lines over 200 characters:
$(echo "src/engine/engine.h:2:$(sed -n 2p "$fixture/src/engine/engine.h")" | cut -c1-120)"

expect_fail unformatted "$fixture" "not formatted by clang-format (scripts/format.sh formats them):
src/engine/engine.cpp
not formatted by Prettier (scripts/format.sh formats them):
web/src/view.ts
$long"

cp -r "$fixture/." "$work/"
bash "$here/scripts/format.sh" "$work"
expect_fail formatted "$work" "$long"
grep -qx 'int twice(int x) { return x \* 2; }' "$work/src/engine/engine.cpp" || { echo "engine.cpp not formatted"; bad=1; }
grep -qx 'export const twice = (x: number) => {' "$work/web/src/view.ts" || { echo "view.ts not formatted"; bad=1; }
exit "$bad"
