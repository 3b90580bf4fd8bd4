#!/usr/bin/env bash
# Both programs say the project's version, which CHANGELOG.md's newest release
# names too.
#   version_test.sh VERSION CHANGELOG PROGRAM...
set -euo pipefail
version=$1 changelog=$2
shift 2
newest=$(sed -n 's/^## \([^ ]*\) (.*)$/\1/p' "$changelog" | head -n 1)
[ "$newest" = "$version" ] || { echo "CHANGELOG.md's newest release is '$newest', not $version"; exit 1; }
for program in "$@"; do
  said=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$program" --version)
  [ "$said" = "$(basename "$program") $version" ] || { echo "$program --version said '$said'"; exit 1; }
done
echo "all say $version"
