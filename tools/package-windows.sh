#!/usr/bin/env bash
# Makes the Windows downloads from the cross builds (tools/build-windows.sh),
# for x86 and x64, into build-win32/package/ and build-win64/package/:
#   lumenwick-VERSION-ARCH.zip        the two programs, README.txt, LICENSE.txt
#   lumenwick-VERSION-ARCH-setup.exe  the per-user installer (makensis)
#   tools/package-windows.sh [x86|x64]...
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
archs=("$@")
[ ${#archs[@]} -eq 0 ] && archs=(x86 x64)
bash tools/build-windows.sh "${archs[@]}"
# Every byte of the zips and installers follows from the sources: file times
# are SOURCE_DATE_EPOCH, else those of the last commit (or 1 Jan 2000 outside
# a repository), and the zip lists its entries in name order.
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 946684800)}
copyright=$(grep -m1 '^Copyright' LICENSE)
publisher=${copyright#Copyright (c) [0-9][0-9][0-9][0-9] }

# Text for Windows: CRLF line ends, and a byte order mark so that Notepad of
# Windows 7 reads the Japanese as UTF-8.
windows_text() {  # IN OUT
  { printf '\xef\xbb\xbf'; sed 's/$/\r/' "$1"; } >"$2"
}

for arch in "${archs[@]}"; do
  case $arch in
    x86) dir=build-win32 arch_ja="32 ビット (x86) 版です。64 ビットの Windows でも動きます。"
         arch_en="This is the 32-bit (x86) build; it runs on 64-bit Windows too." ;;
    x64) dir=build-win64 arch_ja="64 ビット (x64) 版です。64 ビットの Windows が必要です。"
         arch_en="This is the 64-bit (x64) build; it needs 64-bit Windows." ;;
    *) echo "package-windows.sh: unknown architecture '$arch' (x86 or x64)" >&2; exit 2 ;;
  esac
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
  name=lumenwick-$version-$arch
  out=$root/$dir/package
  rm -rf "$out"
  stage=$out/stage/$name
  mkdir -p "$stage"
  cp "$dir/src/ui/lumenwick.exe" "$dir/src/cli/lumenwick-cli.exe" "$stage/"
  sed -e "s/@VERSION@/$version/g" -e "s/@ARCH@/$arch/g" -e "s/@ARCH_JA@/$arch_ja/" \
    -e "s/@ARCH_EN@/$arch_en/" data/windows/README.txt >"$out/README.txt"
  windows_text "$out/README.txt" "$stage/README.txt"
  windows_text LICENSE "$stage/LICENSE.txt"
  cp src/ui/win32/lumenwick.ico "$out/stage/lumenwick.ico"
  touch -d "@$epoch" "$stage" "$stage"/*

  (cd "$out/stage" && find "$name" -print | LC_ALL=C sort | TZ=UTC zip -X -q "$out/$name.zip" -@)

  makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DARCH="$arch" \
    -DSTAGE="$stage" -DOUTFILE="$out/$name-setup.exe" \
    -DCOPYRIGHT="$copyright" -DPUBLISHER="$publisher" data/windows/lumenwick.nsi
  rm -rf "$out/stage" "$out/README.txt"
  ls -l "$out"
done
