#!/usr/bin/env bash
# Installs what bench/whole_file.sh runs beside lumenwick-cli (GNU time for
# the peak memory, the two other encrypting tools, taskset), only when
# something is missing.
set -euo pipefail
pkgs=(time openssl age util-linux)
bash "$(dirname "$0")/apt-install.sh" "${pkgs[@]}"
