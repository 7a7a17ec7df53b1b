#!/usr/bin/env bash
# The program against the simulated Torvan, for trying it without hardware:
#   tools/sim-demo.sh BUILD_DIR [program options]
# (./run.sh --sim builds first and then runs this.)
#
# Starts BUILD_DIR/torvan-sim on a pseudo-terminal with the real line's timing,
# links its line at DEMO/torvan-line, points Port in section [Torvan] of
# DEMO/config.ini at that link (every other setting in the file is kept) and
# runs BUILD_DIR/TorvanCalcMB --files DEMO. DEMO is BUILD_DIR/demo, or
# $TORVAN_DEMO_DIR when set, so the program's files there are the demo's own
# and a real config.ini is never touched. The simulator stops when the
# program exits, and both stop when this script is interrupted.
set -euo pipefail

build=$(cd "${1:?usage: tools/sim-demo.sh BUILD_DIR [program options]}" && pwd)
shift
demo=${TORVAN_DEMO_DIR:-$build/demo}
mkdir -p "$demo"
demo=$(cd "$demo" && pwd)
link="$demo/torvan-line"
config="$demo/config.ini"
sim_out="$demo/torvan-sim.out"
sim_log="$demo/torvan-sim.log"

for program in "$build/torvan-sim" "$build/TorvanCalcMB"; do
  if [ ! -x "$program" ]; then
    echo "sim-demo: $program is missing; build it first (./run.sh --sim does)" >&2
    exit 1
  fi
done

# The value of a key in section [Torvan] (names match in any letter case).
torvan_key() {
  [ -f "$config" ] || return 0
  awk -v key="$(echo "$1" | tr '[:upper:]' '[:lower:]')" '
    { sub(/\r$/, "") }
    /^[ \t]*\[/ { section = tolower($0); gsub(/[ \t]/, "", section); next }
    section == "[torvan]" {
      eq = index($0, "=")
      if (eq == 0) next
      name = tolower(substr($0, 1, eq - 1)); gsub(/[ \t]/, "", name)
      if (name == key) { value = substr($0, eq + 1); gsub(/^[ \t]+|[ \t]+$/, "", value); found = value }
    }
    END { if (found != "") print found }' "$config"
}

# Sets Port in section [Torvan] to the link: replaces the key where it is,
# or adds it to the section (and the section to the file). The file is
# replaced in one step, never left half written.
point_port_at_link() {
  local tmp="$config.tmp.$$"
  if [ -f "$config" ]; then
    awk -v port="$link" '
      function add_port() { if (!done) { print "Port=" port; done = 1 } }
      {
        line = $0; plain = line; sub(/\r$/, "", plain)
        if (plain ~ /^[ \t]*\[/) {
          if (in_torvan) add_port()
          section = tolower(plain); gsub(/[ \t]/, "", section)
          in_torvan = (section == "[torvan]")
          print line; next
        }
        if (in_torvan) {
          eq = index(plain, "=")
          name = tolower(substr(plain, 1, eq - 1)); gsub(/[ \t]/, "", name)
          if (eq > 0 && name == "port") { if (!done) { print "Port=" port; done = 1 } next }
        }
        print line
      }
      END { if (in_torvan) add_port(); if (!done) { print "[Torvan]"; print "Port=" port } }' "$config" >"$tmp"
  else
    printf '[Torvan]\nPort=%s\n' "$link" >"$tmp"
  fi
  mv -f "$tmp" "$config"
}

# The simulator answers on the address set the demo's program uses (Setup
# may have changed it); anything but 1 is set 0.
address_set=0
[ "$(torvan_key AddressID)" = "1" ] && address_set=1

sim_pid=""
program_pid=""
# shellcheck disable=SC2317 # called by the traps
cleanup() {
  trap - EXIT
  if [ -n "$program_pid" ]; then kill "$program_pid" 2>/dev/null || true; fi
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

"$build/torvan-sim" --pty --link "$link" --line-timing --address-set "$address_set" >"$sim_out" 2>"$sim_log" &
sim_pid=$!
# The simulator prints its line once the link is in place.
for _ in $(seq 1 300); do
  [ -s "$sim_out" ] && break
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    echo "sim-demo: torvan-sim did not start:" >&2
    cat "$sim_log" >&2
    exit 1
  fi
  sleep 0.1
done
if [ ! -s "$sim_out" ]; then
  echo "sim-demo: torvan-sim did not report its line" >&2
  exit 1
fi

point_port_at_link
echo "sim-demo: torvan-sim (pid $sim_pid, address set $address_set) serves $(head -n 1 "$sim_out"), linked at $link"
echo "sim-demo: its log (every write the program makes): $sim_log"
echo "sim-demo: TorvanCalcMB runs with its files in $demo"

# Waiting in the background lets a signal to this script stop both programs.
"$build/TorvanCalcMB" --files "$demo" "$@" &
program_pid=$!
status=0
wait "$program_pid" || status=$?
program_pid=""
exit "$status"
