#!/usr/bin/env bash
# planted_faults.sh CHECK SOURCE_DIR: one of the tree's checks (layers, format, counts, docs) run
# on a temporary copy with a planted fault must fail and name it; on a copy without the fault (or
# on the tree, for layers) it must pass. Prints what went wrong; the status is 1 then, and 77 when
# the check's tool is not installed.
set -uo pipefail
check=$1 src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bad=0
fail() { echo "FAILED: $*"; bad=1; }
# expect STATUS WORD COMMAND...: the command ends with STATUS and its output holds WORD.
expect() {
  local want=$1 word=$2 out rc=0
  shift 2
  out=$("$@" 2>&1) || rc=$?
  ((rc == want)) || fail "$* ended $rc, not $want: $out"
  [[ -z $word || $out == *"$word"* ]] || fail "$* did not say \"$word\": $out"
}

case $check in
  layers)
    expect 0 "points down" bash "$src/scripts/check-layers.sh" "$src"
    cp -r "$src/CMakeLists.txt" "$src/drivers" "$work/"
    for d in $(sed -n 's/^tqx_subsystem(\([a-z]*\).*/\1/p' "$src/CMakeLists.txt"); do cp -r "$src/$d" "$work/"; done
    # platform is the bottom layer; perspective is above numeric but below std; a driver module
    # includes the C driver header alone.
    echo '#include <tqx/fifo/acqfifo.h>' >>"$work/platform/module.h"
    expect 1 'platform/module.h:' bash "$src/scripts/check-layers.sh" "$work"
    expect 1 'includes fifo/acqfifo.h (fifo), above platform' \
      bash "$src/scripts/check-layers.sh" "$work"
    cp "$src/platform/module.h" "$work/platform/module.h"
    xform=$(cd "$work/perspective" && ls *.cpp | head -n 1)
    echo '#include <tqx/numeric/qn_arrays.h>' >>"$work/perspective/$xform"
    expect 0 "" bash "$src/scripts/check-layers.sh" "$work"
    echo '#include "std/wtext.h"' >>"$work/perspective/$xform"
    expect 1 "perspective/$xform" bash "$src/scripts/check-layers.sh" "$work"
    cp "$src/perspective/$xform" "$work/perspective/$xform"
    # A name with no folder is the file beside the includer, or nothing the layer may reach.
    echo '#include "qn_lm.h"' >>"$work/qip/qip_job.h"
    expect 1 'qip/qip_job.h' bash "$src/scripts/check-layers.sh" "$work"
    cp "$src/qip/qip_job.h" "$work/qip/qip_job.h"
    echo '#include "../numeric/qn_lm.h"' >>"$work/qip/qip_job.h"
    expect 1 'includes numeric/qn_lm.h (numeric), above qip' bash "$src/scripts/check-layers.sh" "$work"
    cp "$src/qip/qip_job.h" "$work/qip/qip_job.h"
    echo '#include "std/wtext.h"' >>"$work/drivers/sim/sim.cpp"
    expect 1 'drivers/sim/sim.cpp' bash "$src/scripts/check-layers.sh" "$work"
    cp "$src/drivers/sim/sim.cpp" "$work/drivers/sim/sim.cpp"
    # A layer's own header lives in its internal/ folder.
    : >"$work/kernel/planted_internal.h"
    expect 1 'kernel/planted_internal.h' bash "$src/scripts/check-layers.sh" "$work"
    ;;
  format)
    if ! command -v clang-format-14 >/dev/null && ! command -v clang-format >/dev/null; then
      echo "clang-format is not installed (scripts/setup-deps.sh installs it)"; exit 1
    fi
    cp "$src/.clang-format" "$work/"
    mkdir -p "$work/lib"
    printf 'int twice(int x) {\n    return 2 * x;\n}\n' >"$work/lib/good.cpp"
    expect 0 "every source file" bash "$src/scripts/check-format.sh" "$work"
    printf 'int  twice( int x ){ return 2*x; }\n' >"$work/lib/bad.cpp"
    printf 'struct  S {int a;};\n' >"$work/lib/bad.h"
    expect 1 "lib/bad.cpp" bash "$src/scripts/check-format.sh" "$work"
    out=$(bash "$src/scripts/check-format.sh" "$work" 2>/dev/null)
    [[ $out == $'lib/bad.cpp\nlib/bad.h' ]] || fail "listed other files than the two: $out"
    ;;
  counts)
    tree=$work/tree
    mkdir -p "$tree/gtest"
    expect 1 "missing" bash "$src/scripts/count-tests.sh" "$tree"
    cat >"$tree/ctest-junit.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)"
	tests="5"
	failures="1"
	>
	<testcase name="a.One" classname="a.One" time="0.1" status="run">
	</testcase>
	<testcase name="a.Two" classname="a.Two" time="0.1" status="fail">
		<failure message="Failed"/>
	</testcase>
	<testcase name="a.Three" classname="a.Three" time="0" status="notrun">
		<skipped message="Skipped"/>
	</testcase>
	<testcase name="p.shard0" classname="p.shard0" time="1" status="run">
	</testcase>
	<testcase name="p.shard1" classname="p.shard1" time="1" status="fail">
	</testcase>
