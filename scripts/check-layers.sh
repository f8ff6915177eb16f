#!/usr/bin/env bash
# Each module of src/ includes only itself and the modules docs/DESIGN.md allows it ("Layout and
# layers", the fenced `layers` table). Prints every include the table does not allow, every
# module missing from the table and every name in it that names nothing, and every header file
# name that exists twice; fails when there is one.
#   check-layers.sh [<source folder> [<design document>]]   (defaults: src, docs/DESIGN.md)
set -euo pipefail
set -f  # no globbing: the patterns of the table ("*.cpp") and its words stay as written
here="$(cd "$(dirname "$0")/.." && pwd)"
root="$(cd "${1:-$here/src}" && pwd)"
design="${2:-$here/docs/DESIGN.md}"
[ -f "$design" ] || { echo "no design document: $design"; exit 2; }

bad=0
fail() { echo "$*"; bad=1; }

# --- the table -------------------------------------------------------------------------------
declare -A sets=()      # @name -> its modules
declare -A member=()    # file stem in commands/ -> the group it belongs to
declare -A declared=()  # every module with a line of its own
declare -A allowed=()   # "from|to" -> the patterns of from's file names the include is allowed in
declare -a groups=()    # every group's name, for the longest-prefix match
named=()                # every module named anywhere, to check that it exists

# The fenced block after "```layers"; a line that starts with a blank continues the one before.
table="$(awk '/^```layers[[:space:]]*$/ { on = 1; next }
  on && /^```/ { exit }
  on { if ($0 ~ /^[[:space:]]/ && n) buf = buf " " $0; else { if (n) print buf; buf = $0; n = 1 } }
  END { if (n) print buf }' "$design")"
[ -n "$table" ] || { echo "$design has no \`\`\`layers table"; exit 2; }

expanded=""
expand() {  # the items of one side of a line, with @sets replaced by their modules, in $expanded
  local item out=()
  for item in "$@"; do
    if [[ $item == @* ]]; then
      [ -n "${sets[$item]+x}" ] || { fail "layers table: $item is used before it is defined"; continue; }
      # shellcheck disable=SC2206
      out+=(${sets[$item]})
    else
      out+=("$item")
    fi
  done
  expanded="${out[*]}"
}

while IFS= read -r line; do
  line="${line%%#*}"
  [[ $line =~ ^[[:space:]]*$ ]] && continue
  if [[ $line =~ ^[[:space:]]*(@[a-z_]+)[[:space:]]*=(.*)$ ]]; then
    name="${BASH_REMATCH[1]}"
    expand ${BASH_REMATCH[2]}
    sets[$name]="$expanded"
    if [ "$name" = @groups ]; then
      for group in $expanded; do groups+=("${group#commands/}"); done
    fi
  elif [[ $line =~ ^[[:space:]]*(commands/[a-z0-9_]+)[[:space:]]*\+=(.*)$ ]]; then
    group="${BASH_REMATCH[1]}"
    for stem in ${BASH_REMATCH[2]}; do member[$stem]="$group"; named+=("commands/$stem"); done
  elif [[ $line =~ ^[[:space:]]*([^[:space:]:]+)([[:space:]]+in[[:space:]]+([^[:space:]:]+))?[[:space:]]*:(.*)$ ]]; then
    glob="${BASH_REMATCH[3]:-*}"; rhs="${BASH_REMATCH[4]}"
    expand "${BASH_REMATCH[1]}"; froms="$expanded"
    expand $rhs; tos="$expanded"
    for from in $froms; do
      declared[$from]=1
      named+=("$from")
      for to in $tos; do
        allowed[$from|$to]="${allowed[$from|$to]:-} $glob"
        named+=("$to")
      done
    done
  else
    fail "layers table: cannot read \"$line\""
  fi
done <<< "$table"

# --- modules -----------------------------------------------------------------------------------
# The module of a path below src/: a top-level file is its own module; platform/ and host/ hold
# one module per folder (host's own files are "host"); a file of commands/ belongs to the group
# the table puts it in ("+="), else to the group of the longest name that is its stem or starts
# it ("<group>_..."); any other folder is one module.
module=""
declare -A module_cache=()
module_of() {
  local path="$1" first rest stem g best=""
  if [ -n "${module_cache[$path]+x}" ]; then module="${module_cache[$path]}"; return; fi
  first="${path%%/*}"; rest="${path#*/}"
  if [ "$first" = "$path" ]; then
    module="$path"
  elif [ "$first" = platform ] || [ "$first" = host ]; then
    if [[ $rest == */* ]]; then module="$first/${rest%%/*}"; else module="$first"; fi
  elif [ "$first" = commands ]; then
    stem="${rest##*/}"; stem="${stem%.*}"
    if [ -n "${member[$stem]+x}" ]; then
      module="${member[$stem]}"
    else
      for g in "${groups[@]}"; do
        if { [ "$stem" = "$g" ] || [[ $stem == "${g}_"* ]]; } && [ ${#g} -gt ${#best} ]; then best="$g"; fi
      done
      module="commands/${best:-$stem}"
    fi
  else
    module="$first"
  fi
  module_cache[$path]="$module"
}

exists() {  # a module of the table is a folder, a top-level file, or a group's .h or .cpp
  case "$1" in
    commands/*) [ -e "$root/$1.h" ] || [ -e "$root/$1.cpp" ] ;;
    *) [ -e "$root/$1" ] ;;
  esac
}
declare -A seen=()
for name in "${named[@]}"; do
  [ -n "${seen[$name]+x}" ] && continue
  seen[$name]=1
  exists "$name" || fail "layers table: $name names nothing in $(basename "$root")/"
done

may_include() {  # from to file: whether the table allows the include in that file
  local glob file="${3##*/}"
  [ -n "${allowed[$1|$2]+x}" ] || return 1
  for glob in ${allowed[$1|$2]}; do
    # shellcheck disable=SC2053
    [[ $file == $glob ]] && return 0
  done
  return 1
}

cd "$root"
declare -A reported=()
while IFS= read -r file; do
  module_of "$file"
  if [ -z "${declared[$module]+x}" ] && [ -z "${reported[$module]+x}" ]; then
    fail "$file: its module $module has no line in the layers table of $(basename "$design")"
    reported[$module]=1
  fi
done < <(find . -type f \( -name '*.h' -o -name '*.cpp' \) | sed 's#^\./##' | sort)

while IFS=: read -r file _ include; do
  include="${include#*\"}"; include="${include%%\"*}"
  # Standard and library headers and includes of a file beside it name no module folder.
  [[ $include == */* ]] && [ -d "${include%%/*}" ] || continue
  module_of "$file"; from="$module"
  module_of "$include"; to="$module"
  # A module without a line is reported once above, not at each of its includes.
  [ "$from" = "$to" ] || [ -z "${declared[$from]+x}" ] && continue
  may_include "$from" "$to" "$file" || fail "$file includes $include: $from may not include $to"
done < <(grep -rn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' --include='*.h' --include='*.cpp' . | sed 's#^\./##')

# --- one name per header -----------------------------------------------------------------------
while IFS= read -r name; do
  fail "header name $name exists twice: $(find . -name "$name" | sed 's#^\./##' | sort | paste -sd ' ')"
done < <(find . -type f -name '*.h' -printf '%f\n' | sort | uniq -d)

exit "$bad"
