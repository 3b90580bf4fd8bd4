#!/usr/bin/env bash
# Installs the Debian packages that building, testing and packaging need, only
# when one of them is missing. As root it installs them; otherwise it uses sudo,
# and without sudo it names them with the command to run as root and fails.
set -euo pipefail
# One package a line. The GL headers that Qt's CMake files ask for and Qt's
# platform plugins come with qt6-base-dev.
pkgs=(
  cmake
  ninja-build
  g++
  qt6-base-dev
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  zlib1g-dev
  fonts-ipafont-gothic
  qt6-translations-l10n
  scdoc
  desktop-file-utils
  libglib2.0-bin
  dpkg-dev
  file
  lintian
  xvfb
  parallel
)
bash "$(dirname "$0")/apt-install.sh" "${pkgs[@]}"
