#!/bin/sh
# Runs a command inside a private D-Bus session with its own unlocked gnome-keyring (Secret Service),
# in a temporary home folder. Fails, saying why, when the keyring cannot be started. The keyring runs
# in the foreground as this script's child and is ended by its process id before the home goes.
set -e
# The bus daemon starts the keyring's unlock prompter with its own environment: without a display
# the prompter cannot show (and wait for) a dialog no one will answer.
exec env -u DISPLAY -u WAYLAND_DISPLAY dbus-run-session -- sh -c '
  set -e
  export HOME="$(mktemp -d)"
  unset DISPLAY WAYLAND_DISPLAY
  export VORN_TEST_KEYRING=1
  printf %s pw | gnome-keyring-daemon --foreground --unlock --components=secrets >"$HOME/keyring.log" 2>&1 &
  keyring=$!
  trap "kill \$keyring 2>/dev/null || true; wait \$keyring 2>/dev/null || true; rm -rf \"\$HOME\"" EXIT
  # Ready once it names its control folder: within 10 s, or the run fails with what it said.
  waited=0
  until grep -q GNOME_KEYRING_CONTROL "$HOME/keyring.log" 2>/dev/null; do
    if ! kill -0 $keyring 2>/dev/null || [ $waited -ge 100 ]; then
      echo "with_keyring: gnome-keyring-daemon did not start within 10 s; it said:" >&2
      cat "$HOME/keyring.log" >&2 || true
      exit 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  status=0
  "$@" || status=$?
  if [ $status -ne 0 ]; then
    echo "with_keyring: $1 ended with status $status; the keyring said:" >&2
    cat "$HOME/keyring.log" >&2 || true
  fi
  exit $status
' with_keyring "$@"
