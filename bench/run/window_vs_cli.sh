#!/usr/bin/env bash
# The window's run beside lumenwick-cli on the same file:
#
#   bench/run/window_vs_cli.sh [SIZE_MIB] [BUILD_DIR]
#
# On a random file of SIZE_MIB (default 1024) in TMPFS_DIR (default
# /dev/shm), REPS rounds (default 7) of six runs, interleaved and the order
# turned each round: encrypt and decrypt by lumenwick-cli and by the window's
# run (build/bench/run/window_run) with the progress option off and on. The
# output of the run before is removed first. Prints the median wall time of
# each with the spread (min..max) and the window's over the CLI's.
set -euo pipefail
size_mib=${1:-1024}
build=$(cd "${2:-build}" && pwd)
reps=${REPS:-7}
cli=$build/src/cli/lumenwick-cli
win=$build/bench/run/window_run
for p in "$cli" "$win"; do
  [ -x "$p" ] || { echo "build $p first (bash tools/build.sh)" >&2; exit 2; }
done
work=$(mktemp -d "${TMPFS_DIR:-/dev/shm}/lumenwick-winbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/plain"
printf 'bench-password\n' >"$work/pw"  # the window_run host types the same password
"$cli" encrypt "$work/plain" -o "$work/enc" --password-file "$work/pw" -q

now() { date +%s.%N; }
# one LABEL: one timed run, its output checked against the CLI's bytes.
one() {
  local input want direction t0 t1
  case $1 in
    *encrypt*) direction=encrypt input=$work/plain want=$work/enc ;;
    *) direction=decrypt input=$work/enc want=$work/plain ;;
  esac
  rm -f "$work/out"
  t0=$(now)
  case $1 in
    cli-*) "$cli" "$direction" "$input" -o "$work/out" --password-file "$work/pw" -q ;;
    window-off-*) "$win" "$direction" "$input" "$work/out" >/dev/null ;;
    window-on-*) "$win" "$direction" "$input" "$work/out" --progress >/dev/null ;;
  esac
  t1=$(now)
  cmp -s "$work/out" "$want" || { echo "$1: output differs" >&2; exit 1; }
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f\n", b - a }' >>"$work/t.$1"
}
labels=(cli-encrypt window-off-encrypt window-on-encrypt cli-decrypt window-off-decrypt
        window-on-decrypt)
n=${#labels[@]}
for ((r = 0; r < reps; r++)); do
  for ((i = 0; i < n; i++)); do one "${labels[(r + i) % n]}"; done
done
median() { sort -n "$work/t.$1" | awk '{ t[NR] = $1 } END { n = NR;
  printf "%.3f %.3f %.3f", (n % 2) ? t[(n + 1) / 2] : (t[n / 2] + t[n / 2 + 1]) / 2, t[1], t[n] }'; }
echo "== ${size_mib} MiB in ${TMPFS_DIR:-/dev/shm}, $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg), median of $reps"
for label in "${labels[@]}"; do
  read -r s lo hi <<<"$(median "$label")"
  read -r c _ <<<"$(median "cli-${label##*-}")"
  awk -v l="$label" -v s="$s" -v lo="$lo" -v hi="$hi" -v c="$c" \
    'BEGIN { printf "%-19s %6.3f s (%.3f..%.3f)  %.2fx the CLI\n", l, s, lo, hi, s / c }'
done
