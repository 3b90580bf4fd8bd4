#!/usr/bin/env bash
# lumenwick-cli over many files in one run, beside what the same work costs
# otherwise, in one run of this script:
#   big:   BIG_COUNT files of BIG_MIB MiB (default 20 x 50) in one run against
#          the sum of the single-file runs of the same files;
#   small: SMALL_COUNT files of 4 KiB (default 10,000, 100 to a folder) in a
#          tree, `encrypt -r tree -O out` against `cp -r tree out && sync`.
#
#   bench/many_files.sh [BUILD_DIR]
#
# Each on a tmpfs folder (TMPFS_DIR, default /dev/shm) and a disk folder
# (DISK_DIR, default this checkout); WHERE=tmpfs|disk runs one of them.
# Every figure is the median of REPS (default 3) runs, each after an untimed
# sync with the outputs of the run before removed, with the spread min..max
# of the ratios of one round; the peak resident memory of the many-file runs
# is printed beside. The ratio is the goal's measure. ONLY=small leaves out
# the large files; OTHER=path/to/another/lumenwick-cli times that program on
# the small tree too, in the same rounds (a build before a change). Then one
# more run of each on the small tree under `strace -c -f` (if strace is
# there) gives the system calls per small file, and the calls that most of
# them are, beside those of `cp -r`.
set -euo pipefail
build=${1:-build}
reps=${REPS:-3}
here=$(cd "$(dirname "$0")/.." && pwd)
cli=$(cd "$build" 2>/dev/null && pwd)/src/cli/lumenwick-cli || true
[ -x "$cli" ] || { echo "build $build/src/cli/lumenwick-cli first (bash tools/build.sh)" >&2; exit 2; }
command -v /usr/bin/time >/dev/null || { echo "missing /usr/bin/time (apt-get install time)" >&2; exit 2; }
big_count=${BIG_COUNT:-20}
big_mib=${BIG_MIB:-50}
small_count=${SMALL_COUNT:-10000}
[ "${ONLY:-}" = small ] && big_count=0

now() { date +%s.%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# timed CMD...: seconds of one run (outputs removed and synced first)
timed() {
  rm -rf "$work/out" "$work/out2"
  sync
  local t0 t1
  t0=$(now)
  "$@" >/dev/null 2>"$work/err" || { echo "failed: $*" >&2; cat "$work/err" >&2; exit 1; }
  t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f\n", b - a }'
}

singles() {
  mkdir -p "$work/out"
  for f in "$work"/big/*; do
    "$cli" encrypt "$f" -o "$work/out/${f##*/}" --password-file "$work/pw" -q
  done
}
many_big() { /usr/bin/time -f %M -o "$work/mem" "$cli" encrypt "$work/big" -r -O "$work/out" --password-file "$work/pw" -q; }
many_small() { /usr/bin/time -f %M -o "$work/mem" "$cli" encrypt "$work/tree" -r -O "$work/out" --password-file "$work/pw" -q; }
copy_small() { cp -r "$work/tree" "$work/out2" && sync; }
other_small() { "$OTHER" encrypt "$work/tree" -r -O "$work/out" --password-file "$work/pw" -q; }

