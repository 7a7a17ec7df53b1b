#!/usr/bin/env bash
# Takes the README's pictures again:
#   tools/readme-shots.sh BUILD_DIR [OUT_DIR, default docs/images]
#
# Starts BUILD_DIR/torvan-sim on a pseudo-terminal (its line linked in a
# temporary folder) and BUILD_DIR/readme-shots against it, offscreen, which
# writes main-window.png, main-window-stopped.png (the simulator stopped
# meanwhile), link-tcp.png and item-map.png into OUT_DIR. Build both targets
# first: cmake --build BUILD_DIR --target torvan-sim readme-shots
set -euo pipefail

build=$(cd "${1:?usage: tools/readme-shots.sh BUILD_DIR [OUT_DIR]}" && pwd)
out=${2:-$(cd "$(dirname "$0")/.." && pwd)/docs/images}
mkdir -p "$out"
for program in "$build/torvan-sim" "$build/readme-shots"; do
  if [ ! -x "$program" ]; then
    echo "readme-shots: $program is missing; build it first" >&2
    exit 1
  fi
done

work=$(mktemp -d)
sim_pid=
# shellcheck disable=SC2317 # called by the trap
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill -CONT "$sim_pid" 2>/dev/null || true
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The transducer reads the reservoir's pressure above ambient (the readout
# says bar g): 0.02 bar, as a reservoir runs, where the simulator's default
# is 0 bar g.
"$build/torvan-sim" --pty --pressure 0.02 --link "$work/torvan-line" >"$work/sim.out" 2>"$work/sim.log" &
sim_pid=$!
# The simulator prints its line once the link is in place.
for _ in $(seq 1 300); do
  [ -s "$work/sim.out" ] && break
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    echo "readme-shots: torvan-sim did not start:" >&2
    cat "$work/sim.log" >&2
    exit 1
  fi
  sleep 0.1
done

QT_QPA_PLATFORM=offscreen "$build/readme-shots" "$work/torvan-line" "$sim_pid" "$out"
