#!/usr/bin/env bash
# Installs what the Windows cross build and its tests under Wine need, only
# when something is missing: the MinGW-w64 compilers (posix thread model),
# zlib for them (a test oracle), Wine for 32 and 64 bits, what drives the
# window under Wine, and what makes the zips and installers.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
pkgs=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
      libgtest-dev wine wine64 wine32:i386
      # lumenwick.exe driven on a virtual display, with a Japanese font
      xvfb openbox xdotool imagemagick fonts-noto-cjk libx11-dev
      # tools/package-windows.sh
      nsis zip unzip)
bash tools/apt-install.sh "${pkgs[@]}"
