#!/usr/bin/env bash
# scripts/run-tests.sh [CONFIG]: sets up, builds and runs every test (CONFIG as in build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
config=${1:-release}
scripts/setup-deps.sh
scripts/build.sh "$config"
case "$config" in
  asan) export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ;;
  tsan) export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ;;
esac
ctest --test-dir "build/$config" --output-on-failure -j "$(nproc)"
