#!/usr/bin/env bash
# scripts/run-tests.sh [CONFIG [build|test]]: sets up, builds and runs every test (CONFIG as in
# build.sh). "build" only sets up and builds; "test" only runs the tests of a built tree.
set -euo pipefail
cd "$(dirname "$0")/.."
config=${1:-release}
phase=${2:-all}
case "$phase" in
  all|build|test) ;;
  *) echo "unknown phase: $phase (build or test)" >&2; exit 2 ;;
esac
if [[ $phase != test ]]; then
  scripts/setup-deps.sh
  scripts/build.sh "$config"
fi
[[ $phase == build ]] && exit 0
case "$config" in
  asan) export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ;;
  tsan) export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ;;
esac
ctest --test-dir "build/$config" --output-on-failure -j "$(nproc)"
