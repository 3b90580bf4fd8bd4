#!/usr/bin/env bash
# Whole-file speed and peak memory of lumenwick-cli beside a plain copy and
# two other encrypting tools, on the same random file, in one run.
#
#   bench/whole_file.sh [SIZE_MIB] [BUILD_DIR]
#
# Every tool runs REPS times (default 5), interleaved (cp, cp+flush, encrypt,
# decrypt, openssl, age; then again, the order turned by one tool and reversed
# every other round, so no tool always runs right after the same one), and the
# median wall time is printed with the spread (min..max) and the largest peak
# resident memory. This is done on
# a tmpfs folder (TMPFS_DIR, default /dev/shm) and on a disk folder (DISK_DIR,
# default the folder of this checkout), each on 1, 2 and 4 of the CPUs this
# process may use and on all of them (taskset -c with the first N of its
# affinity). Set WHERE=tmpfs|disk and CPUS (default "1 2 4 all") to run fewer,
# and TOOLS (default "encrypt decrypt openssl age") to time fewer tools beside
# cp and cp+flush.
# The input is in the page cache (just written) for every run; the output of
# the run before is removed before each run, so every tool creates a new file
# beside the same files, and `sync` runs (untimed) before each, so no run pays
# for the write-back or the freeing of the one before. lumenwick-cli
# flushes its output before it renames it; cp+flush does the same for the
# copy (sync FILE); cp, openssl and age do not flush. openssl and age run as
# their users run them: `openssl enc -aes-256-ctr -pbkdf2` with a password
# file, `age -R` with a recipients file.
set -euo pipefail
size_mib=${1:-256}
build=${2:-build}
reps=${REPS:-5}
here=$(cd "$(dirname "$0")/.." && pwd)
cli=$(cd "$build" 2>/dev/null && pwd)/src/cli/lumenwick-cli || true
[ -x "$cli" ] || { echo "build $build/src/cli/lumenwick-cli first (bash tools/build.sh)" >&2; exit 2; }
for tool in /usr/bin/time openssl age age-keygen taskset; do
  command -v "$tool" >/dev/null ||
    { echo "missing $tool (bash tools/deps-bench.sh)" >&2; exit 2; }
done

