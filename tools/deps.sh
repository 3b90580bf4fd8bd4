#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the window need,
# only when one of them is missing.
set -euo pipefail
pkgs=(cmake ninja-build g++ pkg-config
      qt6-base-dev qt6-qpa-plugins libgl-dev
      libcli11-dev libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
      fonts-ipafont-gothic)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
$sudo apt-get install -y --no-install-recommends "${missing[@]}"
