#!/usr/bin/env bash
# scripts/run-example.sh [--console] [args...]: sets up, builds and runs an example application.
# By default the acquiring example, tqx_example_acquire; with --console first, the console
# example, tqx_example_console. The other arguments go to the program. It builds in the clone
# and runs the program in the folder it was started from, so that the frames (acquired/, or a
# relative --out) land where the user stands. The set-up and the build speak on standard error:
# standard output carries the program's own lines alone, for a pipe to read.
set -euo pipefail
here=$PWD
cd "$(dirname "$0")/.."
clone=$PWD
program=acquire
if [[ ${1:-} == --console ]]; then
  program=console
  shift
fi
scripts/setup-deps.sh >&2
# Only what the example runs: the library with its string resources, the console entry point, the
# simulated driver and the program itself; and the rest of what cmake --install installs (the
# exit-order archive, the programs' support archive, tqx-registry, tqx-ccf, tqx-acquire), so that
# the install works next. scripts/run-tests.sh builds the rest.
scripts/build.sh release -- tqx tqx_string_resources tqx_console tqx_sim_driver tqx_exit_order \
  tqx_program_support tqx-registry tqx-ccf tqx-acquire "tqx_example_$program" >&2
# The simulated frame-grabber driver is built into a folder of its own, off the library's.
export NORVANE_PATH="$clone/build/release/drivers/sim"
cd "$here"
exec "$clone/build/release/examples/tqx_example_$program" "$@"