tmpfs_dir=${TMPFS_DIR:-/dev/shm}
disk_dir=${DISK_DIR:-$here}
where_list=${WHERE:-tmpfs disk}
cpus_list=${CPUS:-1 2 4 all}
# The CPUs this process may use, one a word (its affinity, not the machine's).
allowed=()
for part in $(grep Cpus_allowed_list /proc/self/status | cut -f2 | tr , ' '); do
  if [[ $part == *-* ]]; then
    for ((c = ${part%-*}; c <= ${part#*-}; c++)); do allowed+=("$c"); done
  else
    allowed+=("$part")
  fi
done
tools=" ${TOOLS:-encrypt decrypt openssl age} "
wanted() { [[ "$tools" == *" $1 "* ]]; }

now() { date +%s.%N; }

# run LABEL CMD...: one timed run; appends "seconds kib" to $work/LABEL.
run() {
  local label=$1 t0 t1
  shift
  rm -f "$work"/out.*  # every run starts beside the same files
  sync  # untimed: no run pays for the write-back of the one before it
  t0=$(now)
  /usr/bin/time -f %M -o "$work/mem" "$@" >/dev/null 2>"$work/err" ||
    { echo "$label failed:" >&2; cat "$work/err" >&2; exit 1; }
  t1=$(now)
  echo "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }') $(tail -n 1 "$work/mem")" \
    >>"$work/$label"
}

# median LABEL: "median min max peak_mib"
stats() {
  sort -n "$work/$1" | awk '{ t[NR] = $1; if ($2 > m) m = $2 }
    END { n = NR; med = (n % 2) ? t[(n + 1) / 2] : (t[n / 2] + t[n / 2 + 1]) / 2;
          printf "%.3f %.3f %.3f %.0f", med, t[1], t[n], m / 1024 }'
}

bench() {  # WHERE CPUS
  local where=$1 cpus=$2 dir pin=()
  [ "$where" = tmpfs ] && dir=$tmpfs_dir || dir=$disk_dir
  if [ "$cpus" != all ]; then
    ((cpus < ${#allowed[@]})) || return 0  # no fewer than all: the "all" run covers it
    pin=(taskset -c "$(IFS=,; echo "${allowed[*]:0:cpus}")")
  fi
  work=$(mktemp -d "$dir/lumenwick-bench.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/plain"
  printf 'bench-password\n' >"$work/pw"
  age-keygen -o "$work/age.key" 2>/dev/null
  age-keygen -y "$work/age.key" >"$work/age.recipients"
  # One encrypted file made beforehand, so decrypt has its input from the start.
  "$cli" encrypt "$work/plain" -o "$work/enc.in" --password-file "$work/pw" -q
  sync
  local labels=(cp cp+flush) r label
  for label in encrypt decrypt openssl age; do wanted "$label" && labels+=("$label"); done
  # one_run LABEL: one timed run of that tool, its output checked.
  one_run() {
    case $1 in
      cp) run cp "${pin[@]}" cp "$work/plain" "$work/out.cp" ;;
      cp+flush) run cp+flush "${pin[@]}" sh -c 'cp "$1" "$2" && sync "$2"' sh "$work/plain" "$work/out.cpf" ;;
      encrypt)
        run encrypt "${pin[@]}" "$cli" encrypt "$work/plain" -o "$work/out.enc" \
          --password-file "$work/pw" -q
        cmp -s "$work/out.enc" "$work/enc.in" || { echo "encrypt output differs" >&2; exit 1; } ;;
      decrypt)
        run decrypt "${pin[@]}" "$cli" decrypt "$work/enc.in" -o "$work/out.dec" \
          --password-file "$work/pw" -q
        cmp -s "$work/plain" "$work/out.dec" || { echo "round trip differs" >&2; exit 1; } ;;
      openssl)
        run openssl "${pin[@]}" openssl enc -aes-256-ctr -pbkdf2 -pass "file:$work/pw" \
          -in "$work/plain" -out "$work/out.ossl" ;;
      age) run age "${pin[@]}" age -R "$work/age.recipients" -o "$work/out.age" "$work/plain" ;;
    esac
  }
  local n=${#labels[@]} i
  for ((r = 0; r < reps; r++)); do
    # Turned by one each round and reversed every other round, so each tool
    # follows one neighbour half the time and the other neighbour otherwise.
    for ((i = 0; i < n; i++)); do
      if ((r % 2)); then one_run "${labels[(r + n - 1 - i) % n]}"; else one_run "${labels[(r + i) % n]}"; fi
    done
  done
  rm -f "$work"/out.*
  echo "== ${size_mib} MiB, $where ($dir), cpus: $cpus, median of $reps"
  local cp_s cpf_s s
  cp_s=$(stats cp | cut -d' ' -f1)
  cpf_s=$(stats cp+flush | cut -d' ' -f1)
  for label in "${labels[@]}"; do
    read -r s lo hi mem <<<"$(stats "$label")"
    awk -v l="$label" -v s="$s" -v lo="$lo" -v hi="$hi" -v m="$mem" -v mib="$size_mib" \
      -v cp="$cp_s" -v cpf="$cpf_s" \
      'BEGIN { printf "%-9s %7.3f s (%.3f..%.3f) %7.0f MiB/s  peak %5d MiB  %5.2fx cp  %5.2fx cp+flush\n",
               l, s, lo, hi, mib / s, m, s / cp, s / cpf }'
  done
  rm -rf "$work"
  trap - EXIT
}

echo "machine: ${#allowed[@]} CPUs usable (${allowed[*]}), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
for where in $where_list; do
  for cpus in $cpus_list; do bench "$where" "$cpus"; done
done
