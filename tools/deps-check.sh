#!/usr/bin/env bash
# Installs what all the named set-up scripts need in one go, so that a
# missing package is named (without sudo) with every other one, before any
# build starts; then runs each script for its own checks.
#   tools/deps-check.sh tools/deps.sh tools/deps-web.sh ...
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t pkgs < <(for script in "$@"; do LUMENWICK_DEPS_LIST=1 bash "$script"; done | awk '!seen[$0]++')
bash tools/apt-install.sh "${pkgs[@]}"
for script in "$@"; do bash "$script"; done
