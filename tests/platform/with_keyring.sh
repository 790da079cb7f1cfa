#!/bin/sh
# Runs a command inside the current D-Bus session (start it with
# dbus-run-session) with a fresh gnome-keyring whose login keyring is
# created with an empty password and unlocked, in a throw-away home.
set -u
home=$(mktemp -d)
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config"
echo | gnome-keyring-daemon --unlock --components=secrets >/dev/null
VELUMORA_SECRET_SERVICE=1 "$@"
status=$?
rm -rf "$home"
exit $status
