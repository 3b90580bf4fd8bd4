#!/usr/bin/env bash
# The web edition's speed per browser and save path, as a ratio to the
# browser's own bound on the same path (see bench/web.js for the options;
# by default 512 MiB and 2 GiB, and 4 GiB where the save streams).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/build-web.sh >/dev/null
(cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
node bench/web.js "$@"
