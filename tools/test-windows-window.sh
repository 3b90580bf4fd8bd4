#!/usr/bin/env bash
# Drives lumenwick.exe as a user would, on a virtual display: the x86 build
# under wine, the x64 build under wine64, in a temporary prefix whose UI font
# is a CJK font Debian installs, so the Japanese texts show. For each: start
# with a target named on the command line, type the password, Enter, name the
# output in the Save dialog, OK the result; decrypt with a click on the
# second button; a wrong password; drops; File > Open and a cancelled Save
# dialog. The files must be the Linux CLI's bytes.
#   tools/test-windows-window.sh [--picture PNG]   (after tools/build-windows.sh)
# --picture keeps the x64 window, password typed, as a PNG.
# LUMENWICK_WINDOW_ARCHS=x64 (or x86) drives one build only.
set -euo pipefail
cd "$(dirname "$0")/.."
# One bound for everything, however a step hangs.
if [ -z "${LUMENWICK_WINDOW_TEST_BOUND:-}" ]; then
  LUMENWICK_WINDOW_TEST_BOUND=1 exec timeout --kill-after=10 900 bash "$0" "$@"
fi
picture=
if [ "${1:-}" = --picture ]; then picture=$(realpath -m "$2"); fi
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

# On a failure the screen is kept as a PNG when LUMENWICK_WINDOW_TEST_SHOT names one.
fail() {
  echo "window test: $*" >&2
  if [ -n "${LUMENWICK_WINDOW_TEST_SHOT:-}" ]; then
    import -window root "$LUMENWICK_WINDOW_TEST_SHOT" 2>/dev/null || true
  fi
  for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do
    echo "  window $w: $(xdotool getwindowname "$w")" >&2
  done
  exit 1
}
# Waits up to a minute for `test` to hold.
wait_until() {
  local what=$1; shift
  for _ in $(seq 600); do "$@" && return 0; sleep 0.1; done
  fail "waited a minute for $what"
}
visible() { xdotool search --onlyvisible --name "$1" 2>/dev/null | wc -l; }
count_is() { [ "$(visible "$1")" -eq "$2" ]; }
count_at_least() { [ "$(visible "$1")" -ge "$2" ]; }
# The Windows path of a file: C: is the prefix's drive_c, Z: the root.
winpath() {
  local p=$1
  case $p in
    "$WINEPREFIX/drive_c/"*) p=${p#"$WINEPREFIX/drive_c"}; printf 'C:%s' "${p//\//\\}" ;;
    *) printf 'Z:%s' "${p//\//\\}" ;;
  esac
}

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$tmp/display" 2>/dev/null &
pids+=($!)
wait_until "the virtual display" test -s "$tmp/display"
export DISPLAY=:$(head -n1 "$tmp/display")
openbox >/dev/null 2>&1 &
pids+=($!)

wineboot --init >/dev/null 2>&1
wineserver -w
# The UI font of the prefix (Tahoma, and the dialogs' MS Shell Dlg) has no
# Japanese: it is replaced with one that has.
for face in Tahoma "MS Shell Dlg" "MS Shell Dlg 2"; do
  wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /d 'Noto Sans CJK JP' /f \
    >/dev/null 2>&1
done
wineserver -w

# The target on the prefix's drive C:, so the picture shows a short path.
# Drops come as a file manager makes them (XDND), from a small helper.
xdnd=$tmp/xdnd_drop
cc -O1 -o "$xdnd" tests/windows/xdnd_drop.c -lX11
: >"$tmp/zero.bin"

work=$WINEPREFIX/drive_c/文書
mkdir -p "$work"
head -c 100003 /dev/urandom >"$work/報告書_2024.bin"
printf 'secret\n' >"$tmp/password"
"$cli" encrypt "$work/報告書_2024.bin" -o "$tmp/cli.bin" --password-file "$tmp/password" -q

