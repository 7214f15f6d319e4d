#!/usr/bin/env bash
# DUOTRACE's sampling rates on each timing profile: how many columns a second
# its timer handler draws against the rate asked, over one second of machine
# time after the first tick, and whether ESC at 3 s still ends it. A handler
# that takes longer than a tick period falls behind (ticks merge) and, far
# enough, leaves the main loop no time: the key never reaches it.
# Usage: perf/duotrace_rates.sh [LINELAB]   (default build/linelab)
set -euo pipefail
linelab=${1:-build/linelab}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf '%-8s %6s %10s %8s %8s\n' profile rate "columns/s" "kept up" "ESC ends"
for profile in 486 xt pentium; do
    for rate in 100 200 250 500 1000 2000 3000 4000 5000 6000 8000 10000 11000 15000 20000; do
        status=0
        "$linelab" sim --bare --profile "$profile" --keys 3s:ESC --until 3.1s --trace "$dir/t" DUOTRACE 1 "$rate" \
            >/dev/null 2>&1 || status=$?
        awk -v rate="$rate" -v profile="$profile" -v status="$status" '
            $2 == "R" && $3 == "3FE" { if (!first) first = $1; if ($1 <= first + 1e9) n++ }
            END { printf "%-8s %6d %10d %8s %8s\n", profile, rate, n, (n >= rate * 0.995 ? "yes" : "no"),
                         (status == 0 ? "yes" : "no") }' "$dir/t"
    done
done
