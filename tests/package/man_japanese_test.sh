#!/usr/bin/env bash
# Every Japanese word of the manual pages' sources shows where man formats
# the pages for a UTF-8 terminal, in C.UTF-8 and in ja_JP.UTF-8 (generated
# into the test's folder when the system has not), with no warning from groff.
#   man_japanese_test.sh SOURCE.scd PAGE.1[.gz] ...
set -euo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp
command -v man >/dev/null || { echo "man is not installed (man-db)"; exit 1; }
locales=(C.UTF-8)
if localedef -i ja_JP -f UTF-8 "$tmp/ja_JP.UTF-8" 2>/dev/null; then
  locales+=(ja_JP.UTF-8)
else
  echo "cannot generate ja_JP.UTF-8 (package locales): it is not tried" >&2
  exit 1
fi
failures=0
while [ $# -ge 2 ]; do
  source=$1 page=$2
  shift 2
  mapfile -t words < <(grep -oP '[\p{Han}\p{Hiragana}\p{Katakana}ー]+' "$source" | sort -u)
  [ ${#words[@]} -gt 0 ] || { echo "no Japanese in $source"; failures=1; continue; }
  for locale in "${locales[@]}"; do
    env -i PATH="$PATH" HOME="$tmp" LOCPATH="$tmp:/usr/lib/locale" LANG="$locale" MANWIDTH=200 \
      man -l "$page" > "$tmp/out" 2> "$tmp/err" || true
    if [ -s "$tmp/err" ]; then
      echo "$(basename "$page") in $locale: man said: $(head -n 3 "$tmp/err")"
      failures=1
    fi
    sed 's/.\x08//g' "$tmp/out" > "$tmp/text"
    for word in "${words[@]}"; do
      grep -qF -- "$word" "$tmp/text" || {
        echo "$(basename "$page") in $locale does not show '$word'"
        failures=1
      }
    done
  done
  echo "$(basename "$page"): ${#words[@]} Japanese words, shown in ${locales[*]}"
done
exit "$failures"
