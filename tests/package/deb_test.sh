#!/usr/bin/env bash
# cpack builds the Debian package from the existing build: it is named and
# versioned as the project, depends on what its programs link and a Japanese
# font, recommends Qt's translations and bash-completion; unpacked it holds
# exactly the installed files under /usr, its programs run, and lintian (where
# installed) finds no error. It leaves the list of a source install
# (install_manifest.txt) alone.
#   deb_test.sh BUILD_DIR VERSION
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
build=$1 version=$2

keep_install_manifest "$build" install_manifest_Unspecified.txt
# The list of a source install is the package build's to leave alone.
source_list() {
  [ -e "$build/install_manifest.txt" ] || return 0
  ls -l --time-style=full-iso "$build/install_manifest.txt"
  cat "$build/install_manifest.txt"
}
before=$(source_list)
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/package" > "$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log"; fail "cpack -G DEB"; }
[ "$(source_list)" = "$before" ] || fail "cpack rewrote $build/install_manifest.txt"
debs=("$tmp"/package/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb: ${debs[*]}"
deb=${debs[0]}
[ "$(basename "$deb")" = "lumenwick_${version}_$(dpkg --print-architecture).deb" ] ||
  fail "package file $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = lumenwick ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
for lib in libqt6widgets6 libqt6gui6 libqt6core6 libc6; do
  field Depends | grep -qE "(^|, )$lib( |,|$)" || fail "Depends lacks $lib: $(field Depends)"
done
# A Japanese font is needed, not only recommended: any one that provides the
# virtual package.
field Depends | grep -qE "(^|, )fonts-noto-cjk \| fonts-japanese-gothic(,|$)" ||
  fail "Depends lacks a Japanese font: $(field Depends)"
for rec in qt6-translations-l10n bash-completion; do
  field Recommends | grep -qE "(^|, )$rec(,|$)" || fail "Recommends lacks $rec: $(field Recommends)"
done

dpkg -x "$deb" "$tmp/root"
[ "$(cd "$tmp/root" && ls -A)" = usr ] || fail "the package holds more than usr/: $(ls -A "$tmp/root")"
check_file_list "$tmp/root/usr" "$here/installed_files.txt"
check_entry_and_pages "$tmp/root/usr"
[ "$("$tmp/root/usr/bin/lumenwick-cli" --version)" = "lumenwick-cli $version" ] ||
  fail "the unpacked lumenwick-cli --version"

if command -v lintian > /dev/null; then
  lintian --info "$deb" > "$tmp/lintian" 2>&1 || true
  grep -v "running with root privileges" "$tmp/lintian" || true
  ! grep -q "^E: " "$tmp/lintian" || fail "lintian finds errors"
else
  echo "lintian is not installed: not linted"
fi
