#!/usr/bin/env bash
# The frequency meters' readings for steady squares on DSR of COM1, in the
# simulated PC on the default profile: the table in the README.
#
# Usage: perf/freqmeter_table.sh [LINELAB]   (default build/linelab)
#
# A cell shows the readings of one run long enough for two of them (a range
# when they differ). "Follows up to" is the highest frequency on a grid of
# 1, 1.2, 1.5, 2, 2.5, 3, 4, 5, 6, 8 per decade, counted from 1 kHz up, at
# which every reading of a run is within 1 % of the true frequency, and of
# every grid frequency below it.
set -euo pipefail
cd "$(dirname "$0")/.."
LINELAB=${1:-build/linelab}

# The meters as rows: a label, then the command line after "sim".
ROWS=(
  "PERIODHZ|PERIODHZ 1 D"
  "PERIODHZ, par3 1000|PERIODHZ 1 D 1000"
  "TICKHZ|TICKHZ 1 D"
  "GATEHZ|GATEHZ 1 D"
  "EVENTHZ|EVENTHZ 1 D"
)
COLUMNS_HZ=(1 10 1000 10000 100000)
COLUMN_NAMES=("1 Hz" "10 Hz" "1 kHz" "10 kHz" "100 kHz")
GRID=(1 1.2 1.5 2 2.5 3 4 5 6 8)

# Simulated seconds for two readings of a meter at a frequency.
run_seconds() {
  local program=$1 periods=$2 hz=$3
  case $program in
    PERIODHZ|TICKHZ) awk -v p="$periods" -v f="$hz" 'BEGIN { printf "%.6f", 2 * (p + 2) / f + 0.05 }' ;;
    GATEHZ) awk -v f="$hz" 'BEGIN { t = 1 + 2 / f; printf "%.6f", 2 * t + 0.05 }' ;;
    EVENTHZ) echo 2.1 ;;
  esac
}

# The readings of one run, one a line. A run that never ends a gate (EVENTHZ
# when the port interrupt leaves the main loop no time) is cut off and shows none.
readings() {
  local hz=$1; shift
  local program=$1 periods=10
  [ $# -ge 4 ] && periods=$4
  local seconds
  seconds=$(run_seconds "$program" "$periods" "$hz")
  local limit
  limit=$(awk -v s="$seconds" 'BEGIN { printf "%.6f", s + 2 }')
  "$LINELAB" sim --no-realtime --bare --line "dsr=square:$hz" --keys "${seconds}s:ESC" \
    --until "${limit}s" "$@" 2>/dev/null | tr '\b' '\n' | tr -d ' \r' | grep -E '^-?[0-9]+$' || true
}

# "1000" or "9985-10027"; "-" for none.
cell() {
  sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { if (NR == 0) print "-"; else if (lo == hi) print lo; else print lo "-" hi }'
}

follows() {
  local hz=$1; shift
  local values
  values=$(readings "$hz" "$@")
  [ -n "$values" ] && echo "$values" | awk -v f="$hz" '{ d = $1 - f; if (d < 0) d = -d; if (d > f / 100) bad = 1 } END { exit bad }'
}

highest_followed() {
  local best=-
  for decade in 1000 10000 100000 1000000; do
    for step in "${GRID[@]}"; do
      local hz
      hz=$(awk -v d="$decade" -v s="$step" 'BEGIN { printf "%d", d * s }')
      if ! follows "$hz" "$@"; then
        echo "$best"
        return
      fi
      best=$hz
    done
  done
  echo "$best"
}

header="| Meter |"
rule="|---|"
for name in "${COLUMN_NAMES[@]}"; do
  header+=" $name |"
  rule+="---|"
done
echo "$header Follows up to (Hz) |"
echo "$rule---|"
for row in "${ROWS[@]}"; do
  label=${row%%|*}
  read -r -a args <<< "${row#*|}"
  line="| $label |"
  for hz in "${COLUMNS_HZ[@]}"; do
    line+=" $(readings "$hz" "${args[@]}" | cell) |"
  done
  echo "$line $(highest_followed "${args[@]}") |"
done
