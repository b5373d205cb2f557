#!/usr/bin/env bash
# The figures of serving commands in turn: each scenario against the server
# of BUILD_DIR, pinned to 4 and to 2 cores where it is asked for, the load
# tool on other cores, RUNS runs each; one line per figure, beside the floor
# of its own run.
#
#   bench/load/turns.sh BUILD_DIR [RUNS] [SCENARIO...]
#
# BUILD_DIR holds the tarnhold to measure. The tool is that of this tree's
# build (build/bench/tarnhold-load), or $TARNHOLD_LOAD, so that servers of
# other builds are measured by the same tool. RUNS defaults to 3. The
# scenarios (all of them when none is named):
#
#   closed     1,000 closed-loop clients, bundled world, default mix; 4 and 2 cores
#   crowd-say  1,000 clients, the crowded say mix, the floor's rooms of 200; 4 and 2 cores
#   closed5k   5,000 closed-loop clients, default mix; 2 cores
#   look       CPU per 10,000 looks at 1,000 clients; 4 cores
#   think10k   10,000 players, 1 s think, a world of a start per player; 4 cores
#   idle20k    19,900 idle connections (of a limit of 20,000 descriptors), the
#              server alone; 4 cores
#
# The server runs on CPUs $TURNS_CPUS4 (0-3) or $TURNS_CPUS2 (0-1), the
# tool on $TURNS_LOAD_CPUS (4-14) with $TURNS_THREADS (8) client threads;
# the floor's threads run on the server's CPUs. Each run's full output goes
# to $TURNS_OUT (a temporary directory, kept) and the load average at its
# start is printed with its figures.
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:?usage: turns.sh BUILD_DIR [RUNS] [SCENARIO...]}
shift
runs=${1:-3}
shift || true
scenarios=("$@")
[ ${#scenarios[@]} -gt 0 ] || scenarios=(closed crowd-say closed5k look think10k idle20k)

export TARNHOLD_LOAD=${TARNHOLD_LOAD:-$root/build/bench/tarnhold-load}
cpus4=${TURNS_CPUS4:-0-3}
cpus2=${TURNS_CPUS2:-0-1}
export TARNHOLD_LOAD_CPUS=${TURNS_LOAD_CPUS:-4-14}
threads=${TURNS_THREADS:-8}
out=${TURNS_OUT:-$(mktemp -d)}
mkdir -p "$out"
worlds=$(mktemp -d)
trap 'rm -rf "$worlds"' EXIT
echo "# server $build/tarnhold, tool $TARNHOLD_LOAD, outputs in $out"

# The figure `row` of a run's output: server, floor and ratio columns.
figure() {
  local file=$1 row=$2
  awk -v row="$row" '
    index($0, "  " row) == 1 {
      rest = substr($0, length(row) + 3)
      n = split(rest, f, " ")
      printf "server %s floor %s ratio %s\n", (n >= 1 ? f[1] : "-"), (n >= 2 ? f[2] : "-"),
             (n >= 3 ? f[3] : "-")
      exit
    }' "$file"
}

# run NAME CPUS RUN [TARNHOLD_DATA] -- tarnhold-load options; then the rows to print.
run() {
  local name=$1 cpus=$2 k=$3 data=$4
  shift 4
  local args=() rows=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do args+=("$1"); shift; done
  shift
  rows=("$@")
  local load file
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  file=$out/$name-cpus$cpus-run$k.txt
  TARNHOLD_CPUS=$cpus TARNHOLD_DATA=$data timeout 600 \
    "$root/bench/load/smoke.sh" "$build" "${args[@]}" >"$file" 2>&1
  local rc=$?
  for row in "${rows[@]}"; do
    echo "$name cpus=$cpus run=$k load=[$load] exit=$rc | $row: $(figure "$file" "$row")"
  done
}

closedRows=("commands per second" "round trip p50 (ms)" "round trip p99 (ms)"
  "round trip max (ms)" "fairness min/median" "time-outs" "errors"
  "CPU s per 10,000 commands" "tool: busiest client thread (%)" "floor: busiest thread (%)")

for s in "${scenarios[@]}"; do
  for k in $(seq "$runs"); do
    case $s in
      closed)
        for c in "$cpus4" "$cpus2"; do
          run closed "$c" "$k" "$root/data" --clients 1000 --seconds 10 --threads "$threads" \
            --floor-cpus "$c" -- "${closedRows[@]}"
        done
        ;;
      crowd-say)
        for c in "$cpus4" "$cpus2"; do
          run crowd-say "$c" "$k" "$root/data" --clients 1000 --seconds 10 --threads "$threads" \
            --crowd-say --floor-room 200 --floor-cpus "$c" -- "${closedRows[@]}" \
            "messages heard per say"
        done
        ;;
      closed5k)
        run closed5k "$cpus2" "$k" "$root/data" --clients 5000 --seconds 10 --ramp 500 \
          --threads "$threads" --floor-cpus "$cpus2" -- "${closedRows[@]}"
        ;;
      look)
        run look "$cpus4" "$k" "$root/data" --clients 1000 --seconds 10 --mix look=100 \
          --threads "$threads" --floor-cpus "$cpus4" -- "CPU s per 10,000 commands" \
          "commands per second" "round trip p99 (ms)"
        ;;
      think10k)
        [ -d "$worlds/W10K" ] || "$TARNHOLD_LOAD" --world 10000 "$worlds/W10K" >/dev/null
        # 10,000 clients and the floor's 10,000 ends share the tool's
        # 20,000 descriptors: a few of the floor's fail.
        run think10k "$cpus4" "$k" "$worlds/W10K" --clients 10000 --seconds 10 --think 1 \
          --ramp 500 --threads "$threads" --floor-cpus "$cpus4" -- "clients in the game" \
          "round trip p50 (ms)" "round trip p99 (ms)" "round trip max (ms)" "time-outs" \
          "errors" "threads in the run" "memory per player (KiB)"
        ;;
      idle20k)
        # The server alone: the floor would hold both ends in the tool. The
        # tool keeps a hundred of its 20,000 descriptors to read the server's
        # figures in /proc with.
        run idle20k "$cpus4" "$k" "$root/data" --clients 19900 --seconds 5 --idle --ramp 500 \
          --threads "$threads" --no-floor -- "connections holding" "accept rate (banners/s)" \
          "memory per connection (KiB)" "threads in the run" "errors"
        ;;
      *)
        echo "turns.sh: unknown scenario $s" >&2
        exit 2
        ;;
    esac
  done
done
