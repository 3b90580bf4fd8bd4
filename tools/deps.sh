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
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

install=(apt-get install -y --no-install-recommends "${missing[@]}")
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "tools/deps.sh: missing Debian packages: ${missing[*]}" >&2
  echo "Install them as root, then run this again:" >&2
  echo "  apt-get update && ${install[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive "${install[@]}"
