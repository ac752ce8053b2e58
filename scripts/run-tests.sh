#!/usr/bin/env bash
# scripts/run-tests.sh [CONFIG [all|build|test [CMAKE_ARGS...]]]: sets up, builds and runs every
# test (CONFIG as in build.sh). "build" only sets up and builds; "test" only runs the tests of a
# built tree. CMAKE_ARGS configure the tree first (.ci/run: -DTQX_WERROR=ON -DTQX_BUILD_BENCH=ON).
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
# The last line counts the tests: `N passed, N failed, N skipped`. ctest's own summary counts a
# skipped test among the passed; it lists each under "did not run" as (Skipped). A tree that runs
# its test programs in shards (TQX_TEST_SHARDS: the sanitizer trees) finds their GoogleTest
# reports in build/CONFIG/gtest, counts each GoogleTest test from them, and names each that
# failed on a line above. A shard that failed beyond its tests (a sanitizer's report at exit) is
# one failed test; so is one without a report (it did not end: a crash, or ctest's time-out).
reports=build/$config/gtest
rm -rf "$reports"
rc=0
ctest --test-dir "build/$config" --output-on-failure -j "$(nproc)" |
  tee "build/$config/ctest.log" || rc=$?
awk -v reports="$reports" '
  / tests passed, [0-9]+ tests failed out of [0-9]+/ { ctotal = $NF; cfailed = $(NF - 5) }
  /^The following tests did not run:/ { notrun = 1; next }
  /^The following tests FAILED:/ { notrun = 0 }
  notrun && /^[ \t]*[0-9]+ - [^ ]+ \(Skipped\)/ { cskipped++ }
  match($0, /Test +#[0-9]+: [^ ]+\.shard[0-9]+ /) {
    split(substr($0, RSTART, RLENGTH), w, " "); ran[w[3]] = 1; shards++
  }
  !notrun && /^[ \t]*[0-9]+ - [^ ]+ \(/ { failed[$3] = 1 }
  function attr(line, key) {
    if (!match(line, " " key "=\"[^\"]*\"")) return ""
    return substr(line, RSTART + length(key) + 3, RLENGTH - length(key) - 4)
  }
  END {
    total = ctotal - shards; bad = cfailed; skipped = cskipped
    for (s in ran) {
      file = reports "/" s ".xml"
      if ((getline line < file) <= 0) {
        print "failed: " s ", which wrote no report"; total++; continue
      }
      n = 0; test = ""
      do {
        if (line ~ /<testsuites /) total += attr(line, "tests")
        if (line ~ /<testcase /) {
          test = attr(line, "classname") "." attr(line, "name"); counted = 0
          if (attr(line, "result") == "skipped") skipped++
        }
        if (line ~ /<failure / && !counted) { print "failed: " test; counted = 1; n++ }
      } while ((getline line < file) > 0)
      close(file)
      if (s in failed && n == 0) { print "failed: " s ", after its tests"; total++; n = 1 }
      bad += n - (s in failed)
    }
    printf "%d passed, %d failed, %d skipped\n", total - bad - skipped, bad, skipped
  }' "build/$config/ctest.log"
exit "$rc"
