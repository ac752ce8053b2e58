#!/usr/bin/env bash
# scripts/run-example.sh [args...]: sets up, builds and runs the example application.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
scripts/build.sh release
# The simulated frame-grabber driver is built into a folder of its own, off the library's.
export NORVANE_PATH="$PWD/build/release/drivers/sim"
exec build/release/examples/tqx_example "$@"
