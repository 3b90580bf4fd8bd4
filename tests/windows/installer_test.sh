#!/usr/bin/env bash
# The Windows downloads as a user gets them, under Wine on a virtual display,
# for x86 and x64 (after tools/package-windows.sh):
# - the zip holds the two programs, README.txt and LICENSE.txt;
# - the installer, silent (/S /PATH) over an older version: the files, the
#   Start menu and Send To entries, "Open with"
#   (HKCU\Software\Classes\Applications\lumenwick.exe), the Apps and
#   Features entry with the new version, the folder on the user's PATH, and no
#   other key that names the program;
# - the registered command, run as the shell runs it for "Open with" (%1 a
#   path with blanks and Japanese characters), starts the window with that
#   target: a password and Enter bring the Save dialog, and the file saved is
#   the Linux CLI's;
# - with the window open, a silent install and a silent uninstall both stop
#   with exit code 2 and a message, and change nothing;
# - the silent uninstaller (x86 in place, as Apps and Features runs it
#   quietly; x64 from its copy in %TEMP%) leaves no file, no key and no PATH
#   entry behind, its own copy in %TEMP% included.
#   tests/windows/installer_test.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ -z "${LUMENWICK_INSTALLER_TEST_BOUND:-}" ]; then
  LUMENWICK_INSTALLER_TEST_BOUND=1 exec timeout --kill-after=10 600 bash "$0" "$@"
fi
root=$PWD
cli=$root/build/src/cli/lumenwick-cli
[ -x "$cli" ] || cmake --build build --target lumenwick-cli

tmp=$(mktemp -d)
export HOME=$tmp XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache
export WINEPREFIX=$tmp/wine WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=C.UTF-8 LC_ALL=C.UTF-8
pids=()
cleanup() {
  wineserver -k 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "installer test: $*" >&2
  exit 1
}
wait_until() {
  local what=$1; shift
  for _ in $(seq 600); do "$@" && return 0; sleep 0.1; done
  fail "waited a minute for $what"
}
visible() { xdotool search --onlyvisible --name "$1" 2>/dev/null | wc -l; }
count_is() { [ "$(visible "$1")" -eq "$2" ]; }
winpath() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }
# A value of a key, as reg.exe shows it: NAME TYPE DATA (the default value
# for /ve).
reg_value() {  # KEY NAME|''
  local out
  if [ -z "$2" ]; then out=$(wine reg query "$1" /ve 2>/dev/null) || return 1
  else out=$(wine reg query "$1" /v "$2" 2>/dev/null) || return 1; fi
  tr -d '\r' <<<"$out" | sed -n 's/^    [^ ].*    REG_[A-Z_]*    //p' | head -n 1
}
# Keys of the user's registry whose name or values name the program, once
# wineserver has written it out. Wine's own keys are not Windows': there it
# notes the Linux menu entries it makes for a Start menu entry.
keys_naming_program() {
  wineserver -w
  awk '/^\[/ { key = $0; sub(/\] [0-9]+$/, "", key); sub(/^\[/, "", key) }
       tolower($0) ~ /lumenwick/ && key !~ /^Software\\\\Wine\\\\/ { print key }' \
    "$WINEPREFIX/user.reg" | sort -u
}
user_files() { (cd "$WINEPREFIX/drive_c/users" && find . | sort); }
# What the installer made may stay only if it was there before: the folder
# that holds per-user programs.
user_files_but_programs() { user_files | grep -vx "./$wuser/AppData/Local/Programs"; }

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$tmp/display" 2>/dev/null &
pids+=($!)
wait_until "the virtual display" test -s "$tmp/display"
export DISPLAY=:$(head -n1 "$tmp/display")
openbox >/dev/null 2>&1 &
pids+=($!)
wineboot --init >/dev/null 2>&1
wineserver -w
# The Windows user (not always $USER: the environment may have none).
wuser=$(wine cmd /c 'echo %USERNAME%' 2>/dev/null | tr -d '\r')

