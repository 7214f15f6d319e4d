#!/usr/bin/env bash
# DUOTRACE's sampling rates on each timing profile: how many columns a second
# its timer handler draws against the rate asked, over one second of machine
# time after the first tick. A handler that takes longer than a tick period
# falls behind (ticks merge) and, far enough, leaves the main loop no time.
# Usage: perf/duotrace_rates.sh [LINELAB]   (default build/linelab)
set -euo pipefail
linelab=${1:-build/linelab}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf '%-8s %6s %10s %8s\n' profile rate "columns/s" "kept up"
for profile in 486 xt pentium; do
    for rate in 100 200 500 1000 2000 3000 4000 5000 6000 8000 10000 15000 20000; do
        "$linelab" sim --bare --profile "$profile" --keys 3s:ESC --until 3.1s --trace "$dir/t" DUOTRACE 1 "$rate" \
            >/dev/null 2>&1 || true
        awk -v rate="$rate" -v profile="$profile" '
            $2 == "R" && $3 == "3FE" { if (!first) first = $1; if ($1 <= first + 1e9) n++ }
            END { printf "%-8s %6d %10d %8s\n", profile, rate, n, (n >= rate * 0.995 ? "yes" : "no") }' "$dir/t"
    done
done
