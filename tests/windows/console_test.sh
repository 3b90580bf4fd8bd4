#!/usr/bin/env bash
# lumenwick-cli.exe in Wine's console, which takes the virtual-terminal mode
# but prints escape sequences as text: the progress line must come without
# them (carriage returns and blanks), and the message after it whole.
#   console_test.sh EXE...   (under tools/test-windows.sh: WINEPREFIX set)
set -euo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
head -c 3000000 /dev/urandom >"$tmp/in.bin"
printf 'secret\n' >"$tmp/pw"
status=0
for exe in "$@"; do
  case $(x86_64-w64-mingw32-objdump -f "$exe") in
    *x86-64*) loader=/usr/lib/wine/wine64 ;;
    *) loader=/usr/lib/wine/wine ;;
  esac
  rm -f "$tmp/out.bin"
  # script gives the program a terminal, which Wine makes its console.
  script -qec "$(printf '%q ' "$loader" "$exe" encrypt "$tmp/in.bin" -o "$tmp/out.bin" \
    --password-file "$tmp/pw")" /dev/null >"$tmp/screen" </dev/null || {
    echo "FAIL: $exe did not encrypt in a console" >&2; status=1; continue; }
  if grep -q $'\e\\[J' "$tmp/screen"; then
    echo "FAIL: $exe wrote an erase sequence to a console that prints it" >&2; status=1
  elif ! grep -qE "[0-9]+% \[" "$tmp/screen" || ! grep -q "lumenwick-cli: wrote '" "$tmp/screen"; then
    echo "FAIL: $exe showed no progress line or no message:" >&2
    cat -A "$tmp/screen" >&2; status=1
  else
    echo "$exe: the progress line in Wine's console without escapes"
  fi
done
exit $status