for where in ${WHERE:-tmpfs disk}; do
  case $where in
    tmpfs) base=${TMPFS_DIR:-/dev/shm} ;;
    disk) base=${DISK_DIR:-$here} ;;
    *) echo "WHERE is tmpfs or disk" >&2; exit 2 ;;
  esac
  work=$(mktemp -d "$base/lw-many.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  echo "secret pw" >"$work/pw"
  mkdir -p "$work/big"
  for ((k = 0; k < big_count; k++)); do
    head -c $((big_mib << 20)) /dev/urandom >"$work/big/f$k"
  done
  for ((k = 0; k < small_count; k++)); do
    d="$work/tree/d$((k / 100))"
    [ -d "$d" ] || mkdir -p "$d"
    head -c 4096 /dev/urandom >"$d/f$k"
  done
  s_single=() s_many=() s_small=() s_copy=() s_other=() r_small=() r_other=() peak=0
  for ((r = 0; r < reps; r++)); do
    if [ "${ONLY:-}" != small ]; then
      s_single+=("$(timed singles)")
      s_many+=("$(timed many_big)")
      peak=$(( $(cat "$work/mem") > peak ? $(cat "$work/mem") : peak ))
    fi
    # The order of the small runs turns every round.
    if ((r % 2)); then c=$(timed copy_small); fi
    [ -n "${OTHER:-}" ] && o=$(timed other_small)
    s_small+=("$(timed many_small)")
    peak=$(( $(cat "$work/mem") > peak ? $(cat "$work/mem") : peak ))
    if ((r % 2 == 0)); then c=$(timed copy_small); fi
    s_copy+=("$c")
    r_small+=("$(awk -v a="${s_small[-1]}" -v b="$c" 'BEGIN { printf "%.2f\n", a / b }')")
    if [ -n "${OTHER:-}" ]; then
      s_other+=("$o")
      r_other+=("$(awk -v a="$o" -v b="$c" 'BEGIN { printf "%.2f\n", a / b }')")
    fi
  done
  small=$(printf '%s\n' "${s_small[@]}" | median)
  copy=$(printf '%s\n' "${s_copy[@]}" | median)
  echo "== $where ($base), median of $reps"
  if [ "${ONLY:-}" != small ]; then
    single=$(printf '%s\n' "${s_single[@]}" | median)
    many=$(printf '%s\n' "${s_many[@]}" | median)
    awk -v n="$big_count" -v m="$big_mib" -v a="$many" -v b="$single" \
      'BEGIN { printf "%d x %d MiB: one run %.3f s, %d single runs %.3f s: ratio %.2f (goal <= 1.10)\n", n, m, a, n, b, a / b }'
  fi
  spread() { printf '%s\n' "$@" | sort -n | awk 'NR == 1 { a = $1 } { b = $1 } END { print a ".." b }'; }
  awk -v n="$small_count" -v a="$small" -v b="$copy" -v s="$(spread "${r_small[@]}")" \
    'BEGIN { printf "%d x 4 KiB tree: one run %.3f s, cp -r + sync %.3f s: ratio %.2f, rounds %s (goal <= 1.30)\n", n, a, b, a / b, s }'
  if [ -n "${OTHER:-}" ]; then
    other=$(printf '%s\n' "${s_other[@]}" | median)
    awk -v a="$other" -v b="$copy" -v s="$(spread "${r_other[@]}")" \
      'BEGIN { printf "  OTHER on the same tree: %.3f s: ratio %.2f, rounds %s\n", a, a / b, s }'
  fi
  echo "peak memory of the many-file runs: $((peak / 1024)) MiB"
  if command -v strace >/dev/null; then
    # calls PROGRAM...: system calls per small file, and the five most made.
    calls() {
      rm -rf "$work/out" "$work/out2"
      strace -c -f -o "$work/strace" "$@" >/dev/null 2>&1 || true
      local total top
      total=$(awk '$NF == "total" { print $4 }' "$work/strace")
      top=$(awk -v n="$small_count" '$1 ~ /^[0-9.]+$/ && $NF != "total" && $4 / n >= 0.1 {
              printf "%s %.1f\n", $NF, $4 / n }' "$work/strace" | sort -k2,2nr | head -n 8 | tr '\n' ' ')
      awk -v t="$total" -v n="$small_count" -v top="$top" 'BEGIN { printf "%.1f calls per file: %s\n", t / n, top }'
    }
    echo "lumenwick-cli: $(calls "$cli" encrypt "$work/tree" -r -O "$work/out" --password-file "$work/pw" -q)"
    [ -n "${OTHER:-}" ] &&
      echo "OTHER:         $(calls "$OTHER" encrypt "$work/tree" -r -O "$work/out" --password-file "$work/pw" -q)"
    echo "cp -r:         $(calls cp -r "$work/tree" "$work/out2")"
  fi
  rm -rf "$work"
  trap - EXIT
done
