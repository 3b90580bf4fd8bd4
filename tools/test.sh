#!/usr/bin/env bash
# Builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/build.sh
bash tools/in-empty-home.sh ctest --test-dir build --output-on-failure -j "$(nproc)"
