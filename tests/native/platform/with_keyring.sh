#!/bin/sh
# Runs a command inside a private D-Bus session with its own unlocked gnome-keyring (Secret Service),
# in a temporary home folder. Fails when the keyring cannot be started.
set -e
# The bus daemon starts the keyring's unlock prompter with its own environment: without a display
# the prompter cannot show (and wait for) a dialog no one will answer.
exec env -u DISPLAY -u WAYLAND_DISPLAY dbus-run-session -- sh -c '
  set -e
  export HOME="$(mktemp -d)"
  trap "rm -rf \"\$HOME\"" EXIT
  unset DISPLAY WAYLAND_DISPLAY
  export VORN_TEST_KEYRING=1
  if ! printf %s pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; then
    echo "with_keyring: gnome-keyring-daemon did not start" >&2
    exit 1
  fi
  "$@"
' with_keyring "$@"
