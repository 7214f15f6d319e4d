#!/usr/bin/env bash
# Remakes the README's pictures: every file a ```sh block of the README says
# it "makes F as docs/N" is made by running that section's commands, as the
# README test runs them (in a scratch folder holding a copy of examples/),
# and copied to docs/N. The README test then checks that they are current.
#
# Usage: scripts/plot-pictures.sh [--sweep] [LINELAB]   (default build/linelab)
#   --sweep first remakes examples/meters-sweep.csv: the four frequency
#   meters' readings of squares on DSR against their frequency, in the
#   layout of a sweep file (about a minute).
set -euo pipefail
cd "$(dirname "$0")/.."
sweep=false
if [ "${1:-}" = --sweep ]; then
  sweep=true
  shift
fi
LINELAB=$(realpath "${1:-build/linelab}")

# Simulated seconds for two readings of a meter at a frequency, as perf/freqmeter_table.sh counts them.
two_readings() {
  case $1 in
    PERIODHZ|TICKHZ) awk -v f="$2" 'BEGIN { printf "%.6f", 2 * 12 / f + 0.05 }' ;;
    GATEHZ) awk -v f="$2" 'BEGIN { printf "%.6f", 2 * (1 + 2 / f) + 0.05 }' ;;
    EVENTHZ) echo 2.1 ;;
  esac
}

# One row of the sweep: the grid values, then readings,first,median,min,max,unit,status.
sweep_row() {
  local program=$1 hz=$2 seconds status=0 out
  seconds=$(two_readings "$program" "$hz")
  out=$("$LINELAB" sim --no-realtime --bare --line "dsr=square:$hz" --keys "${seconds}s:ESC" \
    --until "$(awk -v s="$seconds" 'BEGIN { print s + 2 }')s" "$program" 1 D 2>/dev/null) || status=$?
  printf '%s\n' "$out" | tr '\b' '\n' | tr -d ' \r' | { grep -E '^-?[0-9]+$' || true; } | awk -v p="$program" -v f="$hz" -v s="$status" '
    { v[NR] = $1 + 0; if (NR == 1) first = $1 }
    END {
      n = NR
      if (n == 0) { printf "%s,%s,0,,,,,Hz,%s\n", p, f, s; exit }
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
      median = n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
      printf "%s,%s,%d,%s,%s,%s,%s,Hz,%s\n", p, f, n, first, median, v[1], v[n], s
    }'
}

if $sweep; then
  {
    echo "program,dsr,readings,first,median,min,max,unit,status"
    for program in PERIODHZ TICKHZ GATEHZ EVENTHZ; do
      for hz in 10 100 1000 10000 20000 50000 100000 200000 500000; do
        sweep_row "$program" "$hz"
      done
    done
  } > examples/meters-sweep.csv.new
  mv examples/meters-sweep.csv.new examples/meters-sweep.csv
  echo "plot-pictures: examples/meters-sweep.csv"
fi

# The README's sections with their commands (continued lines joined) and the pictures they make.
scratch=$(mktemp -d /tmp/linelab-pictures.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/bin"
ln -s "$LINELAB" "$scratch/bin/linelab"
awk -v out="$scratch" '
  /^##/ { section++; next }
  /^```sh/ { in_sh = 1; next }
  /^```/ { in_sh = 0; next }
  !in_sh { next }
  /^# expect:/ {
    if (match($0, /makes [^ ,]+ as docs\/[^ ,]+/)) {
      split(substr($0, RSTART, RLENGTH), w, " ")
      print w[2], w[4] >> (out "/pictures." section)
    }
    next
  }
  /^#/ { next }
  { line = line $0; if (sub(/\\$/, "", line)) next; print line >> (out "/commands." section); line = "" }
' README.md
for pictures in "$scratch"/pictures.*; do
  [ -e "$pictures" ] || continue
  section=${pictures##*.}
  folder="$scratch/run.$section"
  mkdir "$folder"
  cp -r examples/. "$folder"
  (cd "$folder" && PATH="$scratch/bin:$PATH" bash -e "$scratch/commands.$section" </dev/null >/dev/null 2>&1) || true
  while read -r made target; do
    cp "$folder/$made" "$target"
    echo "plot-pictures: $target"
  done < "$pictures"
done
