#!/usr/bin/env bash
# Makes every download of a release from a clean clone of one commit into
# dist/ (or $DIST):
#   lumenwick_VERSION_ARCH.deb            the Debian package
#   lumenwick-VERSION.tar.gz              the sources
#   lumenwick-VERSION-x86.zip, -x64.zip   the Windows programs, unpacked and started
#   lumenwick-VERSION-x86-setup.exe, ...  the per-user Windows installers
#   lumenwick-VERSION.html                the web page, one file
#   lumenwick-VERSION-site.zip            the web page's site folder (when the build makes one)
#   lumenwick-VERSION-notes.md            the release's notes, from CHANGELOG.md
#   winget/, lumenwick.json               the winget manifest set, the scoop manifest
#   SHA256SUMS                            the hashes of all of the above
# Every byte follows from the commit: times are the commit's
# (SOURCE_DATE_EPOCH), archives list their entries in name order with fixed
# owners, and nothing carries the build's date or path.
#   tools/release.sh [COMMIT] [PART...]   PART: deb source windows web (all by default)
# LUMENWICK_DOWNLOAD_URL is where the downloads will be published (the
# manifests name it); JOBS bounds the build's parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
commit=HEAD
if [ $# -gt 0 ] && git rev-parse -q --verify "$1^{commit}" >/dev/null; then
  commit=$1
  shift
fi
parts=("$@")
[ ${#parts[@]} -eq 0 ] && parts=(deb source windows web)
for part in "${parts[@]}"; do
  case $part in deb|source|windows|web) ;; *)
    echo "release.sh: unknown part '$part' (deb, source, windows or web)" >&2; exit 2 ;;
  esac
done
wants() { [[ " ${parts[*]} " == *" $1 "* ]]; }
commit=$(git rev-parse "$commit^{commit}")
if [ "$commit" = "$(git rev-parse HEAD)" ] && [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "release.sh: the work tree has changes that are not committed; the release is of $commit alone" >&2
fi

# Every tool first, so that nothing missing stops the run half-way.
deps=(tools/deps.sh)
wants windows && deps+=(tools/deps-windows.sh)
wants web && deps+=(tools/deps-web.sh)
bash tools/deps-check.sh "${deps[@]}"

dist=$(realpath -m "${DIST:-$root/dist}")
work=$(mktemp -d "${TMPDIR:-/tmp}/lumenwick-release.XXXXXX")
trap 'rm -rf "$work"' EXIT
git clone -q --no-local --no-checkout "$root" "$work/src"
git -C "$work/src" -c advice.detachedHead=false checkout -q "$commit"
src=$work/src
cd "$src"

export SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export TZ=UTC LC_ALL=C.UTF-8
umask 022
version=$(sed -n 's/^project(Lumenwick VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "release.sh: no project(VERSION) in CMakeLists.txt" >&2; exit 1; }
url=${LUMENWICK_DOWNLOAD_URL:-https://lumenwick.example.org/download/$version}
jobs=${JOBS:-$(nproc)}
rm -rf "$dist"
mkdir -p "$dist"
echo "release.sh: Lumenwick $version from $commit (time $SOURCE_DATE_EPOCH) into $dist"

# A zip of FOLDER's tree under its own name: entries in name order, every
# file and folder at the commit's time.
stable_zip() {  # PARENT FOLDER OUT
  (cd "$1" &&
    find "$2" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} + &&
    find "$2" -print | LC_ALL=C sort | zip -X -q "$3" -@)
}

if wants source; then
  git archive --format=tar --prefix="lumenwick-$version/" "$commit" |
    gzip -9n > "$dist/lumenwick-$version.tar.gz"
fi

if wants deb; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DLUMENWICK_BUILD_TESTS=OFF -DLUMENWICK_BUILD_BENCH=OFF >/dev/null
  cmake --build build -j"$jobs"
  (cd build && cpack -G DEB >/dev/null)
  cp build/lumenwick_"$version"_*.deb "$dist/"
fi

if wants windows; then
  LUMENWICK_WINDOWS_TESTS=OFF JOBS=$jobs bash tools/package-windows.sh
  cp build-win32/package/* build-win64/package/* "$dist/"
fi

if wants web; then
  JOBS=$jobs bash tools/build-web.sh
  cp build-web/lumenwick.html "$dist/lumenwick-$version.html"
  touch -d "@$SOURCE_DATE_EPOCH" "$dist/lumenwick-$version.html"
  if [ -d build-web/site ]; then
    rm -rf "$work/site"
    mkdir -p "$work/site"
    cp -r build-web/site "$work/site/lumenwick-$version-site"
    stable_zip "$work/site" "lumenwick-$version-site" "$dist/lumenwick-$version-site.zip"
  fi
fi

# The notes: the release's section of CHANGELOG.md.
awk -v v="$version" '
  /^## / { on = ($2 == v) ; if (on) { print "# Lumenwick " v " " $3; next } }
  on' CHANGELOG.md > "$dist/lumenwick-$version-notes.md"
[ -s "$dist/lumenwick-$version-notes.md" ] || { echo "release.sh: CHANGELOG.md has no $version" >&2; exit 1; }

sha() { sha256sum "$dist/$1" | cut -d' ' -f1; }
summary=$(sed -n 's/^set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "\(.*\)")$/\1/p' data/CMakeLists.txt)
licence=$(head -n 1 LICENSE)
case $licence in *MIT*) licence=MIT ;; esac
publisher=$(grep -m1 '^Copyright' LICENSE | sed 's/^Copyright (c) [0-9]* //')
if wants windows; then
  bash tools/release-manifests.sh "$dist" "$version" "$url" "$summary" "$licence" "$publisher"
fi

(cd "$dist" && find . -type f ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort |
  xargs -d '\n' sha256sum > SHA256SUMS)
find "$dist" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
cd "$dist"
find . -type f -printf '%10s  %P\n' | LC_ALL=C sort -k2
