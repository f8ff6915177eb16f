#!/bin/sh
# Runs a command in a network namespace of its own with only the loopback interface up, so the
# agent CLIs a test starts reach nothing but the test's own servers. Exits 77 (a skip for CTest)
# where the machine gives no such namespace.
if ! unshare -n true 2>/dev/null; then
  echo "no network namespace of its own: unshare -n was refused" >&2
  exit 77
fi
exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
