#!/usr/bin/env bash
# The Windows programs as the system's loader and Explorer see them: the
# headers name Windows 7 (6.1) as the oldest system, every program carries a
# version resource with the project's version and its own file name, and an
# icon group.
#   pe_check.sh VERSION EXE...
set -euo pipefail
version=$1
shift
status=0
fail() { echo "FAIL: $*" >&2; status=1; }
for exe in "$@"; do
  name=$(basename "$exe")
  headers=$(x86_64-w64-mingw32-objdump -p "$exe")
  for field in MajorOSystemVersion:6 MinorOSystemVersion:1 MajorSubsystemVersion:6 \
    MinorSubsystemVersion:1; do
    got=$(awk -v f="${field%%:*}" '$1 == f { print $2 }' <<<"$headers")
    [ "$got" = "${field#*:}" ] || fail "$exe: ${field%%:*} is '$got', not ${field#*:}"
  done
  # The resource types at the top of the tree: 0x10 a version, 0xe an icon group.
  types=$(sed -n 's/^[0-9a-f]*   Entry: ID: 0x0*\([0-9a-f]*\),.*/\1/p' <<<"$headers" | tr '\n' ' ')
  for type in 10 e; do
    [[ " $types" == *" $type "* ]] || fail "$exe: no resource of type 0x$type (types: $types)"
  done
  # The version's texts are UTF-16: each name is followed by its value.
  texts=$(strings -el "$exe")
  for pair in "FileVersion=$version" "ProductVersion=$version" "OriginalFilename=$name" \
    "ProductName=Lumenwick"; do
    grep -A1 -x "${pair%%=*}" <<<"$texts" | tail -n 1 | grep -qxF "${pair#*=}" ||
      fail "$exe: ${pair%%=*} is not ${pair#*=}"
  done
  [ $status -eq 0 ] && echo "$exe: Windows 6.1, version $version"
done
exit $status
