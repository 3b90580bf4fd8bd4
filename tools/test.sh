#!/usr/bin/env bash
# Builds and runs every test, then the tests labelled "rows" (the vectors,
# the stream and the CLI end to end) again on the portable rows; as root,
# those that depend on the user also as nobody.
set -euo pipefail
cd "$(dirname "$0")/.."
# Every package the build and the web edition need, named at once.
bash tools/deps-check.sh tools/deps.sh tools/deps-web.sh
bash tools/build.sh
bash tools/in-empty-home.sh ctest --test-dir build --output-on-failure -j "$(nproc)"
echo "== the rows tests again with LUMENWICK_ROWS=portable"
LUMENWICK_ROWS=portable bash tools/in-empty-home.sh \
  ctest --test-dir build --output-on-failure -j "$(nproc)" -L rows
# As root, the tests that depend on the user again as an ordinary one.
bash tools/test-unprivileged.sh build
# The web edition: the page built by em++, driven in Chromium and Firefox.
bash tools/build-web.sh
# The core's row and vector tests as em++ builds them, under node.
bash tools/in-empty-home.sh ctest --test-dir build-web --output-on-failure
(cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
bash tools/in-empty-home.sh node tests/web/run.js
