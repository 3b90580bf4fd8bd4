# Shared by the install and package tests: a temporary folder that is also
# HOME, and the checks of an installed tree.
set -euo pipefail
tmp=$(mktemp -d)
trap 'restore_install_manifest; rm -rf "$tmp"' EXIT
manifest=

# cmake's install always writes BUILD/install_manifest.txt, the list a user
# uninstalls by, and cpack BUILD/install_manifest_Unspecified.txt: put back
# whatever was there.
keep_install_manifest() {  # BUILD [FILE NAME]
  manifest=$1/${2:-install_manifest.txt}
  if [ -f "$manifest" ]; then cp -p "$manifest" "$tmp/install_manifest.kept"; fi
}
restore_install_manifest() {
  [ -n "$manifest" ] || return 0
  if [ -f "$tmp/install_manifest.kept" ]; then
    cp -p "$tmp/install_manifest.kept" "$manifest"
  else
    rm -f "$manifest"
  fi
}
mkdir -p "$tmp/home"
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_DATA_HOME=$tmp/home/.local/share
export XDG_CACHE_HOME=$tmp/home/.cache XDG_RUNTIME_DIR=$tmp/home/run
mkdir -m 700 "$XDG_RUNTIME_DIR"

fail() { echo "FAIL: $*" >&2; exit 1; }

# The files under PREFIX are exactly EXPECTED (one path a line, relative).
check_file_list() {  # PREFIX EXPECTED
  sort "$2" > "$tmp/expected"
  (cd "$1" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort) > "$tmp/installed"
  diff -u "$tmp/expected" "$tmp/installed" || fail "installed files differ from the list (- expected, + installed)"
}

# A key of the [Desktop Entry] group.
desktop_key() {  # FILE KEY
  sed -n "/^\[Desktop Entry\]/,/^\[/s/^$2=//p" "$1" | head -n 1
}

# The desktop entry's program, icon and manual pages are where it and the
# pages say, under PREFIX (share/ and bin/ below it).
check_entry_and_pages() {  # PREFIX
  local prefix=$1 entry=$1/share/applications/lumenwick.desktop
  desktop-file-validate "$entry" || fail "desktop-file-validate refuses the entry"
  local exec icon
  exec=$(desktop_key "$entry" Exec)
  [ "$exec" = "lumenwick %f" ] || fail "Exec is '$exec'"
  [ -x "$prefix/bin/${exec%% *}" ] || fail "Exec names ${exec%% *}, not in bin/"
  icon=$(desktop_key "$entry" Icon)
  [ -f "$prefix/share/icons/hicolor/48x48/apps/$icon.png" ] || fail "no 48x48 icon $icon"
  [ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon $icon"
  local page
  for page in lumenwick lumenwick-cli; do
    [ -x "$prefix/bin/$page" ] || fail "no program $page"
    # The page's own header names it and its section.
    gzip -dc "$prefix/share/man/man1/$page.1.gz" | grep -q "^\.TH \"$page\" \"1\"" ||
      fail "share/man/man1/$page.1.gz is not the page of $page(1)"
  done
  # bash-completion loads completions/NAME when NAME is completed: the file
  # must register itself for that command.
  # shellcheck disable=SC1090
  bash -c 'source "$1" && complete -p lumenwick-cli' sh \
    "$prefix/share/bash-completion/completions/lumenwick-cli" > /dev/null ||
    fail "the installed completion does not complete lumenwick-cli"
}
