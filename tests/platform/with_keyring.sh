#!/bin/sh
# Runs a command inside the current D-Bus session (start it with
# dbus-run-session) with a fresh gnome-keyring whose login keyring is
# created with an empty password and unlocked, in a throw-away home.
set -u
home=$(mktemp -d)
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config"
echo | gnome-keyring-daemon --unlock --components=secrets >/dev/null
# The daemon may claim its bus name a moment after it returns; on a busy
# machine the first call could otherwise find no secret service. Waits for
# the name for up to a minute.
for _ in $(seq 1200); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' && break
  sleep 0.05
done
VELUMORA_SECRET_SERVICE=1 "$@"
status=$?
rm -rf "$home"
exit $status
