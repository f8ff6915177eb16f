#!/usr/bin/env bash
# Formats in place the C++ (clang-format, .clang-format) and the interface's sources and
# configuration (Prettier, web/.prettierrc) that scripts/check-format.sh checks.
#   format.sh [<tree>]   (default: this repository)
set -euo pipefail
source "$(dirname "$0")/format-files.sh"
root="$(cd "${1:-$here}" && pwd)"
cpp_files | (cd "$root" && xargs -r -n 32 -P 6 "${clang_format[@]}" -i)
mapfile -t web < <(web_files)
# Twice: a few member chains take a second pass to settle, and the check runs Prettier once.
if [ "${#web[@]}" -gt 0 ]; then
  (cd "$root/web" && for _ in 1 2; do "${prettier[@]}" --log-level warn --write "${web[@]}" >/dev/null; done)
fi
