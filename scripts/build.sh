#!/usr/bin/env bash
# scripts/build.sh CONFIG [cmake args...] [-- targets...]: configures build/CONFIG and builds it,
# or only the targets named after "--".
# CONFIG is release, asan (address and undefined-behaviour sanitizers) or tsan (thread sanitizer).
# The asan tree is clang's and holds the libFuzzer targets too (scripts/fuzz.sh): clang builds it
# in about half g++'s time, its "undefined" checks each call's function type, which g++ cannot,
# and the fuzz targets need its coverage in the library. An asan tree that another compiler
# configured is made afresh.
# A tree already configured is configured again only when cmake arguments are given: the build
# itself reruns cmake whenever a CMake file or a globbed folder changed.
set -euo pipefail
cd "$(dirname "$0")/.."
config=${1:-release}
shift || true
cmake_args=()
while (($#)) && [[ $1 != -- ]]; do
  cmake_args+=("$1")
  shift
done
shift || true
tree=()
case "$config" in
  release) san="" ;;
  asan)
    san="address,undefined"
    tree=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTQX_BUILD_FUZZ=ON)
    if [[ -f build/asan/CMakeCache.txt ]] &&
       ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++$' build/asan/CMakeCache.txt; then
      echo "build/asan was configured with another compiler: making it afresh with clang"
      rm -rf build/asan
    fi
    ;;
  tsan) san="thread" ;;
  *) echo "unknown configuration: $config" >&2; exit 2 ;;
esac
if [[ ! -f build/$config/build.ninja ]] || ((${#cmake_args[@]})); then
  cmake -S . -B "build/$config" -G Ninja -DTQX_SANITIZE="$san" "${tree[@]}" "${cmake_args[@]}" >/dev/null
fi
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "build/$config" "${targets[@]}"
