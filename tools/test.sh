#!/usr/bin/env bash
# Builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/build.sh
# The tests get a home of their own, which must stay empty: no test may write
# into the home of whoever runs them.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME=$home XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache \
  XDG_DATA_HOME=$home/.local/share XDG_STATE_HOME=$home/.local/state \
  ctest --test-dir build --output-on-failure -j "$(nproc)"
if [ -n "$(ls -A "$home")" ]; then
  echo "tests wrote into their home:" >&2
  find "$home" >&2
  exit 1
fi
