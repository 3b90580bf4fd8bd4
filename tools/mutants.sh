#!/usr/bin/env bash
# Applies the single-line mutants of tests/mutants/mutants.txt one at a time,
# rebuilds what each names, runs the tests named to catch it and puts the file
# back, and says for each: caught, survived, stale (its text is no longer in
# the file), pending (its test is still to be written), equivalent (argued in
# the table: no behaviour changes) or unbuilt (the mutant does not compile, so
# it tells nothing).
#
#   tools/mutants.sh [--table FILE] [--check] [--baseline] [--keep-build] [ID-PATTERN...]
#
# ID-PATTERNs are shell patterns on the mutants' names (all when none).
# --check only looks for each mutant's text, building and running nothing.
# --baseline first runs each named test on the unchanged code: a test that
# fails there cannot catch anything. --keep-build skips the rebuild at the end
# that leaves the build folders as the unchanged sources give them.
# Exit status: 0 when every mutant run was caught, 1 otherwise.
#
# The file is put back however the script ends (EXIT, INT, TERM, HUP); a copy
# of the original waits in .mutants/ until then, so even a run killed with
# SIGKILL is mended by the next start.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
table=tests/mutants/mutants.txt
baseline=0
check=0
rebuild=1
patterns=()
while [ $# -gt 0 ]; do
  case "$1" in
    --table) table=$2; shift 2 ;;
    --baseline) baseline=1; shift ;;
    --keep-build) rebuild=0; shift ;;
    --check) check=1; shift ;;
    -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "mutants.sh: unknown option '$1'" >&2; exit 2 ;;
    *) patterns+=("$1"); shift ;;
  esac