# The target: blanks and Japanese characters in folder and name.
target_dir="$tmp/文書 2024"
target="$target_dir/報告書 メモ.bin"
mkdir -p "$target_dir"
head -c 70001 /dev/urandom >"$target"
printf 'secret\n' >"$tmp/password"
"$cli" encrypt "$target" -o "$tmp/cli.bin" --password-file "$tmp/password" -q

app_key='HKCU\Software\Classes\Applications\lumenwick.exe'
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Lumenwick'
for arch in x86 x64; do
  case $arch in
    x86) loader=/usr/lib/wine/wine dir=build-win32 cc=i686-w64-mingw32-gcc ;;
    x64) loader=/usr/lib/wine/wine64 dir=build-win64 cc=x86_64-w64-mingw32-gcc ;;
  esac
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
  name=lumenwick-$version-$arch
  zip=$root/$dir/package/$name.zip setup=$root/$dir/package/$name-setup.exe
  [ -f "$zip" ] && [ -f "$setup" ] || fail "no $zip or $setup: run tools/package-windows.sh"

  echo "== $arch: the zip"
  listing=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
  [ "$listing" = "$name/ $name/LICENSE.txt $name/README.txt $name/lumenwick-cli.exe $name/lumenwick.exe " ] ||
    fail "$arch: the zip holds $listing"
  unzip -p "$zip" "$name/lumenwick.exe" | cmp - "$dir/src/ui/lumenwick.exe" ||
    fail "$arch: the zip's lumenwick.exe is not the build's"
  unzip -p "$zip" "$name/README.txt" | grep -q "Windows 7" || fail "$arch: the readme names no Windows version"
  # It speaks of Windows: Windows 7 and 8.1 have no Settings > Apps, and no
  # sticky folders.
  readme=$(unzip -p "$zip" "$name/README.txt")
  grep -q "Control Panel > Programs and Features on Windows 7" <<<"$readme" ||
    fail "$arch: the readme does not send Windows 7 users to the Control Panel"
  ! grep -qi "sticky" <<<"$readme" || fail "$arch: the readme speaks of sticky folders"

  echo "== $arch: an older version, then a silent upgrade with /PATH"
  before=$(user_files_but_programs)
  [ -z "$(keys_naming_program)" ] || fail "$arch: keys before the install: $(keys_naming_program)"
  rm -rf "$tmp/old"
  mkdir -p "$tmp/old"
  (cd "$tmp/old" && unzip -q "$zip")
  cp src/ui/win32/lumenwick.ico "$tmp/old/"
  makensis -V1 -INPUTCHARSET UTF8 -DVERSION=0.0.1 -DARCH="$arch" -DSTAGE="$tmp/old/$name" \
    -DOUTFILE="$tmp/old/old-setup.exe" -DCOPYRIGHT=old -DPUBLISHER=old data/windows/lumenwick.nsi
  "$loader" "$tmp/old/old-setup.exe" /S || fail "$arch: the older installer failed"
  wineserver -w
  [ "$(reg_value "$uninstall_key" DisplayVersion)" = 0.0.1 ] || fail "$arch: the older version is not installed"
  "$loader" "$setup" /S /PATH || fail "$arch: the installer failed"
  wineserver -w
  location=$(reg_value "$uninstall_key" InstallLocation) || fail "$arch: no Apps and Features entry"
  instdir=$(winepath -u "$location" 2>/dev/null)
  for f in lumenwick.exe lumenwick-cli.exe README.txt LICENSE.txt uninstall.exe; do
    [ -f "$instdir/$f" ] || fail "$arch: $f is not in $location"
  done
  cmp "$instdir/lumenwick.exe" "$dir/src/ui/lumenwick.exe" || fail "$arch: another lumenwick.exe"
  start_menu=$WINEPREFIX/drive_c/users/$wuser/AppData/Roaming/Microsoft/Windows/Start\ Menu/Programs
  [ -f "$start_menu/Lumenwick.lnk" ] || fail "$arch: no Start menu entry"
  send_to=$WINEPREFIX/drive_c/users/$wuser/AppData/Roaming/Microsoft/Windows/SendTo
  [ -f "$send_to/Lumenwick.lnk" ] || fail "$arch: no Send To entry"
  [ "$(reg_value 'HKCU\Environment' Path)" = "$location" ] ||
    fail "$arch: the user's PATH is '$(reg_value 'HKCU\Environment' Path)'"
  [ "$(reg_value "$app_key\\shell\\open\\command" '')" = "\"$location\\lumenwick.exe\" \"%1\"" ] ||
    fail "$arch: the open command is '$(reg_value "$app_key\\shell\\open\\command" '')'"
  [ "$(reg_value "$app_key" FriendlyAppName)" = Lumenwick ] || fail "$arch: FriendlyAppName"
  for pair in "DisplayName=Lumenwick" "DisplayVersion=$version" \
    "UninstallString=\"$location\\uninstall.exe\"" \
    "QuietUninstallString=\"$location\\uninstall.exe\" /S _?=$location"; do
    [ "$(reg_value "$uninstall_key" "${pair%%=*}")" = "${pair#*=}" ] ||
      fail "$arch: ${pair%%=*} is '$(reg_value "$uninstall_key" "${pair%%=*}")'"
  done
  [ -n "$(reg_value "$uninstall_key" Publisher)" ] || fail "$arch: no Publisher"
  size=$(reg_value "$uninstall_key" EstimatedSize)
  [ $((size)) -ge $(($(cat "$instdir"/*.exe | wc -c) / 1024)) ] || fail "$arch: EstimatedSize $size"
  # No file type is associated: only the two keys name the program (and the
  # PATH asked for).
  others=$(keys_naming_program | grep -v -e '^Software\\\\Classes\\\\Applications\\\\lumenwick\.exe' \
    -e '^Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Lumenwick' \
    -e '^Environment$' || true)
  [ -z "$others" ] || fail "$arch: other keys name the program: $others"
  [ "$("$loader" "$instdir/lumenwick-cli.exe" --version | tr -d '\r')" = "lumenwick-cli $version" ] ||
    fail "$arch: the installed lumenwick-cli.exe --version"
  [ "$("$loader" "$instdir/lumenwick.exe" --version | tr -d '\r')" = "lumenwick $version" ] ||
    fail "$arch: the installed lumenwick.exe --version"

  echo "== $arch: Open with, a path with blanks and Japanese characters"
  "$cc" -municode -O1 -o "$tmp/open_with.exe" tests/windows/open_with.c
  "$loader" "$tmp/open_with.exe" lumenwick.exe "$(winpath "$target")" >"$tmp/opened" ||
    fail "$arch: open_with"
  echo "  ran: $(tr -d '\r' <"$tmp/opened")"
  wait_until "the window" count_is '^Lumenwick$' 1
  window=$(xdotool search --onlyvisible --name '^Lumenwick$' | head -n1)
  xdotool windowactivate --sync "$window" 2>/dev/null || true
  sleep 0.5
  xdotool type --delay 40 secret
  xdotool key Return
  # Only a window with a target gets this far.
  wait_until "the Save dialog" count_is '^Save As$' 1
  sleep 0.3
  xdotool type --delay 20 "$(winpath "$tmp/out-$arch.bin")"
  xdotool key Return
  wait_until "the result" count_is '^Lumenwick$' 2
  xdotool key Return
  wait_until "the result to close" count_is '^Lumenwick$' 1
  cmp "$tmp/cli.bin" "$tmp/out-$arch.bin" || fail "$arch: the file saved is not the CLI's"

  echo "== $arch: the window open: install and uninstall stop, changing nothing"
  # (user.reg is written out only once every process ends: ask reg.exe.)
  keys_before=$(wine reg query "$uninstall_key" 2>/dev/null; wine reg query 'HKCU\Environment' 2>/dev/null)
  files_before=$(cd "$instdir" && sha256sum ./*)
  code=0
  "$loader" "$setup" /S 2>"$tmp/said" || code=$?
  [ "$code" -eq 2 ] || fail "$arch: an install over the running window ended with $code"
  grep -q "Lumenwick is running (lumenwick.exe)" "$tmp/said" || fail "$arch: the installer said '$(cat "$tmp/said")'"
  code=0
  "$loader" "$instdir/uninstall.exe" /S "_?=$location" 2>"$tmp/said" || code=$?
  [ "$code" -eq 2 ] || fail "$arch: an uninstall under the running window ended with $code"
  grep -q "Nothing was changed" "$tmp/said" || fail "$arch: the uninstaller said '$(cat "$tmp/said")'"
  [ "$(cd "$instdir" && sha256sum ./*)" = "$files_before" ] || fail "$arch: the files changed"
  [ "$(wine reg query "$uninstall_key" 2>/dev/null; wine reg query 'HKCU\Environment' 2>/dev/null)" = "$keys_before" ] ||
    fail "$arch: the keys changed"
  [ -f "$send_to/Lumenwick.lnk" ] && [ -f "$start_menu/Lumenwick.lnk" ] || fail "$arch: a shortcut went"
  xdotool windowactivate --sync "$window" 2>/dev/null || true
  xdotool key alt+f
  sleep 0.3
  xdotool key x
  wait_until "the window to close" count_is '^Lumenwick$' 0
  wineserver -w

  echo "== $arch: silent uninstall"
  if [ "$arch" = x86 ]; then
    "$loader" "$instdir/uninstall.exe" /S "_?=$location" || fail "$arch: the uninstaller failed"
  else
    "$loader" "$instdir/uninstall.exe" /S || fail "$arch: the uninstaller failed"
  fi
  wineserver -w
  ! reg_value 'HKCU\Environment' Path >/dev/null || fail "$arch: the PATH entry is left"
  [ ! -e "$send_to/Lumenwick.lnk" ] || fail "$arch: the Send To entry is left"
  ! wine reg query "$app_key" >/dev/null 2>&1 || fail "$arch: the Open with key is left"
  ! wine reg query "$uninstall_key" >/dev/null 2>&1 || fail "$arch: the uninstall key is left"
  [ -z "$(keys_naming_program)" ] || fail "$arch: keys left: $(keys_naming_program)"
  left=$(diff <(echo "$before") <(user_files_but_programs) || true)
  [ -z "$left" ] || fail "$arch: the uninstall left $left"
done
# The uninstaller as a user runs it, with its window: it, too, leaves
# nothing, its copy in %TEMP% included, once its window is closed.
echo "== x64: install again, uninstall through the uninstaller's window"
before=$(user_files_but_programs)
/usr/lib/wine/wine64 "$setup" /S || fail "x64: the installer failed"
wineserver -w
/usr/lib/wine/wine64 "$instdir/uninstall.exe" &
pids+=($!)
wait_until "the uninstaller" count_is 'Uninstall: Confirmation$' 1
xdotool windowactivate --sync "$(xdotool search --onlyvisible --name 'Uninstall: Confirmation$' | head -n1)" 2>/dev/null || true
xdotool key Return
wait_until "the uninstall" count_is 'Uninstall: Completed$' 1
xdotool windowactivate --sync "$(xdotool search --onlyvisible --name 'Uninstall: Completed$' | head -n1)" 2>/dev/null || true
xdotool key Return
wineserver -w
[ -z "$(keys_naming_program)" ] || fail "x64: keys left: $(keys_naming_program)"
left=$(diff <(echo "$before") <(user_files_but_programs) || true)
[ -z "$left" ] || fail "x64: the uninstall with its window left $left"
echo "installer test: passed"
