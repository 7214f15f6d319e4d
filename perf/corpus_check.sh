#!/usr/bin/env bash
# The corpus check: a fixed set of runs - every instrument, the three
# profiles, with and without recorders, with faults and break keys - made by
# two builds of linelab, every output compared byte for byte (standard
# output and error, the exit status, and every file a run writes).
#
# Usage: perf/corpus_check.sh [REV [NEW_LINELAB]]
#   REV (default HEAD~1) is built in a worktree of its own under /tmp, unless
#   OLD_LINELAB names a build of it already made;
#   NEW_LINELAB (default build/linelab) is the build under test.
# Every run is cut at 6 s of machine time (a run that would go on for ever).
# Prints one line per scenario that differs and a closing count; exits 1
# when anything differs.
set -euo pipefail
cd "$(dirname "$0")/.."
rev=${1:-HEAD~1}
new=$(realpath "${2:-build/linelab}")
work=$(mktemp -d /tmp/linelab-corpus.XXXXXX)
trap 'git worktree remove --force "$work/old" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

if [ -n "${OLD_LINELAB:-}" ]; then
    old=$(realpath "$OLD_LINELAB")
else
    git worktree add --detach "$work/old" "$rev" >/dev/null 2>&1
    cmake -S "$work/old" -B "$work/old/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$work/old/build" -j"$(nproc)" --target linelab >/dev/null
    old="$work/old/build/linelab"
fi

rec="--record r.vcd --trace r.trace --state r.json --text-screen r.txt"
# Recorders that do not watch every access, so the quick paths stay on.
quiet_rec="--record r.vcd --state r.json --text-screen r.txt"
scenarios=()
add() { scenarios+=("$*"); }
for profile in 486 xt pentium; do
    p="--profile $profile"
    add "$p --keys 1s:ESC BEEPLINE 1 D"
    add "$p $rec --speaker r.wav --keys 0.5s:ESC BEEPLINE 2 C"
    add "$p $rec --keys 0.6s:ESC WAVETICK 1 R 1200"
    add "$p --keys 0.6s:ESC WAVETICK 2 D 20000"
    add "$p $rec --keys 0.6s:ESC WAVEBUSY 1 D 1000"
    add "$p $rec --keys 0.3s:ESC WAVEMAX 1 R"
    add "$p --keys 0.3s:ESC WAVEMAX 1 D 100"
    add "$p $rec --keys 0.5s:x WAVEUART 1 57600"
    add "$p --keys 0.5s:x WAVEUART 2 1200"
    add "$p $rec --keys 0.5s:ESC TEXTLOOP 1 115200 ala_ma_kota"
    add "$p --keys 0.5s:ESC TEXTLOOP 1 300 Zz"
    add "$p $rec --keys 1.5s:ESC PERIODHZ 1 D"
    add "$p --keys 1.5s:ESC PERIODHZ 1 C 1000"
    add "$p $rec --keys 2s:ESC TICKHZ 1 D"
    add "$p $rec --keys 2s:ESC GATEHZ 1 D"
    add "$p $rec --keys 2.5s:x EVENTHZ 1 D"
    add "$p --line dsr=square:100000 --keys 2.5s:x EVENTHZ 1 D"
    add "$p $rec --keys 1s:ESC 1.2s:ENTER BITGRAB 1 D 5000"
    add "$p --keys \"0.5s:ESC 0.7s:'g.bin' 0.9s:ENTER\" BITGRAB 1 C"
    add "$p $rec --keys 2s:x THERMO 1"
    add "$p $rec --keys 2s:x VOLTPOLL 2"
    add "$p $rec --keys 1s:x VOLTIRQ 1"
    add "$p --keys 0.5s:x VOLTIRQ 1 6400"
    add "$p $rec --screen r.png --keys \"0.5s:+ 1s:ENTER 2s:ESC\" ADCTRACE 1 30"
    add "$p $rec --screen r.png --keys \"0.3s:SPACE 0.5s:SPACE 1s:ESC\" DUOTRACE 1"
    add "$p --keys 0.5s:^C WAVETICK 1 R 500"
    add "$p --keys 0.5s:^BREAK BITGRAB 1 D"
    add "$p --fault console:5=29 --keys 1s:ESC PERIODHZ 1 D"
    add "$p --keys 9s:ESC TICKHZ 1 C"
    add "$p $quiet_rec --speaker r.wav --keys 0.5s:ESC BEEPLINE 1 D"
    add "$p $quiet_rec --keys 0.5s:x WAVEUART 1 57600"
    add "$p $quiet_rec --keys 0.5s:ESC TEXTLOOP 2 115200 ala_ma_kota"
    add "$p $quiet_rec --line cts=square:3000 --keys 1.5s:ESC PERIODHZ 1 C 7"
    add "$p $quiet_rec --keys 2s:ESC GATEHZ 1 D"
    add "$p $quiet_rec --keys 1s:x EVENTHZ 1 D"
    add "$p $quiet_rec --screen r.png --keys \"0.3s:SPACE 0.5s:SPACE 1s:ESC\" DUOTRACE 1"
done
for args in "" "1" "3 x" "1 D 7" "2 R 0"; do
    for prog in BEEPLINE BITGRAB BITFEED WAVETICK WAVEBUSY WAVEMAX WAVEUART TEXTLOOP PERIODHZ TICKHZ GATEHZ \
                EVENTHZ THERMO VOLTPOLL VOLTIRQ ADCTRACE DUOTRACE; do
        add "--keys 0.2s:ESC $prog $args"
    done
done
add "--bare --line dsr=bits:feed.bin:1000 $rec --keys 1s:ESC BITGRAB 1 D 1000"
add "$rec --speaker r.wav BITFEED 1 R feed.bin 2000"
add "--fault read=30 BITFEED 1 D feed.bin"
add "--fault disk-full=10 --keys \"0.3s:ESC 0.4s:'x.bin' 0.5s:ENTER\" BITGRAB 1 D"
add "--fault write=101 --keys \"0.3s:ESC 0.4s:'x.bin' 0.5s:ENTER\" BITGRAB 1 D"

# One run in a fresh folder with the bit-stream file every run may use.
run_one() {
    local binary=$1 folder=$2 args=$3
    mkdir -p "$folder"
    printf '\x81\x7f\x55\x00\xff\xf0\x0f\xaa' >"$folder/feed.bin"
    local status=0
    (cd "$folder" && eval "'$binary' sim --no-realtime --until 6s $args" >stdout.bin 2>stderr.bin </dev/null) || status=$?
    echo "$status" >"$folder/status"
}

differ=0
for i in "${!scenarios[@]}"; do
    args=${scenarios[$i]}
    run_one "$old" "$work/old-$i" "$args"
    run_one "$new" "$work/new-$i" "$args"
    if ! diff -r -q "$work/old-$i" "$work/new-$i" >/dev/null; then
        differ=$((differ + 1))
        echo "differs: $args ($(diff -r -q "$work/old-$i" "$work/new-$i" | sed "s|$work/||g" | tr '\n' ' '))"
    fi
    rm -rf "$work/old-$i" "$work/new-$i"
done
echo "corpus: ${#scenarios[@]} scenarios, $((${#scenarios[@]} - differ)) identical, $differ differ (against $rev)"
[ "$differ" -eq 0 ]
