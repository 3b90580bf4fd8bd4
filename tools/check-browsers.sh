#!/usr/bin/env bash
# The browsers the web page's tests drive must be at least the versions the
# page is tested on (docs/web.md): Debian 12's own firefox-esr 140 fails the
# tests, the 153 of its security updates passes.
set -euo pipefail
least_chromium=156 least_firefox=153
major() { "$1" --version 2>/dev/null | grep -oE '[0-9]+\.[0-9.]+' | head -n 1 | cut -d. -f1; }
old=()
for entry in "chromium $least_chromium" "firefox-esr $least_firefox"; do
  set -- $entry
  have=$(major "$1")
  if [ -z "$have" ]; then
    old+=("$1 (not found; $2 or later needed)")
  elif [ "$have" -lt "$2" ]; then
    old+=("$1 $have (version $2 or later needed)")
  fi
done
if [ ${#old[@]} -gt 0 ]; then
  echo "Browsers too old for the web page's tests: ${old[*]}" >&2
  echo "Debian 12: apt-get update && apt-get install chromium firefox-esr (from bookworm-security)" >&2
  exit 1
fi
