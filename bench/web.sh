#!/usr/bin/env bash
# The web edition's speed in headless Chromium, in MB/s: the transform alone
# inside WebAssembly, and a file (512 MiB unless given) end to end; a second
# argument "firefox" runs them in firefox-esr instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/build-web.sh >/dev/null
(cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
node bench/web.js "$@"
