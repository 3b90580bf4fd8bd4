#!/usr/bin/env bash
# Cross-builds for Windows (tools/build-windows.sh) and runs the tests under
# Wine: the x86 build under wine32, the x64 build under wine64; then compares
# the files both write with those of the Linux build, drives the window, and
# makes, installs and uninstalls the zips and installers. Everything Wine writes
# stays in one temporary folder, removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/build-windows.sh

tmp=$(mktemp -d)
export HOME=$tmp XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache
export WINEPREFIX=$tmp/wine WINEARCH=win64 WINEDEBUG=-all
# Wine turns the names it passes between Linux and Windows through the
# locale's character set: without UTF-8 no Japanese name survives.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
# No .NET or browser engine to install into the prefix: console programs only.
export WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# One 64-bit prefix serves both: its 32-bit half runs the x86 programs.
wineboot --init >/dev/null 2>&1
wineserver -w

jobs=$(nproc)
status=0
for dir in build-win32 build-win64; do
  echo "== tests of $dir under Wine"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" || status=1
  echo "== the rows tests of $dir again with LUMENWICK_ROWS=portable"
  LUMENWICK_ROWS=portable ctest --test-dir "$dir" --output-on-failure -j "$jobs" -L rows || status=1
done

echo "== lumenwick-cli.exe in Wine's console"
bash tests/windows/console_test.sh build-win32/src/cli/lumenwick-cli.exe \
  build-win64/src/cli/lumenwick-cli.exe || status=1

echo "== program headers and version resources"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-win64/CMakeCache.txt)
bash tests/windows/pe_check.sh "$version" build-win32/src/ui/lumenwick.exe \
  build-win32/src/cli/lumenwick-cli.exe build-win64/src/ui/lumenwick.exe \
  build-win64/src/cli/lumenwick-cli.exe || status=1

# The same files as the Linux build writes.
if [ -f build/build.ninja ]; then
  cmake --build build --target lumenwick-cli
else
  bash tools/build.sh
fi
echo "== Linux and Windows files compared"
bash tests/windows/same_bytes.sh build/src/cli/lumenwick-cli \
  build-win32/src/cli/lumenwick-cli.exe build-win64/src/cli/lumenwick-cli.exe || status=1

# The window, as a user drives it, on a virtual display of its own.
echo "== lumenwick.exe driven under Wine"
bash tools/test-windows-window.sh || status=1

# The zips and installers, installed, opened with and uninstalled under Wine.
echo "== the Windows downloads"
bash tools/package-windows.sh
bash tests/windows/installer_test.sh || status=1
exit $status
