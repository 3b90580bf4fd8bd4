#!/usr/bin/env bash
# Whole-file speed: lumenwick-cli encrypt and decrypt against a plain copy of
# the same file. Usage: bench/whole_file.sh [SIZE_MIB] [BUILD_DIR]
set -euo pipefail
size_mib=${1:-256}
build=${2:-build}
cli="$build/src/cli/lumenwick-cli"
[ -x "$cli" ] || { echo "build $cli first (bash tools/build.sh)" >&2; exit 2; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/lumenwick-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$dir/plain"
printf 'bench-password\n' > "$dir/pw"
sync

seconds() {  # runs "$@" and prints the wall time in seconds
  local t0 t1
  t0=$(date +%s.%N)
  "$@"
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }'
}
report() {  # label seconds
  awk -v l="$1" -v s="$2" -v m="$size_mib" 'BEGIN { printf "%-10s %8.3f s  %8.1f MiB/s\n", l, s, m / s }'
}

report copy "$(seconds cp "$dir/plain" "$dir/copy")"
report encrypt "$(seconds "$cli" encrypt "$dir/plain" -o "$dir/enc" --password-file "$dir/pw" -q)"
report decrypt "$(seconds "$cli" decrypt "$dir/enc" -o "$dir/dec" --password-file "$dir/pw" -q)"
cmp -s "$dir/plain" "$dir/dec" || { echo "round trip differs" >&2; exit 1; }
