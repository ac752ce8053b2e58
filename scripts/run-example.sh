#!/usr/bin/env bash
# scripts/run-example.sh [args...]: sets up, builds and runs the example application.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
scripts/build.sh release
exec build/release/examples/tqx_example "$@"
