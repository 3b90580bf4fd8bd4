#!/usr/bin/env bash
# The streamed save through Chromium's real Save dialog: a headed Chromium on
# a virtual display (Xvfb, openbox), the dialog answered by xdotool; see
# bench/web_save_dialog.js. Argument: the file's size in MiB (64 unless given).
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in Xvfb openbox xdotool; do
  command -v "$tool" >/dev/null || { echo "needs $tool (apt-get install xvfb openbox xdotool)" >&2; exit 2; }
done
bash tools/build.sh >/dev/null
bash tools/build-web.sh >/dev/null
(cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x900x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
sleep 1
DISPLAY=$display openbox >/dev/null 2>&1 &
sleep 1
DISPLAY=$display node bench/web_save_dialog.js "$@"
