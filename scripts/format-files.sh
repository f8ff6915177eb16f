# What scripts/format.sh formats and scripts/check-format.sh checks, below the folder $root:
# the C++ of src/, tests/, bench/, fuzz/ and tools/ (not tests/fixtures, which holds inputs as
# they are), and the interface's web/src with its configuration files. Sourced, not run.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
clang_format=(clang-format "--style=file:$here/.clang-format")
prettier=("$here/web/node_modules/.bin/prettier" --config "$here/web/.prettierrc" --ignore-path "$here/web/.prettierignore")
[ -x "${prettier[0]}" ] || { echo "no prettier in web/node_modules: run make setup"; exit 2; }

cpp_files() {  # the C++ files, one a line, relative to $root
  local d dirs=()
  for d in src tests bench fuzz tools; do [ -d "$root/$d" ] && dirs+=("$d"); done
  [ "${#dirs[@]}" -gt 0 ] || return 0
  (cd "$root" && find "${dirs[@]}" -type f \( -name '*.cpp' -o -name '*.h' \) \
     -not -path 'tests/fixtures/*' -not -path '*/node_modules/*' | sort)
}
web_paths=(src eslint.config.js vite.config.ts tsconfig.json tsconfig.node.json)
web_files() {  # the interface's paths that exist, relative to $root/web
  local p
  for p in "${web_paths[@]}"; do [ -e "$root/web/$p" ] && echo "$p"; done
  return 0
}
