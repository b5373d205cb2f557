#!/usr/bin/env bash
# The server's start-up on a world: seconds from launch to its "Accepting
# connections on" line, and its resident memory then.
#
#   bench/load/startup.sh BUILD_DIR DATA_DIR
#
# DATA_DIR is copied to a temporary directory (a world written with
# tarnhold-load --world N DIR, say), where the server runs and is stopped.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
data=$2
case $build in /*) ;; *) build=$root/$build ;; esac

work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

cp "$data"/*.trj "$work"/
mkdir "$work/players"
port=$("$build/bench/tarnhold-load" --free-port)
sed -i "s/^\( *Listen.Port:\).*/\1 $port/" "$work/config.trj"
sed -i "/^ *Web.Port:/d" "$work/config.trj"
# No command quota: the tool's players type far faster than people.
sed -i "/^ *Commands.Per.Second:/d" "$work/config.trj"

start=$(date +%s.%N)
(cd "$work" && exec "$build/tarnhold" 2>"$work/server.log") &
pid=$!
until grep -q 'Accepting connections on' "$work/server.log"; do
  kill -0 "$pid" 2>/dev/null || { tail -5 "$work/server.log" >&2; exit 1; }
  sleep 0.005
done
ready=$(date +%s.%N)
rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
count() { cat "$work"/*.trj | grep -ciE "^ *type: *($1) *\$" || true; }
locations=$(count 'basic|start')
items=$(count item)
printf 'locations %s, item records %s: ready in %.3f s, resident memory %.1f MiB\n' \
  "$locations" "$items" "$(echo "$ready - $start" | bc -l)" "$(echo "$rss / 1024" | bc -l)"
