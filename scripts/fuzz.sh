#!/usr/bin/env bash
# scripts/fuzz.sh [build|run] [SECONDS]: builds the libFuzzer targets (every fuzz/NAME.cpp is
# fuzz_NAME) in the asan tree (clang's, scripts/build.sh), then runs each on a copy of its seed
# corpus and on every input it once failed on (fuzz/regressions/NAME/*). "build" only builds,
# "run" only runs a built tree.
# SECONDS (default 300) is the budget of the whole run, shared by all targets, as many at once as
# there are processors, each at least 30 s: adding targets does not lengthen the run until that
# floor is reached. Any crash, leak, time-out or sanitizer report fails. For a longer search of
# one target: build/asan/fuzz/fuzz_NAME -max_total_time=3600 build/asan/fuzz/corpus/NAME
#
# scripts/fuzz.sh seeds [DIR]: writes the seeds that the writers beside the tests make
# (tests/fuzz_seeds.h) to DIR/TARGET/ (default fuzz/corpus, the kept corpus), in place of those
# they made before, through the test programs of the release tree, and checks them there. The
# tests Writers/FuzzCorpus.KeptSeedsAreWhatTheWriterMakesToday/* fail while fuzz/corpus/ is not
# what they make: run this after changing a stored form, and keep what it wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
phase=all
case ${1:-} in
  build|run|seeds) phase=$1; shift ;;
esac
if [[ $phase == seeds ]]; then
  out=$(realpath -m "${1:-fuzz/corpus}")
  # The test programs that link the corpus check hold writers.
  programs=()
  for f in tests/*/CMakeLists.txt; do
    if grep -q 'tests/fuzz_corpus_test.cpp' "$f"; then
      d=${f%/CMakeLists.txt}; programs+=("$d/tqx_${d#tests/}_tests")
    fi
  done
  scripts/build.sh release -- "${programs[@]##*/}"
  for p in "${programs[@]}"; do
    TQX_WRITE_FUZZ_SEEDS=$out "build/release/$p" --gtest_filter='Writers/FuzzCorpus.*' --gtest_brief=1
  done
  exit 0
fi
budget=${1:-300}
names=()
for f in fuzz/*.cpp; do n=${f##*/}; names+=("${n%.cpp}"); done
if [[ $phase != run ]]; then
  scripts/setup-deps.sh
  scripts/build.sh asan -- "${names[@]/#/fuzz_}"
fi
[[ $phase == build ]] && exit 0

jobs=$(nproc)
waves=$(( (${#names[@]} + jobs - 1) / jobs ))
seconds=$(( budget / waves ))
((seconds >= 30)) || seconds=30
echo "fuzzing ${#names[@]} targets, $jobs at a time, $seconds s each (budget $budget s)"
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
dir=build/asan/fuzz
logs=$dir/logs
rm -rf "$logs" && mkdir -p "$logs"

# One target: its fuzzing run, then its kept regression inputs; the log keeps all it printed.
fuzz_one() {
  local name=$1 work=$dir/corpus/$1 target=$dir/fuzz_$1 r
  rm -rf "$work" && mkdir -p "$work"
  if [[ -d fuzz/corpus/$name ]]; then cp fuzz/corpus/$name/* "$work"/; fi
  # Crashing inputs are written to build/asan/fuzz/NAME-*; keep them under fuzz/regressions once fixed.
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$dir/$name-" "$work" || return 1
  for r in fuzz/regressions/$name/*; do
    if [[ -f $r ]]; then "$target" "$r" || return 1; fi
  done
}

running=0
for name in "${names[@]}"; do
  if ((running >= jobs)); then wait -n || true; running=$((running - 1)); fi
  ( if fuzz_one "$name" >"$logs/$name.log" 2>&1; then touch "$logs/$name.ok"; fi ) &
  running=$((running + 1))
done
wait

failed=0
for name in "${names[@]}"; do
  if [[ -f $logs/$name.ok ]]; then
    echo "$name: $(grep -E '^Done [0-9]+ runs' "$logs/$name.log" | tail -n 1)"
  else
    echo "$name: FAILED, the end of $logs/$name.log:"
    tail -n 60 "$logs/$name.log"
    failed=1
  fi
done
exit $failed
