#!/usr/bin/env bash
# A short load run: starts the server on a free port in a temporary copy of
# the data directory, plays a few clients against it and against the floor,
# and stops the server again.
#
#   bench/load/smoke.sh [BUILD_DIR] [tarnhold-load options...]
#
# BUILD_DIR (default: build) holds tarnhold and bench/tarnhold-load. Further
# arguments go to tarnhold-load after the defaults (--clients 20 --seconds 3),
# and override them. In the environment, TARNHOLD_DATA names another data
# directory to copy (a world written by tarnhold-load --world), and
# TARNHOLD_CPUS a CPU list to pin the server to (taskset -c), TARNHOLD_LOAD_CPUS
# one to pin the tool to, and TARNHOLD_LOAD another tarnhold-load to run (so
# that one tool measures servers of several builds); TARNHOLD_LOG, when set, is
# where the server's log is copied at the end.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-build}
shift || true
case $build in /*) ;; *) build=$root/$build ;; esac
server=$build/tarnhold
load=${TARNHOLD_LOAD:-$build/bench/tarnhold-load}

work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  if [ -n "${TARNHOLD_LOG:-}" ]; then cp "$work/server.log" "$TARNHOLD_LOG" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A port nobody listens on: the kernel picks it, the socket is closed again.
port=$("$load" --free-port)

cp "${TARNHOLD_DATA:-$root/data}"/*.trj "$work"/
# The players' help, where the world has one.
if [ -d "${TARNHOLD_DATA:-$root/data}/help" ]; then cp -r "${TARNHOLD_DATA:-$root/data}/help" "$work"/; fi
mkdir "$work/players"
sed -i "s/^\( *Listen.Port:\).*/\1 $port/" "$work/config.trj"
# No web port: runs side by side, and beside a server of the bundled data.
sed -i "/^ *Web.Port:/d" "$work/config.trj"
# No command quota: the tool's players type far faster than people.
sed -i "/^ *Commands.Per.Second:/d" "$work/config.trj"
# Every client's first login is a wrong one (its account is made after it):
# no limit on wrong logins from an address, or the 16 addresses of a run are
# refused after a few of them.
sed -i "s/^\( *Login.Failures.Max:\).*/\1 0/" "$work/config.trj"
# Room for a descriptor per connection, for the server and the tool.
ulimit -n 1048576 2>/dev/null || ulimit -n "$(ulimit -Hn)"
pin=()
if [ -n "${TARNHOLD_CPUS:-}" ]; then pin=(taskset -c "$TARNHOLD_CPUS"); fi
(cd "$work" && exec "${pin[@]}" "$server" 2>"$work/server.log") &
pid=$!

for _ in $(seq 100); do
  grep -q 'Accepting connections on' "$work/server.log" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || { cat "$work/server.log"; exit 1; }
  sleep 0.1
done
grep -q 'Accepting connections on' "$work/server.log" || { echo "server did not start" >&2; exit 1; }

loadpin=()
if [ -n "${TARNHOLD_LOAD_CPUS:-}" ]; then loadpin=(taskset -c "$TARNHOLD_LOAD_CPUS"); fi
"${loadpin[@]}" "$load" --port "$port" --pid "$pid" --clients 20 --seconds 3 "$@"
