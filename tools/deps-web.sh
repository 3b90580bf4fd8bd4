#!/usr/bin/env bash
# The Debian packages the web edition's build, its core tests (GoogleTest
# built from source by em++) and browser tests need. node and
# npm are taken as they are when present (Debian's npm may conflict with a node
# installed otherwise).
set -euo pipefail
pkgs=(
  emscripten
  chromium
  firefox-esr
  libgtest-dev
)
command -v node >/dev/null || pkgs+=(nodejs)
command -v npm >/dev/null || pkgs+=(npm)
bash "$(dirname "$0")/apt-install.sh" "${pkgs[@]}"
[ -n "${LUMENWICK_DEPS_LIST:-}" ] || bash "$(dirname "$0")/check-browsers.sh"
