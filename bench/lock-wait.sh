#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# How soon a waiting tavrilon gets the lock on energy_range.txt, beside a
# waiter blocked in flock(2), flock(1), under the same load.
#
# Usage: bench/lock-wait.sh [TAVRILON]
# With no argument it builds the release preset and measures its tavrilon.
# Three loads: a holder loop of flock(1), each hold 50 ms; a holder that
# lets go for 0.1 ms between holds of 50 ms; and 300 jobs under GNU parallel
# -j16, each a waiter followed by a hold of 20 ms, the waiters tavrilon and
# flock(1) in turn. For each it prints both waiters' waits (median, 99th
# percentile, longest, in seconds) and the CPU time that the tavrilon runs
# used, as a share of a core over their waits. Then the CPU share of one
# run that waits under a lock held for 1 s and for 5 s. Nothing is asserted.
set -euo pipefail

program=${1:+$(realpath -e "$1")}
cd "$(dirname "$0")/.."
runs=${RUNS:-40}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

cc -O2 -o "$work/holder" bench/holder.c
if [ -z "$program" ]; then
    cmake --preset release --fresh >/dev/null
    cmake --build --preset release >/dev/null
    program=$PWD/build/release/tavrilon
fi
export program
cd "$work"

# waited KIND TIMES: one waiter of KIND (tavrilon, flock), its real, user and
# system seconds added to TIMES.
waited() {
    local TIMEFORMAT='%R %U %S'
    if [ "$1" = tavrilon ]; then
        { time "$program" 1 0.5 >/dev/null 2>&1; } 2>>"$2"
    else
        { time flock energy_range.txt true; } 2>>"$2"
    fi
}
export -f waited

# summary NAME TIMES: the median, p99 and longest wait, and the CPU share.
summary() {
    sort -n "$2" | awk -v name="$1" '
        { real[NR] = $1; cpu += $2 + $3; total += $1 }
        END {
            p99 = int(NR * 0.99 + 0.999)
            printf "  %-9s %3d runs  median %7.3f  p99 %7.3f  longest %7.3f  CPU %5.2f%%\n",
                name, NR, real[int((NR + 1) / 2)], real[p99], real[NR], 100 * cpu / total
        }'
}

# each_in_turn: RUNS waiters of each kind, one after another, alternating.
each_in_turn() {
    rm -f tavrilon.times flock.times
    for ((i = 0; i < runs; i++)); do
        waited tavrilon tavrilon.times
        waited flock flock.times
    done
    summary tavrilon tavrilon.times
    summary flock flock.times
}

echo "holder loop: while :; do flock energy_range.txt sleep 0.05; done"
(while :; do flock energy_range.txt sleep 0.05; done) &
loop=$!
sleep 0.2
each_in_turn
kill "$loop"
wait "$loop" 2>/dev/null || true

echo "a holder that lets go for 0.1 ms between holds of 50 ms"
./holder 50000 100 &
holder=$!
sleep 0.2
each_in_turn
kill "$holder"
wait "$holder" 2>/dev/null || true

echo "300 jobs under parallel -j16, each a waiter, then flock energy_range.txt sleep 0.02"
rm -f tavrilon.times flock.times
seq 300 | parallel --will-cite -j16 \
    'if [ $(({} % 2)) -eq 0 ]; then waited tavrilon tavrilon.times; else waited flock flock.times; fi;
     flock energy_range.txt sleep 0.02'
summary tavrilon tavrilon.times
summary flock flock.times

echo "one run under a lock held throughout"
for hold in 1 5; do
    rm -f tavrilon.times
    flock energy_range.txt sleep "$hold" &
    sleep 0.05
    waited tavrilon tavrilon.times
    wait
    printf '  held %s s:' "$hold"
    summary "" tavrilon.times | sed 's/.*longest/ waited/'
done