</testsuite>
XML
    cat >"$tree/gtest/p.shard0.xml" <<'XML'
<testsuites tests="3" failures="0" name="AllTests">
    <testcase name="X" status="run" result="completed" classname="S" />
    <testcase name="Y" status="run" result="skipped" classname="S" />
    <testcase name="Z" status="run" result="completed" classname="S" />
</testsuites>
XML
    cat >"$tree/gtest/p.shard1.xml" <<'XML'
<testsuites tests="2" failures="1" name="AllTests">
    <testcase name="V" status="run" result="completed" classname="S">
      <failure message="boom" type=""></failure>
    </testcase>
    <testcase name="W" status="run" result="completed" classname="S" />
</testsuites>
XML
    # One passed, one failed, one skipped; the shards hold five tests: three passed, one skipped,
    # one failed.
    expect 0 "4 passed, 2 failed, 2 skipped" bash "$src/scripts/count-tests.sh" "$tree"
    expect 0 "failed: S.V" bash "$src/scripts/count-tests.sh" "$tree"
    # A report cut before its cases, and one without its count.
    head -n 5 "$tree/ctest-junit.xml" >"$tree/cut.xml" && mv "$tree/cut.xml" "$tree/ctest-junit.xml"
    expect 1 "promises 5 tests and holds 0" bash "$src/scripts/count-tests.sh" "$tree"
    printf '<testsuite name="x">\n<testcase name="a" status="run">\n</testcase>\n</testsuite>\n' \
      >"$tree/ctest-junit.xml"
    expect 1 "holds no test count" bash "$src/scripts/count-tests.sh" "$tree"
    ;;
  docs)
    # The reference's check on a tree of one header: every class described passes; a class
    # without a description, nested in a described one or not, fails and is named.
    if ! command -v doxygen >/dev/null; then
      echo "doxygen is not installed: the reference is not checked"; exit 77
    fi
    tree=$work/tree
    mkdir -p "$tree/scripts" "$tree/docs" "$tree/cmake" "$tree/lib"
    cp "$src/scripts/build-docs.sh" "$src/scripts/doxygen-md-filter.awk" \
      "$src/scripts/doxygen-rows-filter.awk" "$tree/scripts/"
    cp "$src/docs/Doxyfile" "$tree/docs/"
    printf '# The reference\n\nA test tree.\n' >"$tree/docs/api-mainpage.md"
    echo 'project(TQX VERSION 1.0.0 LANGUAGES CXX)' >"$tree/CMakeLists.txt"
    echo 'tqx_subsystem(lib)' >>"$tree/CMakeLists.txt"
    header() {
      printf '/// \\file\n/// A header.\n#pragma once\n\n/// A described class.\nclass Outer {\n'
      printf '  public:\n    /// A described nested class.\n    class Inner {};\n%s};\n%s' "$1" "$2"
    }
    header "" "" >"$tree/lib/one.h"
    expect 0 "API reference" bash "$tree/scripts/build-docs.sh" "$work/out"
    header $'    class Blank {};\n' "" >"$tree/lib/one.h"
    expect 1 "Compound Outer::Blank has no description" \
      bash "$tree/scripts/build-docs.sh" "$work/out"
    header "" $'class Alone {};\n' >"$tree/lib/one.h"
    expect 1 "Compound Alone has no description" bash "$tree/scripts/build-docs.sh" "$work/out"
    ;;
  *) echo "unknown check: $check"; exit 2 ;;
esac
((bad == 0)) && echo "$check: the planted faults are found, the tree passes"
exit "$bad"
