#!/usr/bin/env bash
# Fails listing every file scripts/format.sh would change (clang-format for the C++, Prettier for
# the interface), and every line of src/ and web/src longer than 200 characters (the locales'
# JSON texts aside) that formatting leaves.
#   check-format.sh [<tree>]   (default: this repository)
set -euo pipefail
source "$(dirname "$0")/format-files.sh"
root="$(cd "${1:-$here}" && pwd)"
bad=0

unformatted="$(cpp_files | (cd "$root" && xargs -r -n 32 -P 6 sh -c \
  'for f; do clang-format "$0" "$f" | cmp -s - "$f" || echo "$f"; done' "${clang_format[1]}") | sort)"
if [ -n "$unformatted" ]; then
  echo "not formatted by clang-format (scripts/format.sh formats them):"; echo "$unformatted"; bad=1
fi

mapfile -t web < <(web_files)
if [ "${#web[@]}" -gt 0 ]; then
  rc=0
  unformatted="$(cd "$root/web" && "${prettier[@]}" --list-different "${web[@]}")" || rc=$?
  if [ "$rc" -gt 1 ]; then echo "prettier failed ($rc)"; bad=1; fi
  if [ -n "$unformatted" ]; then
    echo "not formatted by Prettier (scripts/format.sh formats them):"; echo "$unformatted" | sed 's#^#web/#'; bad=1
  fi
fi

long="$(cd "$root" && for d in src web/src; do [ -d "$d" ] && echo "$d"; done | xargs -r \
  env LC_ALL=C.UTF-8 grep -rnE --exclude='*.json' '^.{201,}' | cut -c1-120 || true)"
if [ -n "$long" ]; then
  echo "lines over 200 characters:"; echo "$long"; bad=1
fi
exit "$bad"
