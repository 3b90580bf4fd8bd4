#!/usr/bin/env bash
# The AppStream metainfo is valid for software centres, captions every
# screenshot and names this release with its date, the newest first.
#   metainfo_test.sh METAINFO VERSION DATE
set -euo pipefail
metainfo=$1 version=$2 date=$3
export HOME=$(mktemp -d)
trap 'rm -rf "$HOME"' EXIT
appstreamcli validate --no-net "$metainfo"
screenshots=$(grep -c '<screenshot[ >]' "$metainfo")
captions=$(grep -c '<caption>[^<]' "$metainfo")
[ "$screenshots" -gt 0 ] && [ "$screenshots" -eq "$captions" ] ||
  { echo "$screenshots screenshots, $captions captions"; exit 1; }
first=$(grep -m1 -o '<release [^>]*>' "$metainfo")
[ "$first" = "<release version=\"$version\" date=\"$date\">" ] ||
  { echo "the newest release is '$first', not $version of $date"; exit 1; }
echo "valid; $screenshots screenshots with captions; release $version of $date first"
