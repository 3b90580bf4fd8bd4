#!/usr/bin/env bash
# tools/check-browsers.sh holds the browsers to the least versions the web
# page is tested on (Chromium 156, Firefox ESR 153), on either side of each.
#   browsers_check_test.sh SOURCE_DIR
set -euo pipefail
src=$(realpath "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fake() {  # NAME TEXT
  printf '#!/bin/sh\necho "%s"\n' "$2" > "$tmp/bin/$1"
  chmod +x "$tmp/bin/$1"
}
failures=0
# chromium  firefox-esr  expected exit code
while read -r chromium firefox expected; do
  rm -rf "$tmp/bin" && mkdir "$tmp/bin"
  fake chromium "Chromium $chromium built on Debian GNU/Linux 12 (bookworm)"
  fake firefox-esr "Mozilla Firefox ${firefox}esr"
  code=0
  PATH="$tmp/bin:$PATH" bash "$src/tools/check-browsers.sh" 2> "$tmp/said" || code=$?
  if [ "$code" -ne "$expected" ]; then
    echo "FAIL: Chromium $chromium, Firefox ESR $firefox: exit $code, not $expected: $(cat "$tmp/said")"
    failures=1
  fi
done <<'CASES'
156.0.8078.159 153.9.0 0
156.0.1 153.0 0
155.0.9 153.9.0 1
156.0.1 152.9.0 1
156.0.1 140.9.0 1
CASES
[ "$failures" -eq 0 ] && echo "the least versions hold"
exit "$failures"
