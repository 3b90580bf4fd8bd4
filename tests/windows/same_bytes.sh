#!/usr/bin/env bash
# The Windows programs write exactly the files the Linux one does: for a
# table of passwords and lengths, lumenwick-cli on Linux, lumenwick-cli.exe
# for x86 under wine32 and for x64 under wine64 encrypt the same input to the
# same bytes (or all three refuse it alike, writing nothing), and both
# Windows programs decrypt the Linux file back to the input.
#
#   same_bytes.sh LINUX_CLI X86_EXE X64_EXE
#
# Wine's environment (WINEPREFIX, ...) is the caller's.
set -euo pipefail
linux=$1 x86=$2 x64=$3
wine32=/usr/lib/wine/wine
wine64=/usr/lib/wine/wine64
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# name and password line (UTF-8)
passwords=(
  "ascii|secret pw 123"
  "half-width-kana|ｱｲｳｴｵﾊﾟｽﾜｰﾄﾞ"
  "accented-latin|café crème Ñandú"
  "kanji|日本語"
)
# Lengths: one byte, a block and one, a few blocks, and more than a stream
# piece (several pieces on the worker threads).
lengths=(1 5 1001 5242887)

failures=0
fail() {
  echo "same_bytes: $*" >&2
  failures=$((failures + 1))
}

# run NAME PROGRAM... : runs it, keeps its exit code in $work/NAME.rc
run() {
  local name=$1
  shift
  local rc=0
  "$@" >/dev/null 2>"$work/$name.err" || rc=$?
  echo "$rc" >"$work/$name.rc"
}

cases=0
refused=0
for entry in "${passwords[@]}"; do
  pwname=${entry%%|*}
  printf '%s\n' "${entry#*|}" >"$work/pw"
  for n in "${lengths[@]}"; do
    cases=$((cases + 1))
    what="$pwname, $n bytes"
    head -c "$n" /dev/urandom >"$work/in"
    rm -f "$work"/out.* "$work"/back.*
    run lin "$linux" encrypt "$work/in" -o "$work/out.lin" --password-file "$work/pw" -q
    run x86 "$wine32" "$x86" encrypt "$work/in" -o "$work/out.x86" --password-file "$work/pw" -q
    run x64 "$wine64" "$x64" encrypt "$work/in" -o "$work/out.x64" --password-file "$work/pw" -q
    rc=$(cat "$work/lin.rc")
    for w in x86 x64; do
      [ "$(cat "$work/$w.rc")" = "$rc" ] ||
        fail "$what: $w exits $(cat "$work/$w.rc"), Linux $rc: $(cat "$work/$w.err")"
    done
    if [ "$rc" != 0 ]; then
      # The cipher refuses this password for this input: on every system.
      refused=$((refused + 1))
      for w in lin x86 x64; do
        [ ! -e "$work/out.$w" ] || fail "$what: $w wrote a file though it failed"
      done
      continue
    fi
    for w in x86 x64; do
      cmp -s "$work/out.lin" "$work/out.$w" || fail "$what: $w wrote other bytes than Linux"
    done
    run dx86 "$wine32" "$x86" decrypt "$work/out.lin" -o "$work/back.x86" --password-file "$work/pw" -q
    run dx64 "$wine64" "$x64" decrypt "$work/out.lin" -o "$work/back.x64" --password-file "$work/pw" -q
    for w in x86 x64; do
      cmp -s "$work/in" "$work/back.$w" || fail "$what: $w did not decrypt the Linux file back"
    done
  done
done
if [ "$failures" -gt 0 ]; then
  echo "same_bytes: $failures failures in $cases cases" >&2
  exit 1
fi
echo "same_bytes: $cases cases, Linux, x86 and x64 write the same bytes" \
  "($refused refused alike by the cipher)"
