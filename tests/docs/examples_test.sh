#!/usr/bin/env bash
# Runs every lumenwick-cli command that the pages show in their code blocks,
# each in a fresh folder of the files the examples name, and holds it to what
# the page says: exit code 0, or the code and messages shown after a `$ `.
#   examples_test.sh CLI PAGE...
set -euo pipefail
cli=$(realpath "$1")
shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export LC_ALL=C.UTF-8 PW='example password'
mkdir "$tmp/bin"
ln -s "$cli" "$tmp/bin/lumenwick-cli"
export PATH=$tmp/bin:$PATH
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The files the examples name, the encrypted ones with $PW.
fixture=$tmp/fixture
mkdir -p "$fixture"/{dir,docs,old-files/2019,old-files/2020}
(
  cd "$fixture"
  printf '%s\n' "$PW" > pw
  cp pw .lw-pw && cp pw .lw-password
  printf 'other\n' > other-pw
  head -c 5000 /dev/urandom > report.pdf
  printf 'notes\n' > notes.txt
  printf 'a\n' > dir/a && printf 'b\n' > docs/b
  lumenwick-cli -q encrypt report.pdf -o report.pdf.lw --password-file pw
  lumenwick-cli -q encrypt notes.txt -o backup.lw --password-file pw
  tar c dir | lumenwick-cli -q encrypt - -o backup.tar.lw --password-file pw
  for f in 2019/a 2020/b 2020/c; do
    printf '%s\n' "$f" | lumenwick-cli -q encrypt - -o "old-files/$f.lw" --password-file pw
  done
)

# The commands of a page's code blocks, a line each (a line ending in a
# backslash goes on), each followed by the lines shown after a `$ ` command.
commands() {  # PAGE
  awk '
    /^```/ { inblock = !inblock; shown = 0; next }
    !inblock { next }
    {
      line = $0; sub(/^ +/, "", line)
      dollar = sub(/^\$ /, "", line)
      if (cont != "") { cont = cont " " line; if (cont !~ /\\$/) { emit(cont); cont = "" } ; next }
      if (line ~ /^lumenwick-cli / || line ~ /\| lumenwick-cli /) {
        if (line ~ /(FILE|OUT|DIR|COMMAND)/) next
        shown = dollar
        if (line ~ /\\$/) { cont = line; next }
        emit(line); next
      }
      if (shown && line !~ /^Password/) print "\t" line
    }
    function emit(c) { gsub(/ *\\ +/, " ", c); print c }
  ' "$1"
}

# Runs COMMAND in FOLDER, answering a password prompt with $PW through a
# terminal when the command names no other source; prints what it said.
run() {  # FOLDER COMMAND
  local folder=$1 command=$2
  if [[ $command == *--password-* ]]; then
    (cd "$folder" && HOME=$folder bash -o pipefail -c "$command" 2>&1)
    return
  fi
  local said= c in out pid
  # FIFOs, not a coproc: bash closes a coproc's descriptors as soon as it
  # ends, which a quick command does before all it said is read.
  rm -f "$tmp/to_tty" "$tmp/from_tty"
  mkfifo "$tmp/to_tty" "$tmp/from_tty"
  (cd "$folder" && HOME=$folder exec script -qefc "$command" /dev/null \
     <"$tmp/to_tty" >"$tmp/from_tty" 2>&1) &
  pid=$!
  exec {in}>"$tmp/to_tty" {out}<"$tmp/from_tty"
  while IFS= read -r -N1 -t 30 c <&"$out"; do
    said+=$c
    if [[ $said == *"Password: " || $said == *"Password again: " ]]; then
      printf '%s\n' "$PW" >&"$in"
      said+=$'\n'
    fi
  done
  exec {in}>&- {out}<&-
  local code=0
  wait "$pid" || code=$?
  # The terminal's carriage returns and the progress line's escapes.
  printf '%s' "$said" | sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\r$//' -e 's/.*\r//'
  return "$code"
}

ran=0
for page in "$@"; do
  mapfile -t lines < <(commands "$page")
  for ((i = 0; i < ${#lines[@]}; i++)); do
    command=${lines[i]}
    [[ $command == $'\t'* ]] && continue
    shown=()
    while ((i + 1 < ${#lines[@]})) && [[ ${lines[i + 1]} == $'\t'* ]]; do
      i=$((i + 1))
      shown+=("${lines[i]#$'\t'}")
    done
    folder=$tmp/run$ran
    cp -a "$fixture" "$folder"
    ran=$((ran + 1))
    # An OUT of the fixture that the command would refuse to replace.
    if [[ $command =~ -o\ ([^ ]+) && $command != *' -f'* && ${BASH_REMATCH[1]} != - ]]; then
      rm -f "$folder/${BASH_REMATCH[1]}"
    fi
    # A refusal shown: the file it names, encrypted with another password.
    refused=$(printf '%s\n' "${shown[@]}" | sed -n "s/.*error: wrong password or damaged file: '\(.*\)'.*/\1/p")
    if [ -n "$refused" ]; then
      printf 'x\n' | lumenwick-cli -q encrypt - -o "$folder/$refused" --password-file "$folder/other-pw"
    fi
    code=0
    said=$(run "$folder" "$command") || code=$?
    expected=0
    printf '%s\n' "${shown[@]}" | grep -q "error: unknown option" && expected=2
    printf '%s\n' "${shown[@]}" | grep -q "error: wrong password" && expected=1
    if [ "$code" -ne "$expected" ]; then
      fail "$page: '$command' ended with $code, not $expected: $said"
      continue
    fi
    # Its messages as shown, the figures aside.
    if [ ${#shown[@]} -gt 0 ]; then
      mask() { grep -v '^Password' | sed -E 's/[0-9]+(\.[0-9]+)?/N/g'; }
      want=$(printf '%s\n' "${shown[@]}" | mask)
      got=$(printf '%s\n' "$said" | grep -v '^$' | mask)
      [ "$want" = "$got" ] || fail "$page: '$command' said"$'\n'"$got"$'\n'"not"$'\n'"$want"
    fi
  done
done
[ "$ran" -ge 10 ] || fail "only $ran commands found in $*"
echo "$ran commands run, $failures failed"
[ "$failures" -eq 0 ]
