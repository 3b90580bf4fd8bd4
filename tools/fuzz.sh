#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang and the sanitizers
# (build-fuzz/) and runs each for SECONDS (default 60), all at once. Each
# starts from its seed corpus in fuzz/corpus/<target>; what it adds stays in
# build-fuzz/corpus/. A crash, hang or sanitizer report fails the run and
# leaves the input in build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
bash tools/deps.sh
bash tools/deps-fuzz.sh
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLUMENWICK_BUILD_UI=OFF -DLUMENWICK_BUILD_TESTS=OFF -DLUMENWICK_BUILD_BENCH=OFF \
  -DLUMENWICK_BUILD_FUZZ=ON -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
targets=(decrypt_fuzz roundtrip_fuzz password_fuzz threads_fuzz)
# Only what the targets link: the rest is built and tested elsewhere.
cmake --build build-fuzz --target "${targets[@]}"
mkdir -p build-fuzz/artifacts
export ASAN_OPTIONS="detect_stack_use_after_return=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
pids=()
for t in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$t"
  build-fuzz/fuzz/$t -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/$t-" \
    "build-fuzz/corpus/$t" "fuzz/corpus/$t" > "build-fuzz/$t.log" 2>&1 &
  pids+=($!)
done
status=0
for k in "${!targets[@]}"; do
  t=${targets[$k]}
  if wait "${pids[$k]}"; then
    echo "== $t: $(grep -E '^stat::number_of_executed_units' "build-fuzz/$t.log" | awk '{print $2}') runs, no finding"
  else
    status=1
    echo "== $t FAILED (build-fuzz/$t.log):"
    tail -n 60 "build-fuzz/$t.log"
  fi
done
exit $status
