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
# A tree that runs its test programs in shards (TQX_TEST_SHARDS: the sanitizer trees) finds their
# GoogleTest reports in build/CONFIG/gtest. Its last line then counts each GoogleTest test, in
# ctest's words, and the lines before it name each that failed. A shard that failed beyond its
# tests (a sanitizer's report at exit) is one failed test; so is one without a report (it did not
# end: a crash, or ctest's time-out).
reports=build/$config/gtest
rm -rf "$reports"
rc=0
ctest --test-dir "build/$config" --output-on-failure -j "$(nproc)" |
  tee "build/$config/ctest.log" || rc=$?
[[ -d $reports ]] || exit "$rc"
awk -v reports="$reports" '
  / tests passed, [0-9]+ tests failed out of [0-9]+/ { ctotal = $NF; cfailed = $(NF - 5) }
  match($0, /Test +#[0-9]+: [^ ]+\.shard[0-9]+ /) {
    split(substr($0, RSTART, RLENGTH), w, " "); ran[w[3]] = 1; shards++
  }
  /^[ \t]*[0-9]+ - [^ ]+ \(/ { failed[$3] = 1 }
  function attr(line, key) {
    if (!match(line, " " key "=\"[^\"]*\"")) return ""
    return substr(line, RSTART + length(key) + 3, RLENGTH - length(key) - 4)
  }
  END {
    total = ctotal - shards; bad = cfailed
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
        }
        if (line ~ /<failure / && !counted) { print "failed: " test; counted = 1; n++ }
      } while ((getline line < file) > 0)
      close(file)
      if (s in failed && n == 0) { print "failed: " s ", after its tests"; total++; n = 1 }
      bad += n - (s in failed)
    }
    printf "each GoogleTest test counted: %d%% tests passed, %d tests failed out of %d\n",
           total ? int((total - bad) * 100 / total) : 0, bad, total
  }' "build/$config/ctest.log"
exit "$rc"
