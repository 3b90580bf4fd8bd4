#!/usr/bin/env bash
# Builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/build.sh
bash tools/in-empty-home.sh ctest --test-dir build --output-on-failure -j "$(nproc)"
# The web edition: the page built by em++, driven in Chromium and Firefox.
bash tools/build-web.sh
# The core's row and vector tests as em++ builds them, under node.
bash tools/in-empty-home.sh ctest --test-dir build-web --output-on-failure
(cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
bash tools/in-empty-home.sh node tests/web/run.js
