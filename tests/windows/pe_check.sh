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
  # The resource types at the top of the tree: 0x10 a version, 0xe an icon
  # group, 0x18 a manifest.
  types=$(sed -n 's/^[0-9a-f]*   Entry: ID: 0x0*\([0-9a-f]*\),.*/\1/p' <<<"$headers" | tr '\n' ' ')
  for type in 10 e 18; do
    [[ " $types" == *" $type "* ]] || fail "$exe: no resource of type 0x$type (types: $types)"
  done
  # The version's texts are UTF-16: each name is followed by its value.
  texts=$(strings -el "$exe")
  for pair in "FileVersion=$version" "ProductVersion=$version" "OriginalFilename=$name" \
    "ProductName=Lumenwick"; do
    grep -A1 -x "${pair%%=*}" <<<"$texts" | tail -n 1 | grep -qxF "${pair#*=}" ||
      fail "$exe: ${pair%%=*} is not ${pair#*=}"
  done
  # The manifest: never elevated nor virtualized, and 7 to 11 supported.
  manifest=$(strings -a "$exe")
  grep -q 'requestedExecutionLevel level="asInvoker"' <<<"$manifest" || fail "$exe: the manifest asks for no asInvoker"
  for os in 35138b9a-5d96-4fbd-8e2d-a2440225f93a 4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 \
    1f676c76-80e1-4239-95bb-83d0f6d0da78 8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
    grep -q "supportedOS Id=\"{$os}\"" <<<"$manifest" || fail "$exe: the manifest does not name the system {$os}"
  done
  # No link time: two builds of one tree are the same bytes.
  stamp=$(awk '$1 == "Time/Date" { $1 = ""; print }' <<<"$headers")
  [[ $stamp == *" 1970" ]] || fail "$exe: the header carries the link time$stamp"
  [ $status -eq 0 ] && echo "$exe: Windows 6.1, version $version"
done
exit $status
