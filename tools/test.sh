#!/usr/bin/env bash
# Builds and runs every test (as root, those that depend on the user also as
# nobody).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/build.sh
bash tools/in-empty-home.sh ctest --test-dir build --output-on-failure -j "$(nproc)"
# As root, the tests that depend on the user again as an ordinary one.
bash tools/test-unprivileged.sh build
