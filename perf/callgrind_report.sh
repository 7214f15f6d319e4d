#!/usr/bin/env bash
# Host instructions per simulated second and per platform call, for every
# case of bench_sim_speed, with and without a VCD recording, by callgrind.
#
# Usage: perf/callgrind_report.sh [SECONDS [CASE...]]   (default 2 s of machine time)
#
# Each figure is the difference between a run of SECONDS and one of a tenth
# of it, so the launcher's start-up drops out, divided by the machine time
# between them as the runs' --state files give it: a program that looks at
# the key only at a gate's or a sweep's end runs on past the ESC. Instructions
# are counted in $LINELAB_BUILD/linelab (default build/) as it is (the polling calls inlined into the programs),
# platform calls in a build without link-time optimisation (build-calls/,
# made here when missing), where each is a real call that callgrind counts;
# both run the same machine, so they make the same calls.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${LINELAB_BUILD:-build}
seconds=${1:-2}
[ $# -gt 0 ] && shift
command -v valgrind >/dev/null || { echo "callgrind_report: valgrind is not installed" >&2; exit 1; }

cmake --build "$build" -j"$(nproc)" --target linelab bench_sim_speed >/dev/null
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -f build-calls/CMakeCache.txt ] || cmake -S . -B build-calls -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLINELAB_LTO=OFF >/dev/null
cmake --build build-calls -j"$(nproc)" --target linelab >/dev/null
work=$(mktemp -d /tmp/linelab-callgrind.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$build"/bench_sim_speed --files "$work"  # what the cases read, BITFEED's file

# One callgrind run of `linelab sim ARGS`; prints "INSTRUCTIONS PLATFORM_CALLS
# MACHINE_NANOSECONDS".
measure() {
    local binary out=$2 args=$3 machine_ns
    binary=$(realpath "$1")
    rm -f "$out" "$out.json"
    if ! (cd "$work" && eval "valgrind --tool=callgrind --compress-strings=no --compress-pos=no \
        --callgrind-out-file='$out' '$binary' 'sim' --state '$out.json' $args" \
        >/dev/null 2>"$out.err" </dev/null); then
        echo "callgrind_report: linelab sim $args failed: $(grep -v '^==' "$out.err" | head -1)" >&2
        echo "0 0 0"
        return
    fi
    machine_ns=$(sed -n 's/^ *"time_ns": *\([0-9]*\).*/\1/p' "$out.json")
    awk -v ns="${machine_ns:-0}" '/^summary:/ { total = $2 }
         /^cfn=/ { platform = $0 ~ /^cfn=platform::/; next }
         /^calls=/ { if (platform) calls += substr($1, 7); platform = 0 }
         END { printf "%d %d %d\n", total, calls, ns }' "$out"
}

short=$(awk -v s="$seconds" 'BEGIN { print s / 10 }')
echo "instructions counted in $build/linelab, ${build_type:-no} build type"
printf '%-16s %7s %15s %13s %11s\n' case record "instr/sim s" "calls/sim s" "instr/call"
for record in no yes; do
    extra=""
    [ "$record" = yes ] && extra="'--record' 'r.vcd'"
    paste -d '\n' <("$build"/bench_sim_speed --commands "$seconds" "$@") \
                  <("$build"/bench_sim_speed --commands "$short" "$@") |
    while read -r name _ long_args && read -r _ _ short_args; do
        long_args="$extra ${long_args#\'sim\' }"
        short_args="$extra ${short_args#\'sim\' }"
        read -r long_instr _ long_ns < <(measure "$build"/linelab "$work/li" "$long_args")
        read -r short_instr _ short_ns < <(measure "$build"/linelab "$work/si" "$short_args")
        read -r _ long_calls calls_long_ns < <(measure build-calls/linelab "$work/lc" "$long_args")
        read -r _ short_calls calls_short_ns < <(measure build-calls/linelab "$work/sc" "$short_args")
        awk -v n="$name" -v r="$record" -v li="$long_instr" -v si="$short_instr" \
            -v lc="$long_calls" -v sc="$short_calls" -v lt="$long_ns" -v st="$short_ns" \
            -v clt="$calls_long_ns" -v cst="$calls_short_ns" 'BEGIN {
                i = lt > st ? (li - si) / ((lt - st) / 1e9) : 0;
                c = clt > cst ? (lc - sc) / ((clt - cst) / 1e9) : 0;
                printf "%-16s %7s %15.0f %13.0f %11.1f\n", n, r, i, c, (c > 0 ? i / c : 0) }'
    done
done
