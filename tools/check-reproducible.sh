#!/usr/bin/env bash
# Builds the release twice from clones of one commit and compares every file
# of the two dist/ folders byte for byte; diffoscope explains any difference.
#   tools/check-reproducible.sh [COMMIT] [PART...]   (the parts of tools/release.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
commit=HEAD
if [ $# -gt 0 ] && git rev-parse -q --verify "$1^{commit}" >/dev/null; then
  commit=$1
  shift
fi
commit=$(git rev-parse "$commit^{commit}")
out=$(mktemp -d "${TMPDIR:-/tmp}/lumenwick-twice.XXXXXX")
trap 'rm -rf "$out"' EXIT
for run in 1 2; do
  echo "== build $run of $commit"
  DIST=$out/$run bash tools/release.sh "$commit" "$@" > "$out/log$run" 2>&1 ||
    { tail -n 30 "$out/log$run"; echo "check-reproducible.sh: build $run failed" >&2; exit 1; }
done
(cd "$out/1" && find . -type f | LC_ALL=C sort) > "$out/files1"
(cd "$out/2" && find . -type f | LC_ALL=C sort) > "$out/files2"
diff -u "$out/files1" "$out/files2" || { echo "check-reproducible.sh: the builds made different files" >&2; exit 1; }
differ=0
while read -r f; do
  if cmp -s "$out/1/$f" "$out/2/$f"; then
    printf 'same  %10s  %s\n' "$(stat -c %s "$out/1/$f")" "${f#./}"
  else
    differ=1
    echo "DIFFERS  ${f#./}"
    if command -v diffoscope >/dev/null; then
      diffoscope --text - "$out/1/$f" "$out/2/$f" | head -n 200 || true
    fi
  fi
done < "$out/files1"
[ "$differ" -eq 0 ] && echo "check-reproducible.sh: two builds of $commit are the same bytes"
exit "$differ"
