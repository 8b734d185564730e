#!/bin/sh
# Runs a test or fuzz target with a HOME, XDG folders and a temporary folder of its own, removed after: nothing a
# test writes (logs, settings, meeting stores, recordings) reaches the home folder of the user who runs the tests,
# and two runs at once (two trees, two clones) never share a file of the same name.
# The temporary folder lies beside the home folder, not in it: what a test looks for in its home (a secret that
# must not be stored there) is not mixed up with the files of the servers it starts in its temporary folder.
base=$(mktemp -d "${TMPDIR:-/tmp}/brelin-test.XXXXXX") || exit 1
trap 'rm -rf "$base"' EXIT
home=$base/home
mkdir "$home" "$base/tmp" || exit 1
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
HOME=$home
XDG_CONFIG_HOME=$home/.config
XDG_DATA_HOME=$home/.local/share
XDG_CACHE_HOME=$home/.cache
XDG_STATE_HOME=$home/.local/state
TMPDIR=$base/tmp
# No session bus either, the user's or a new one: the address names a socket that is never there, so the
# D-Bus library fails at once instead of forking dbus-launch from a test's (many-threaded) process.
DBUS_SESSION_BUS_ADDRESS=unix:path=$home/no-session-bus
export HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME TMPDIR DBUS_SESSION_BUS_ADDRESS
"$@"
