#!/usr/bin/env bash
# As root, runs the tests whose outcome depends on the user once more as the
# unprivileged user "nobody": those of permissions, owners and folders that
# cannot be listed or written (root passes every such check). From a copy in
# a temporary folder, since the build may lie where nobody cannot reach; each
# with an empty home of its own. Not root: nothing to do, the suite ran as
# an ordinary user already.
#   tools/test-unprivileged.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
if [ "$(id -u)" -ne 0 ]; then
  echo "not root: the tests ran as $(id -un) already"
  exit 0
fi
tests=(tests/stream/stream_file_io_test tests/stream/stream_file_test
       tests/stream/stream_publish_fault_test
       tests/form_logic/form_logic_test tests/fileaccess/fileaccess_test)
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
chmod 755 "$copy"
install -m 755 tools/in-empty-home.sh "$copy/"
as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
status=0
for t in "${tests[@]}"; do
  if [ ! -x "$build/$t" ]; then echo "missing $build/$t" >&2; status=1; continue; fi
  install -m 755 "$build/$t" "$copy/"
  echo "== $(basename "$t") as nobody"
  (cd "$copy" && QT_QPA_PLATFORM=offscreen "${as_nobody[@]}" \
    env TMPDIR=/tmp bash ./in-empty-home.sh "./$(basename "$t")" --gtest_brief=1) ||
    status=1
done
exit $status
