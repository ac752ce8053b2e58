#!/usr/bin/env bash
# scripts/count-tests.sh TREE: the line `N passed, N failed, N skipped` of the last test run of a
# built tree, from ctest's JUnit report (TREE/ctest-junit.xml, which scripts/run-tests.sh has
# ctest write). A test program run in shards (TQX_TEST_SHARDS: the sanitizer trees) counts each
# GoogleTest test from its own report in TREE/gtest/, and each failed one is named on a line
# above the count. A shard that failed beyond its tests (a sanitizer's report at exit) is one
# failed test; so is one without a report (it did not end: a crash, or ctest's time-out).
# A report that is missing or holds no count fails with a message: a run is never taken as
# having passed because its count could not be read.
set -euo pipefail
tree=${1:?usage: count-tests.sh TREE}
junit=$tree/ctest-junit.xml
if [[ ! -s $junit ]]; then
  echo "count-tests: $junit is missing or empty: no count for this tree" >&2
  exit 1
fi
awk -v reports="$tree/gtest" -v junit="$junit" '
  function attr(line, key) {
    if (!match(line, "(^|[ \t])" key "=\"[^\"]*\"")) return ""
    line = substr(line, RSTART, RLENGTH); sub(/^[ \t]*[^=]*="/, "", line); sub(/"$/, "", line)
    return line
  }
  # The suite header spans lines; its tests attribute is the count ctest promises.
  /<testsuite[ \t>]/ || /<testsuite$/ { insuite = 1 }
  insuite && attr($0, "tests") != "" { declared = attr($0, "tests") }
  insuite && />/ { insuite = 0 }
  /<testcase / {
    name = attr($0, "name"); status = attr($0, "status"); cases++
    if (name ~ /\.shard[0-9]+$/) { ran[name] = 1; shards++ }
    if (status == "fail") { cfailed++; failed[name] = 1 }
    else if (status == "notrun" || status == "disabled") cskipped++
  }
  END {
    if (declared == "") {
      print "count-tests: " junit " holds no test count (a cut or foreign report)" > "/dev/stderr"
      exit 1
    }
    if (declared + 0 != cases) {
      print "count-tests: " junit " promises " declared " tests and holds " cases + 0 > "/dev/stderr"
      exit 1
    }
    total = cases - shards; bad = cfailed; skipped = cskipped
    for (s in ran) {
      file = reports "/" s ".xml"
      if ((getline line < file) <= 0) {
        print "failed: " s ", which wrote no report"; total++; bad += 1 - (s in failed); continue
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
    for (s in failed) if (!(s in ran)) print "failed: " s
    printf "%d passed, %d failed, %d skipped\n", total - bad - skipped, bad, skipped
  }' "$junit"
