#!/usr/bin/env bash
# scripts/check-calls.sh: one acquisition from the simulated driver, the first program's, in the
# asan tree (clang, address and undefined-behaviour sanitizers). Its "undefined" takes in clang's
# -fsanitize=function, which g++ lacks: a function called through a pointer of another function
# type (a driver table's entry, a callback) halts there. The program and the driver are built in
# it first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh asan -- tqx_example_first_frame tqx_sim_driver
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
program=$PWD/build/asan/examples/tqx_example_first_frame
drivers=$PWD/build/asan/drivers/sim
rc=0
(cd "$out" && NORVANE_PATH=$drivers "$program") >"$out/log" 2>&1 || rc=$?
cat "$out/log"
if ((rc != 0)) || grep -q 'runtime error' "$out/log"; then
  echo "check-calls: the acquisition failed (status $rc) under clang's checks" >&2
  exit 1
fi
[[ -s $out/first-frame.ppm ]] || { echo "check-calls: no picture written" >&2; exit 1; }
echo "check-calls: one acquisition, no call through a wrong function type"
