#!/bin/sh
# Runs a command on an X display of its own, so that suites run side by side never see each other's
# windows, window manager or root-window properties. The X server picks a free display number itself
# (-displayfd), which two suites starting at once cannot race for; it never resets (a window manager or
# app connecting just as the last client goes is not refused); it is ended by its process id once the
# command ends. Exits with the command's status.
set -eu
if [ $# -eq 0 ]; then
  echo "usage: own-display.sh COMMAND [ARG...]" >&2
  exit 2
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/own-display.XXXXXX")
xvfb=
finish() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
# The screen the suites' windows, screenshots and window-manager checks are made for. Should this
# script be killed outright (a test run's time out), the server still goes with it, and the apps on it.
setpriv --pdeathsig TERM Xvfb -displayfd 3 -screen 0 1280x1024x24 -noreset -nolisten tcp 3>"$work/number" >"$work/log" 2>&1 &
xvfb=$!
# The server writes its display number once it accepts clients.
tries=0
until grep -q '^[0-9][0-9]*$' "$work/number" 2>/dev/null; do
  if ! kill -0 "$xvfb" 2>/dev/null; then
    xvfb=
    echo "own-display.sh: the X server ended before it took clients; it said:" >&2
    cat "$work/log" >&2
    exit 1
  fi
  tries=$((tries + 1))
  if [ "$tries" -gt 300 ]; then
    echo "own-display.sh: no display number from the X server (pid $xvfb) after 30 s; it said:" >&2
    cat "$work/log" >&2
    exit 1
  fi
  sleep 0.1
done
DISPLAY=":$(cat "$work/number")"
export DISPLAY
# Nothing of another display's authority applies here; this server takes local clients without one.
unset XAUTHORITY
status=0
"$@" || status=$?
exit "$status"
