#!/usr/bin/env bash
# Writes src/ui/win32/lumenwick.ico, the Windows program's icon, from the
# pictures the window's own drawing gives (the lumenwick-icons tool of the
# Linux build): 16, 24, 32, 48 and 256 pixels. Run after the drawing changes;
# the .ico is committed so the Windows build needs no Qt.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build --target icons >/dev/null
icons=build/data/icons
convert "$icons/16x16/apps/lumenwick.png" "$icons/24x24/apps/lumenwick.png" \
  "$icons/32x32/apps/lumenwick.png" "$icons/48x48/apps/lumenwick.png" \
  "$icons/256x256/apps/lumenwick.png" src/ui/win32/lumenwick.ico
