#!/usr/bin/env bash
# Runs a command (a test run) with a home of its own, which must stay empty:
# no test may write into the home of whoever runs them.
set -euo pipefail
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
status=0
HOME=$home XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache \
  XDG_DATA_HOME=$home/.local/share XDG_STATE_HOME=$home/.local/state "$@" || status=$?
if [ -n "$(ls -A "$home")" ]; then
  echo "tests wrote into their home:" >&2
  find "$home" >&2
  exit 1
fi
exit $status
