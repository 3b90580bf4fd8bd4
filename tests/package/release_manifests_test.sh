#!/usr/bin/env bash
# The winget and scoop manifests of a release name each Windows download by
# its address and its SHA-256, x86 and x64 each its own.
#   release_manifests_test.sh SOURCE_DIR
set -euo pipefail
src=$(realpath "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
v=9.8.7 url=https://downloads.example.org/9.8.7
for f in x86-setup.exe x64-setup.exe x86.zip x64.zip; do
  head -c 1000 /dev/urandom > "$tmp/lumenwick-$v-$f"
done
bash "$src/tools/release-manifests.sh" "$tmp" "$v" "$url" "a summary" MIT "Some One"
sha() { sha256sum "$tmp/lumenwick-$v-$1" | cut -d' ' -f1; }
failures=0
fail() { echo "FAIL: $*"; failures=1; }
installer=$tmp/winget/manifests/l/Lumenwick/Lumenwick/$v/Lumenwick.Lumenwick.installer.yaml
for arch in x86 x64; do
  want="  InstallerUrl: $url/lumenwick-$v-$arch-setup.exe
  InstallerSha256: $(sha "$arch-setup.exe" | tr a-f A-F)"
  grep -A2 -- "- Architecture: $arch" "$installer" | tail -n 2 | diff - <(echo "$want") >/dev/null ||
    fail "winget's $arch installer is not named by its address and hash"
done
grep -qx "PackageVersion: $v" "$installer" || fail "winget names another version"
json=$tmp/lumenwick.json
for pair in 64bit:x64 32bit:x86; do
  block=$(sed -n "/\"${pair%%:*}\"/,/}/p" "$json")
  grep -qF "\"url\": \"$url/lumenwick-$v-${pair#*:}.zip\"" <<<"$block" || fail "scoop's ${pair%%:*} url"
  grep -qF "\"hash\": \"$(sha "${pair#*:}.zip")\"" <<<"$block" || fail "scoop's ${pair%%:*} hash"
done
grep -qF "\"version\": \"$v\"" "$json" || fail "scoop names another version"
[ "$failures" -eq 0 ] && echo "both manifests name the downloads and their hashes"
exit "$failures"
