#!/usr/bin/env bash
# Installs what the fuzz targets need (clang and its libFuzzer and sanitizer
# runtimes), only when something is missing.
set -euo pipefail
pkgs=(clang libclang-rt-dev)
bash "$(dirname "$0")/apt-install.sh" "${pkgs[@]}"
