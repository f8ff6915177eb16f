#!/usr/bin/env bash
# Each layer of src/ includes only itself and the layers below it (docs/DESIGN.md, "Layout and
# layers"). Prints every include that reaches up, and every header file name that exists twice;
# fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/../src"

layer_of() {
  case "$1" in
    bridge|text) echo 1 ;;
    platform|launch) echo 2 ;;
    commands) echo 4 ;;
    lib) echo 5 ;;
    host|main.cpp|testhost_main.cpp) echo 6 ;;
    *) echo 3 ;;
  esac
}

bad=0
while IFS=: read -r file _ include; do
  from="${file%%/*}"
  to="${include#*\"}"; to="${to%%/*}"
  # Standard and library headers and includes of a file beside it name no module folder.
  [ -d "$to" ] || continue
  if [ "$(layer_of "$to")" -gt "$(layer_of "$from")" ]; then
    echo "$file includes $to/ (layer $(layer_of "$to")) from layer $(layer_of "$from")"
    bad=1
  fi
done < <(grep -rn '^#include "' --include='*.h' --include='*.cpp' .  | sed 's#^\./##')

# One name per header: a group's header is named apart from its engine's door.
while IFS= read -r name; do
  echo "header name $name exists twice: $(find . -name "$name" | sed 's#^\./##' | sort | paste -sd ' ')"
  bad=1
done < <(find . -type f -name '*.h' -printf '%f\n' | sort | uniq -d)
exit "$bad"
