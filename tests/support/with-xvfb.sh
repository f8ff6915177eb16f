#!/usr/bin/env bash
# Runs a command under an X server of its own and ends the server after it:
#   with-xvfb.sh [-screen WxHxD] command [argument]...
# The server takes a free display number itself and reports it on a descriptor (-displayfd): a
# number guessed from the lock files, as `xvfb-run -a` does, can be taken by another server
# starting at the same moment (another test here, or another build on the machine), and the
# test then fails on a display it cannot open or, worse, runs against a stranger's.
set -euo pipefail

screen="1920x1080x24"
if [ "${1-}" = "-screen" ]; then
  screen="$2"
  shift 2
fi
[ "$#" -gt 0 ] || { echo "usage: with-xvfb.sh [-screen WxHxD] command [argument]..." >&2; exit 2; }

dir="$(mktemp -d "${TMPDIR:-/tmp}/velkor-xvfb.XXXXXX")"
server=""
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$dir/display" </dev/null >"$dir/log" 2>&1 &
server=$!
# The number comes once the server accepts clients; a server that fails closes the pipe first.
# The bound is for a server that hangs, far above what a loaded machine takes.
display=""
if ! read -r -t 120 display <"$dir/display" || ! [[ "$display" =~ ^[0-9]+$ ]]; then
  echo "with-xvfb.sh: Xvfb did not report a display:" >&2
  cat "$dir/log" >&2 || true
  exit 1
fi

export DISPLAY=":$display"
# No cookie: the server was started without one, and a cookie for the same number elsewhere
# belongs to another server.
unset XAUTHORITY WAYLAND_DISPLAY
status=0
"$@" || status=$?
exit "$status"
