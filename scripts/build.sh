#!/usr/bin/env bash
# scripts/build.sh CONFIG [cmake args...]: configures and builds build/CONFIG.
# CONFIG is release, asan (address and undefined-behaviour sanitizers) or tsan (thread sanitizer).
set -euo pipefail
cd "$(dirname "$0")/.."
config=${1:-release}
shift || true
case "$config" in
  release) san="" ;;
  asan) san="address,undefined" ;;
  tsan) san="thread" ;;
  *) echo "unknown configuration: $config" >&2; exit 2 ;;
esac
cmake -S . -B "build/$config" -G Ninja -DTQX_SANITIZE="$san" "$@" >/dev/null
cmake --build "build/$config"
