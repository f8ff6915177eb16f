#!/usr/bin/env bash
# replay: run every fuzz target once over its seed corpus (seconds). run: fuzz each for a while.
set -euo pipefail
mode="$1"
build="$2"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${FUZZ_SECONDS:-60}"
status=0
for corpus in "$root"/fuzz/corpus/*/; do
  name="$(basename "$corpus")"
  bin="$build/fuzz/${name}_fuzz"
  [ -x "$bin" ] || { echo "fuzz: $bin is missing" >&2; status=1; continue; }
  if [ "$mode" = replay ]; then
    if "$bin" "$corpus"* >"$build/fuzz/$name.log" 2>&1; then
      echo "fuzz replay $name: $(ls "$corpus" | wc -l) inputs ok"
    else
      cat "$build/fuzz/$name.log" >&2
      status=1
    fi
  else
    work="$build/fuzz/$name.corpus"
    mkdir -p "$work"
    "$bin" -max_total_time="$seconds" "$work" "$corpus"
  fi
done
exit $status
