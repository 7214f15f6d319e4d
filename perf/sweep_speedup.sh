#!/usr/bin/env bash
# The wall clock of one sweep on every core against the same sweep on one:
# the four frequency meters over 40 logarithmic steps from 1 Hz to 500 kHz
# on three profiles (480 runs), each run 3 s of machine time. Both CSVs must
# be the same byte for byte. Other work on the machine shows in the
# figure: the load average beside it says how much there was.
#
# Usage: perf/sweep_speedup.sh [LINELAB [JOBS]]   (default build/linelab, one per core)
set -euo pipefail
cd "$(dirname "$0")/.."
LINELAB=$(realpath "${1:-build/linelab}")
JOBS=${2:-$(nproc)}
scratch=$(mktemp -d /tmp/linelab-sweep-bench.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

grid=(--line 'dsr=square:{1..500k/40log}' --profile '{486,xt,pentium}' --keys 3s:ESC --until 3s
  '{PERIODHZ,TICKHZ,GATEHZ,EVENTHZ}' 1 D)

seconds() {
  local jobs=$1 out=$2 start end
  start=$(date +%s.%N)
  "$LINELAB" sweep -j "$jobs" -o "$out" "${grid[@]}"
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }'
}

many=$(seconds "$JOBS" "$scratch/many.csv")
one=$(seconds 1 "$scratch/one.csv")
cmp -s "$scratch/one.csv" "$scratch/many.csv" || { echo "sweep_speedup: the CSVs differ" >&2; exit 1; }
rows=$(($(wc -l < "$scratch/one.csv") - 1))
load=$(cut -d' ' -f1 /proc/loadavg)
awk -v one="$one" -v many="$many" -v jobs="$JOBS" -v rows="$rows" -v load="$load" 'BEGIN {
  printf "%d runs: -j 1 %.1f s, -j %d %.1f s, %.1f times as fast (load average %s)\n", rows, one, jobs, many, one / many, load }'
