#!/usr/bin/env bash
# Cross-builds lumenwick-cli.exe, the window lumenwick.exe (Win32, no Qt) and
# the tests for 32-bit (build-win32/) and 64-bit (build-win64/) Windows with
# MinGW-w64. `tools/build-windows.sh x86` or `x64` builds one of them;
# LUMENWICK_WINDOWS_TESTS=OFF leaves the tests out, JOBS bounds the jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps-windows.sh
archs=("$@")
[ ${#archs[@]} -eq 0 ] && archs=(x86 x64)
for arch in "${archs[@]}"; do
  case "$arch" in
    x86) dir=build-win32 ;;
    x64) dir=build-win64 ;;
    *) echo "build-windows.sh: unknown architecture '$arch' (x86 or x64)" >&2; exit 2 ;;
  esac
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-$arch.cmake" \
    -DLUMENWICK_BUILD_UI=ON -DLUMENWICK_BUILD_BENCH=OFF \
    -DLUMENWICK_BUILD_TESTS="${LUMENWICK_WINDOWS_TESTS:-ON}"
  cmake --build "$dir" ${JOBS:+-j"$JOBS"}
done
