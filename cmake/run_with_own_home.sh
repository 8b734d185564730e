#!/bin/sh
# Runs a test or fuzz target with a HOME and XDG folders of its own, removed after: nothing a test writes
# (logs, settings, meeting stores, recordings) reaches the home folder of the user who runs the tests.
home=$(mktemp -d "${TMPDIR:-/tmp}/brelin-home.XXXXXX") || exit 1
trap 'rm -rf "$home"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
HOME=$home
XDG_CONFIG_HOME=$home/.config
XDG_DATA_HOME=$home/.local/share
XDG_CACHE_HOME=$home/.cache
XDG_STATE_HOME=$home/.local/state
export HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME
"$@"
