#!/usr/bin/env bash
# scripts/build.sh CONFIG [cmake args...] [-- targets...]: configures build/CONFIG and builds it,
# or only the targets named after "--".
# CONFIG is release, asan (address and undefined-behaviour sanitizers) or tsan (thread sanitizer).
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
case "$config" in
  release) san="" ;;
  asan) san="address,undefined" ;;
  tsan) san="thread" ;;
  *) echo "unknown configuration: $config" >&2; exit 2 ;;
esac
if [[ ! -f build/$config/build.ninja ]] || ((${#cmake_args[@]})); then
  cmake -S . -B "build/$config" -G Ninja -DTQX_SANITIZE="$san" "${cmake_args[@]}" >/dev/null
fi
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "build/$config" "${targets[@]}"
