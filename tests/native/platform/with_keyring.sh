#!/bin/sh
# Runs a command inside a private D-Bus session with its own unlocked gnome-keyring (Secret Service),
# in a temporary home folder. Fails, saying why, when the keyring cannot be started. The keyring runs
# in the foreground as this script's child, in a session of its own, and is ended by its process id
# before the home goes.
set -e
# The private bus activates nothing: the keyring is started by hand below, and a prompt the keyring
# asks for (unlock, create a keyring) then fails at once instead of starting a prompter that cannot
# show, or waits on, a dialog no one will answer.
bus_dir="$(mktemp -d)"
trap 'rm -rf "$bus_dir"' EXIT
cat >"$bus_dir/session.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
status=0
env -u DISPLAY -u WAYLAND_DISPLAY dbus-run-session --config-file="$bus_dir/session.conf" -- sh -c '
  set -e
  export HOME="$(mktemp -d)"
  unset DISPLAY WAYLAND_DISPLAY
  export VORN_TEST_KEYRING=1
  # The keyring runs in a session of its own. A case stops it (SIGSTOP) to see it not answer; were it
  # in the process group of the test run, the kernel would send that whole group SIGHUP and SIGCONT
  # as soon as the group lost its last parent outside it (the shell that started the run ending, say)
  # while the keyring was stopped: the keyring ends on SIGHUP, mid-case, and every other process of
  # the run would be hung up along with it. setsid execs the keyring in place (the pipeline
  # process it runs in leads no group), so $! stays the id of the keyring itself, as checked below.
  printf %s pw | setsid gnome-keyring-daemon --foreground --unlock --components=secrets >"$HOME/keyring.log" 2>&1 &
  keyring=$!
  export VORN_TEST_KEYRING_PID=$keyring
  # A case may have stopped the keyring to see it not answer: it is woken so that it can end.
  trap "kill \$keyring 2>/dev/null || true; kill -CONT \$keyring 2>/dev/null || true; wait \$keyring 2>/dev/null || true; rm -rf \"\$HOME\"" EXIT
  # Ready once the Secret Service answers with its default collection (the unlocked login keyring):
  # naming its control folder comes before that collection exists. Within 10 s, or the run fails
  # with what it said.
  ready() {
    gdbus call --session --timeout 2 --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
      --method org.freedesktop.Secret.Service.ReadAlias default 2>/dev/null | grep -q "/collection/"
  }
  waited=0
  until ready; do
    if ! kill -0 $keyring 2>/dev/null || [ $waited -ge 100 ]; then
      echo "with_keyring: gnome-keyring-daemon had no unlocked default keyring within 10 s; it said:" >&2
      cat "$HOME/keyring.log" >&2 || true
      exit 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  if [ "$(ps -o sid= -p $keyring | tr -d " ")" != "$keyring" ]; then
    echo "with_keyring: process $keyring is not the keyring leading a session of its own:" >&2
    ps -o pid,pgid,sid,args -p $keyring >&2 || true
    exit 1
  fi
  status=0
  "$@" || status=$?
  if [ $status -ne 0 ]; then
    echo "with_keyring: $1 ended with status $status; the keyring said:" >&2
    cat "$HOME/keyring.log" >&2 || true
  fi
  exit $status
' with_keyring "$@" || status=$?
exit $status
