#!/usr/bin/env bash
# Installs what is missing, builds into build/ and starts the program.
#   ./run.sh         the program, with its files beside build/TorvanCalcMB
#   ./run.sh --sim   the program against the simulated Torvan, with its files
#                    in build/demo/ (see tools/sim-demo.sh)
# Other options go to the program.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup/install-deps.sh
cmake -S . -B build
cmake --build build -j2
if [ "${1:-}" = "--sim" ]; then
  shift
  exec tools/sim-demo.sh build "$@"
fi
exec build/TorvanCalcMB "$@"