main_window=
start() {  # loader exe [target]
  if [ $# -ge 3 ]; then
    ("$1" "$2" "$(winpath "$3")" >"$tmp/wine.log" 2>&1 &)
  else
    ("$1" "$2" >"$tmp/wine.log" 2>&1 &)
  fi
  wait_until "the window" count_is '^Lumenwick$' 1
  main_window=$(xdotool search --onlyvisible --name '^Lumenwick$' | head -n1)
  xdotool windowactivate --sync "$main_window" 2>/dev/null || true
  sleep 0.5
}
# The box over the window, titled like it.
answer_box() {
  wait_until "the message box" count_is '^Lumenwick$' 2
  xdotool key Return
  wait_until "the box to close" count_is '^Lumenwick$' 1
}
save_as() {  # path
  wait_until "the Save dialog" count_is '^Save As$' 1
  sleep 0.3
  xdotool type --delay 20 "$(winpath "$1")"
  xdotool key Return
}
# Below the menu bar: the client area is 81 pixels high at 96 dpi.
client_top() {
  local height
  height=$(xdotool getwindowgeometry "$main_window" | sed -n 's/.*Geometry: [0-9]*x//p')
  echo $((height - 81))
}
drop_on_text1() {  # URI...
  # Text1's middle: (960 + 1935/2, 120 + 285/2) twips.
  "$xdnd" "$main_window" 128 $(($(client_top) + 17)) "$@" || fail "the drop was refused"
}
click_decrypt() {
  # Command1(1)'s middle: (3600 + 1215/2, 750 + 360/2) twips at 96 dpi, below the menu bar.
  local height
  height=$(xdotool getwindowgeometry "$main_window" | sed -n 's/.*Geometry: [0-9]*x//p')
  xdotool mousemove --window "$main_window" 280 $((height - 81 + 62)) click 1
}
close_window() {
  # File > Exit by its access keys, on the window made active again after a
  # box; a key that went elsewhere is tried again.
  for _ in 1 2 3; do
    xdotool windowactivate --sync "$main_window" 2>/dev/null || true
    xdotool key alt+f
    sleep 0.3
    xdotool key x
    for _ in $(seq 100); do
      if count_is '^Lumenwick$' 0; then
        wineserver -w
        return 0
      fi
      sleep 0.1
    done
    xdotool key Escape
  done
  fail "the window did not close"
}

for arch in ${LUMENWICK_WINDOW_ARCHS:-x86 x64}; do
  case $arch in
    x86) loader=/usr/lib/wine/wine exe=$root/build-win32/src/ui/lumenwick.exe ;;
    x64) loader=/usr/lib/wine/wine64 exe=$root/build-win64/src/ui/lumenwick.exe ;;
  esac
  [ -f "$exe" ] || fail "no $exe: run tools/build-windows.sh"
  out=$tmp/out-$arch
  mkdir -p "$out"
  echo "== $arch: encrypt, Enter in the password box"
  start "$loader" "$exe" "$work/報告書_2024.bin"
  xdotool type --delay 40 secret
  if [ -n "$picture" ] && [ $arch = x64 ]; then
    sleep 0.5
    import -window "$main_window" "$picture"
  fi
  xdotool key Return
  save_as "$out/enc.bin"
  answer_box
  cmp "$tmp/cli.bin" "$out/enc.bin" || fail "$arch: the encrypted file differs from the CLI's"
  close_window

  echo "== $arch: decrypt with the progress option on, a click on the second button"
  start "$loader" "$exe" "$out/enc.bin"
  # Settings > the progress option, by the access keys.
  xdotool key alt+c
  sleep 0.3
  xdotool key p
  sleep 0.3
  xdotool type --delay 40 secret
  click_decrypt
  save_as "$out/dec.bin"
  answer_box
  cmp "$work/報告書_2024.bin" "$out/dec.bin" || fail "$arch: the decrypted file differs"
  close_window

  echo "== $arch: a wrong password, decrypt clicked"
  start "$loader" "$exe" "$out/enc.bin"
  xdotool type --delay 40 wrong
  click_decrypt
  answer_box
  count_is '^Save As$' 0 || fail "$arch: a Save dialog after a wrong password"
  close_window
  [ "$(ls "$out")" = "$(printf 'dec.bin\nenc.bin')" ] || fail "$arch: a wrong password wrote a file"

  echo "== $arch: two files dropped on the password box, then one of size 0"
  start "$loader" "$exe"
  xdotool type --delay 40 secret
  drop_on_text1 "file://$out/enc.bin" "file://$out/dec.bin"
  click_decrypt
  save_as "$out/dropped.bin"
  answer_box
  cmp "$work/報告書_2024.bin" "$out/dropped.bin" || fail "$arch: the dropped file was not the first"
  drop_on_text1 "file://$tmp/zero.bin"
  wait_until "the size message" count_is '^Quarrendel$' 1
  xdotool key Return
  wait_until "the size message to close" count_is '^Quarrendel$' 0
  close_window

  echo "== $arch: File > Open, then the Save dialog cancelled"
  start "$loader" "$exe"
  xdotool key alt+f
  sleep 0.3
  xdotool key o
  wait_until "the Open dialog" count_is '^Open$' 1
  sleep 0.3
  # xdotool types ASCII reliably, not every Japanese character.
  xdotool type --delay 20 "$(winpath "$out/enc.bin")"
  xdotool key Return
  wait_until "the Open dialog to close" count_is '^Open$' 0
  xdotool type --delay 40 secret
  xdotool key Return
  wait_until "the Save dialog" count_is '^Save As$' 1
  sleep 0.3
  xdotool key Escape
  wait_until "the Save dialog to close" count_is '^Save As$' 0
  sleep 0.5
  count_is '^Lumenwick$' 1 || fail "$arch: a message after a cancelled Save dialog"
  close_window
  [ "$(ls "$out")" = "$(printf 'dec.bin\ndropped.bin\nenc.bin')" ] ||
    fail "$arch: a cancelled Save dialog wrote a file"
done
echo "window test: passed"