done
[ ${#patterns[@]} -eq 0 ] && patterns=('*')
timeout_s=${MUTANT_TIMEOUT:-600}  # for a whole test run; a hang counts as caught

state=$root/.mutants
mkdir -p "$state"
tmp=$(mktemp -d)
current=""  # the file that holds a mutant right now

restore() {
  if [ -n "$current" ] && [ -f "$state/original" ]; then
    # A fresh time stamp, so the next build recompiles the restored file.
    cat "$state/original" >"$root/$current" && touch "$root/$current"
    rm -f "$state/original" "$state/path"
  fi
  current=""
}

# Left over from a run that could not clean up: put that file back first.
if [ -f "$state/path" ] && [ -f "$state/original" ]; then
  current=$(cat "$state/path")
  echo "mutants.sh: restoring $current, left mutated by an earlier run" >&2
  restore
fi

wine_ready=0
cleanup() {
  restore
  if [ $wine_ready = 1 ]; then WINEPREFIX=$tmp/wine wineserver -k 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

unescape() {  # \n, \t and \\ in a table field
  python3 -c 'import sys; print(sys.argv[1].replace("\\\\", "\0").replace("\\n", "\n").replace("\\t", "\t").replace("\0", "\\"), end="")' "$1"
}

# How often the text occurs in the file.
occurrences() {
  python3 - "$1" "$2" <<'EOF'
import sys
print(open(sys.argv[1], encoding="utf-8").read().count(sys.argv[2]))
EOF
}

apply() {  # file original replacement
  python3 - "$1" "$2" "$3" <<'EOF'
import sys
path, old, new = sys.argv[1:]
text = open(path, encoding="utf-8").read()
assert text.count(old) == 1
open(path, "w", encoding="utf-8").write(text.replace(old, new))
EOF
}

setup_wine() {
  [ $wine_ready = 1 ] && return 0
  # Wine writes menu entries and settings under HOME: keep them in $tmp.
  export HOME=$tmp XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache
  export WINEPREFIX=$tmp/wine WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  wineboot --init >/dev/null 2>&1
  wineserver -w
  wine_ready=1
}

build() {  # DIR:target,target | DIR:web
  local dir=${1%%:*} targets=${1#*:}
  if [ "$targets" = web ]; then
    bash tools/build-web.sh >"$tmp/build.log" 2>&1
    return
  fi
  local t args=()
  IFS=, read -ra t <<<"$targets"
  for x in "${t[@]}"; do args+=(--target "$x"); done
  cmake --build "$dir" -j "${MUTANT_JOBS:-4}" "${args[@]}" >"$tmp/build.log" 2>&1
}

# Runs the tests of one mutant: 0 when they pass, 1 when some fail, 2 when
# the selection names no test at all.
run_tests() {  # build-dir test-spec
  local dir=$1 spec=$2 kind=${2%%:*} rest=${2#*:}
  case "$kind" in
    ctest)
      timeout "$timeout_s" bash tools/in-empty-home.sh \
        ctest --test-dir "$dir" -j "${MUTANT_JOBS:-4}" --timeout 120 --no-tests=error -R "$rest" \
        >"$tmp/test.log" 2>&1 || {
        grep -q 'No tests were found' "$tmp/test.log" && return 2
        return 1
      }
      ;;
    gtest|wine)
      local bin=${rest%%:*} filter=${rest#*:} run=()
      if [ "$kind" = wine ]; then
        setup_wine
        run=("$(sed -n 's/^LUMENWICK_WINE_LOADER:FILEPATH=//p' "$dir/CMakeCache.txt")")
      fi
      local n
      n=$(QT_QPA_PLATFORM=offscreen timeout 300 "${run[@]}" "$dir/$bin" --gtest_list_tests \
            --gtest_filter="$filter" 2>/dev/null | grep -c '^  ')
      [ "${n:-0}" -gt 0 ] || return 2
      QT_QPA_PLATFORM=offscreen timeout "$timeout_s" bash tools/in-empty-home.sh \
        "${run[@]}" "$dir/$bin" --gtest_filter="$filter" >"$tmp/test.log" 2>&1 || return 1
      ;;
    web)
      timeout "$timeout_s" node tests/web/run.js ${rest//,/ } >"$tmp/test.log" 2>&1 || return 1
      ;;
    cmd)
      timeout "$timeout_s" bash -c "$rest" >"$tmp/test.log" 2>&1 || return 1
      ;;
    *)
      echo "unknown test kind '$kind'" >"$tmp/test.log"
      return 2
      ;;
  esac
  return 0
}

# The tests that failed, for the report.
failed_names() {
  { grep -o '^\[  FAILED  \] [A-Za-z0-9_/]*\.[A-Za-z0-9_./]*' "$tmp/test.log" | sed 's/^\[  FAILED  \] //'
    grep -o '^[[:space:]]*[0-9]* - [^ ]* (Failed\|Timeout\|SEGFAULT\|Subprocess aborted\|Exception\|Child aborted)' \
      "$tmp/test.log" | sed 's/^[[:space:]]*[0-9]* - //; s/ (.*//'
    grep -m1 -A1 'AssertionError' "$tmp/test.log" | tail -1 | cut -c1-100  # tests/web/run.js
  } | sort -u | head -4 | paste -sd' ' -
}

declare -A built=()
caught=0 survived=0 stale=0 pending=0 equivalent=0 unbuilt=0 notest=0
results=()
line_no=0
while IFS= read -r line <&3 || [ -n "$line" ]; do
  line_no=$((line_no + 1))
  [[ -z "$line" || "$line" == \#* ]] && continue
  # Split at every tab: an empty field (a deleted line) stays a field.
  fields=()
  rest=$line
  while [[ "$rest" == *$'\t'* ]]; do
    fields+=("${rest%%$'\t'*}")
    rest=${rest#*$'\t'}
  done
  fields+=("$rest")
  if [ ${#fields[@]} -ne 6 ] || [ -z "${fields[5]}" ]; then
    echo "mutants.sh: $table:$line_no: want 6 tab-separated fields" >&2
    exit 2
  fi
  id=${fields[0]} file=${fields[1]} old=${fields[2]} new=${fields[3]} target=${fields[4]} test=${fields[5]}
  match=0
  for p in "${patterns[@]}"; do
    # shellcheck disable=SC2053
    [[ "$id" == $p ]] && match=1
  done
  [ $match = 1 ] || continue
  old=$(unescape "$old")
  new=$(unescape "$new")
  dir=${target%%:*}
  if [ ! -f "$file" ] || [ "$(occurrences "$file" "$old")" != 1 ]; then
    results+=("stale	$id	$file: the text is not there once")
    stale=$((stale + 1))
    printf '%-9s %s\n' stale "$id"
    continue
  fi
  if [ $check = 1 ]; then
    printf '%-9s %s\n' found "$id"
    continue
  fi
  if [[ "$test" == equivalent* ]]; then
    results+=("equivalent	$id	${test#equivalent }")
    equivalent=$((equivalent + 1))
    printf '%-9s %s\n' equivalent "$id"
    continue
  fi
  if [[ "$test" == pending* ]]; then
    results+=("pending	$id	${test#pending}")
    pending=$((pending + 1))
    printf '%-9s %s\n' pending "$id"
    continue
  fi
  if [ $baseline = 1 ]; then
    if ! build "$target"; then
      echo "mutants.sh: $id: the unchanged code does not build; $tmp/build.log:" >&2
      tail -20 "$tmp/build.log" >&2
      exit 2
    fi
    run_tests "$dir" "$test" </dev/null
    case $? in
      1) echo "mutants.sh: $id: its tests fail on the unchanged code:" >&2
         tail -30 "$tmp/test.log" >&2; exit 2 ;;
      2) results+=("no-test	$id	$test selects no test"); notest=$((notest + 1))
         printf '%-9s %s\n' no-test "$id"; continue ;;
    esac
  fi
  cp "$file" "$state/original"
  printf '%s' "$file" >"$state/path"
  current=$file
  apply "$file" "$old" "$new"
  built[$target]=1
  if ! build "$target"; then
    restore
    results+=("unbuilt	$id	$(grep -m1 'error' "$tmp/build.log")")
    unbuilt=$((unbuilt + 1))
    printf '%-9s %s\n' unbuilt "$id"
    continue
  fi
  run_tests "$dir" "$test" </dev/null
  status=$?
  restore
  case $status in
    0) results+=("survived	$id	$test"); survived=$((survived + 1))
       printf '%-9s %s\n' survived "$id" ;;
    1) results+=("caught	$id	$(failed_names)"); caught=$((caught + 1))
       printf '%-9s %s  %s\n' caught "$id" "$(failed_names)" ;;
    *) results+=("no-test	$id	$test selects no test"); notest=$((notest + 1))
       printf '%-9s %s\n' no-test "$id" ;;
  esac
done 3<"$table"

if [ $rebuild = 1 ] && [ ${#built[@]} -gt 0 ]; then
  echo "== rebuilding from the unchanged sources"
  for target in "${!built[@]}"; do build "$target" || echo "mutants.sh: rebuild of $target failed" >&2; done
fi

echo "== $caught caught, $survived survived, $equivalent equivalent, $pending pending, $stale stale, $unbuilt unbuilt, $notest without a test"
for r in "${results[@]}"; do
  case "$r" in caught*|pending*|equivalent*) ;; *) printf '%s\n' "$r" ;; esac
done
[ $((survived + stale + unbuilt + notest)) -eq 0 ]
