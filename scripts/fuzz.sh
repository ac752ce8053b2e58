#!/usr/bin/env bash
# scripts/fuzz.sh [SECONDS]: builds the libFuzzer targets with clang and runs each on a copy of its
# seed corpus for a bounded time (default 60 s each). Any crash, leak or sanitizer report fails.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DTQX_BUILD_FUZZ=ON \
  -DTQX_SANITIZE=address,undefined -DTQX_BUILD_TESTS=OFF -DTQX_BUILD_EXAMPLES=OFF >/dev/null
targets=$(for f in fuzz/*.cpp; do n=${f##*/}; echo "fuzz_${n%.cpp}"; done)
cmake --build build/fuzz --target $targets
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in $targets; do
  name=${target#fuzz_}
  work=build/fuzz/corpus/$name
  rm -rf "$work" && mkdir -p "$work"
  if [ -d fuzz/corpus/$name ]; then cp fuzz/corpus/$name/* "$work"/; fi
  # Crashing inputs are written beside the corpus; keep them under fuzz/regressions once fixed.
  build/fuzz/fuzz/$target -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix=build/fuzz/ "$work"
  for r in fuzz/regressions/$name/*; do
    if [ -f "$r" ]; then build/fuzz/fuzz/$target "$r"; fi
  done
done
