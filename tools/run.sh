#!/usr/bin/env bash
# Builds and starts the window; arguments are passed on (a target file).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/build.sh
exec build/src/ui/lumenwick "$@"
