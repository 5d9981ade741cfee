#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Start-up cost of tavrilon against a C floor program doing the same job.
#
# Usage: bench/startup.sh [TAVRILON...]
# With no arguments it builds the release and release-static presets and
# measures both. Prints the whole-process instruction count under callgrind
# (repeatable, whatever else the machine does), its ratio to the dynamically
# linked C floor, and the mean wall time of a run.
set -euo pipefail

# The programs named are resolved where they were named, before anything
# changes directory.
programs=()
for program in "$@"; do
    programs+=("$(realpath -e "$program")") || { echo "startup.sh: no such program: $program" >&2; exit 1; }
done
cd "$(dirname "$0")/.."

runs=${RUNS:-500}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cc -O2 -o "$work/floor" bench/floor.c

# Configured afresh, so that a build directory's cached flags or compiler
# are not measured by mistake.
if [ ${#programs[@]} -eq 0 ]; then
    for preset in release release-static; do
        cmake --preset "$preset" --fresh >/dev/null
        cmake --build --preset "$preset" >/dev/null
    done
    programs=("$PWD/build/release/tavrilon" "$PWD/build/release-static/tavrilon")
fi

# instructions PROGRAM: its whole-process count, or why there is none.
instructions() {
    local count
    (cd "$work" && valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" -5.1234 0.5 \
        >/dev/null 2>"$work/valgrind.log") || true
    count=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/valgrind.log")
    if [ -z "$count" ]; then
        cat "$work/valgrind.log" >&2
        echo "startup.sh: cannot measure $*" >&2
        exit 1
    fi
    echo "$count"
}

wall_us() {
    local start end
    start=$(date +%s%N)
    (cd "$work" && for ((i = 0; i < runs; i++)); do "$1" -5.1234 0.5 >/dev/null; done)
    end=$(date +%s%N)
    echo $(((end - start) / runs / 1000))
}

floor=$(instructions "$work/floor")
printf '%-40s %12s %8s %10s\n' program instructions ratio "wall (us)"
printf '%-40s %12d %8.3f %10d\n' "C floor (dynamic)" "$floor" 1 "$(wall_us "$work/floor")"
for program in "${programs[@]}"; do
    count=$(instructions "$program")
    ratio=$(awk -v a="$count" -v b="$floor" 'BEGIN { printf "%.3f", a / b }')
    printf '%-40s %12d %8s %10d\n' "$program" "$count" "$ratio" "$(wall_us "$program")"
done
