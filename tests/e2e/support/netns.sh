#!/bin/sh
# Runs a command in a network namespace of its own that has only the loopback interface, which is
# brought up here, so that what the command does never leaves the machine. Exits 77 (a skipped test)
# when this machine does not let us make a network namespace.
set -eu
if [ $# -eq 0 ]; then
  echo "usage: netns.sh COMMAND [ARG...]" >&2
  exit 2
fi
if ! refused=$(unshare --net -- true 2>&1); then
  echo "skipped: this machine does not let the test make a network namespace of its own (unshare --net: ${refused:-refused})" >&2
  exit 77
fi
exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' netns.sh "$@"
