#!/usr/bin/env bash
# scripts/run-tests.sh [CONFIG [all|build|test [CMAKE_ARGS...]]]: sets up, builds and runs every
# test (CONFIG as in build.sh). "build" only sets up and builds; "test" only runs the tests of a
# built tree. CMAKE_ARGS configure the tree first (.ci/run: -DTQX_WERROR=ON -DTQX_BUILD_BENCH=ON).
# TQX_SKIP_INSTALL=1 leaves the install test out (see below).
set -euo pipefail
cd "$(dirname "$0")/.."
config=${1:-release}
phase=${2:-all}
shift $(($# < 2 ? $# : 2))
case "$phase" in
  all|build|test) ;;
  *) echo "unknown phase: $phase (all, build or test)" >&2; exit 2 ;;
esac
if [[ $phase != test ]]; then
  scripts/setup-deps.sh
  scripts/build.sh "$config" "$@"
fi
[[ $phase == build ]] && exit 0
case "$config" in
  asan) export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ;;
  tsan) export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ;;
esac
# The last line counts the tests, `N passed, N failed, N skipped`, from ctest's JUnit report
# (scripts/count-tests.sh; ctest's own summary counts a skipped test among the passed).
# TQX_SKIP_INSTALL=1 leaves out the tests labelled "install" (the install test builds the library
# afresh in a copy of the source): for a quicker run at one's desk; CI runs them.
reports=build/$config/gtest
junit=$PWD/build/$config/ctest-junit.xml
rm -rf "$reports" "$junit"
skip=()
[[ ${TQX_SKIP_INSTALL:-0} == 1 ]] && skip=(-LE install)
rc=0
ctest --test-dir "build/$config" --output-on-failure -j "$(nproc)" --output-junit "$junit" "${skip[@]}" |
  tee "build/$config/ctest.log" || rc=$?
scripts/count-tests.sh "build/$config" || rc=1
exit "$rc"
