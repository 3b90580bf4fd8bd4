#!/usr/bin/env bash
# Builds the web edition into build-web/: the core compiled by em++ into a
# module inlined, with the worker and the page, into one file,
# build-web/lumenwick.html, and the same page as an app to serve,
# build-web/site/ (its icons drawn by the window's code, built in build/).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps-web.sh
# em++ runs its tools under the machine's node, which may not be Debian's;
# Debian's cache of prebuilt system libraries is frozen, but em++ takes a lock
# file in it, which a user cannot write in /usr/share: a cache of links to it
# with a lock of its own.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
debian_cache=/usr/share/emscripten/cache
export EM_CACHE=$PWD/build-web/em-cache
mkdir -p "$EM_CACHE"
for entry in "$debian_cache"/*; do
  name=$(basename "$entry")
  [ "$name" = cache.lock ] || ln -sfn "$entry" "$EM_CACHE/$name"
done
if [ ! -f build-web/CMakeCache.txt ]; then
  emcmake cmake -S . -B build-web -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build build-web ${JOBS:+-j"$JOBS"}
icons=build/data/lumenwick-icons
if [ ! -x "$icons" ]; then
  [ -f build/CMakeCache.txt ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build ${JOBS:+-j"$JOBS"} --target lumenwick-icons
fi
"$icons" build-web/icons 192 512
node src/web/assemble.js build-web/src/web/lumenwick_module.js src/web/page build-web/lumenwick.html \
  build-web/site build-web/icons
echo "built build-web/lumenwick.html and build-web/site/"
