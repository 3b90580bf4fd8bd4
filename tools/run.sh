#!/usr/bin/env bash
# Builds the window, and only the window, and starts it; arguments are passed
# on (a target file).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
# Configure once; ninja runs CMake again by itself when a CMake file changed.
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target lumenwick
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
  echo "tools/run.sh: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are not set); built build/src/ui/lumenwick" >&2
  exit 1
fi
exec build/src/ui/lumenwick "$@"
