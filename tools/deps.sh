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
  # tests that run the CLI under GNU parallel
  parallel
  # the software centres' metadata (appstreamcli validate)
  appstream
  # the manual pages as man shows them, in C.UTF-8 and ja_JP.UTF-8
  man-db
  groff
  locales
  # what tools/check-reproducible.sh shows of two builds that differ
  diffoscope-minimal
)
bash "$(dirname "$0")/apt-install.sh" "${pkgs[@]}"
