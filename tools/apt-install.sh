#!/usr/bin/env bash
# Installs the Debian packages named as arguments, only those missing. As root
# it installs them; otherwise it uses sudo, and without sudo it names them
# with the command to run as root and fails. A name ending in ":i386" first
# enables that architecture. With LUMENWICK_DEPS_LIST set it only prints the
# names, a line each (tools/deps-check.sh gathers every list that way).
set -euo pipefail
if [ -n "${LUMENWICK_DEPS_LIST:-}" ]; then
  printf '%s\n' "$@"
  exit 0
fi
missing=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

needs_i386=false
for p in "${missing[@]}"; do
  case "$p" in *:i386) needs_i386=true ;; esac
done
if $needs_i386 && dpkg --print-foreign-architectures | grep -qx i386; then
  needs_i386=false
fi

install=(apt-get install -y --no-install-recommends "${missing[@]}")
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them as root, then run this again:" >&2
  if $needs_i386; then
    echo "  dpkg --add-architecture i386 && apt-get update && ${install[*]}" >&2
  else
    echo "  apt-get update && ${install[*]}" >&2
  fi
  exit 1
fi
if $needs_i386; then "${sudo[@]}" dpkg --add-architecture i386; fi
"${sudo[@]}" apt-get update
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive "${install[@]}"
