#!/usr/bin/env bash
# `cmake --install` puts the programs, the desktop entry with its icon, the
# manual pages and the licence where desktops look for them, and nothing else;
# "Open with" in a file manager hands the program a path with blanks, quotes
# and Japanese names whole, as its one argument.
#   install_test.sh BUILD_DIR
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
build=$1
prefix=$tmp/prefix

keep_install_manifest "$build"
cmake --install "$build" --prefix "$prefix" > "$tmp/install.log" || { cat "$tmp/install.log"; fail "cmake --install"; }
check_file_list "$prefix" "$here/installed_files.txt"
check_entry_and_pages "$prefix"

# A stand-in for the program that hands its arguments back through a FIFO.
entry=$prefix/share/applications/lumenwick.desktop
mkdir -p "$tmp/stand-in" "$tmp/files/報告書 2024"
target="$tmp/files/報告書 2024/メモ 'a' \"b\" & \$c.txt"
echo plain > "$target"
cat > "$tmp/stand-in/lumenwick" <<'EOS'
#!/bin/sh
{ echo "$#"; for a; do printf '%s\n' "$a"; done; } > "$LUMENWICK_ARGUMENTS"
EOS
chmod +x "$tmp/stand-in/lumenwick"
mkfifo "$tmp/arguments"
export LUMENWICK_ARGUMENTS=$tmp/arguments
if command -v gio > /dev/null; then
  how="gio launch"
  GIO_USE_VFS=local PATH=$tmp/stand-in:$PATH gio launch "$entry" "$target" ||
    fail "gio launch of the entry"
else
  # %f is one argument, whatever it holds.
  how="the Exec line with %f expanded"
  read -r -a words <<< "$(desktop_key "$entry" Exec)"
  args=()
  for w in "${words[@]}"; do
    if [ "$w" = %f ]; then args+=("$target"); else args+=("$w"); fi
  done
  PATH=$tmp/stand-in:$PATH "${args[@]}" &
fi
received=$(cat "$tmp/arguments")
[ "$received" = "$(printf '1\n%s' "$target")" ] ||
  fail "$how passed $(printf '%q' "$received") for $(printf '%q' "$target")"
echo "$how passed the path whole: $target"

# Once the desktop database knows the entry, GIO's file managers list it for
# files of unknown type.
if command -v gio > /dev/null && command -v update-desktop-database > /dev/null; then
  update-desktop-database "$prefix/share/applications"
  PATH=$prefix/bin:$PATH XDG_DATA_DIRS=$prefix/share GIO_USE_VFS=local \
    gio mime application/octet-stream > "$tmp/mime"
  grep -q "lumenwick.desktop" "$tmp/mime" || { cat "$tmp/mime"; fail "gio does not offer the entry for application/octet-stream"; }
fi
