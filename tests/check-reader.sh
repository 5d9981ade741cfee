#!/bin/sh
# SPDX-License-Identifier: MIT
# Usage: check-reader.sh SOURCE_DIR
# The reader under a shared lock, run as README gives it and as the manual
# page gives it: it prints the file's lines, waits while a run holds the
# lock, and creates no file where there is none.
set -u
top=$1
reader=$(sed -n 's/^\({ flock -s 3 .*\)$/\1/p' "$top/README.md")
manual=$(sed -n 's/^\.Dl \({ flock -s 3 .*\)$/\1/p' "$top/src/tavrilon.1.in")
[ -n "$reader" ] || { echo "README gives no reader under a shared lock"; exit 1; }
[ "$reader" = "$manual" ] || { echo "the manual page's reader is not README's: $manual"; exit 1; }
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1

if sh -c "$reader" 2>/dev/null; then
    echo "the reader succeeded with no energy_range.txt"; exit 1
fi
[ ! -e energy_range.txt ] || { echo "the reader created energy_range.txt"; exit 1; }

printf -- '-5.623400\n-4.623400\n' > energy_range.txt
# A run holds the lock for a while, then writes other lines: the reader
# sees them once the lock is free.
flock energy_range.txt sh -c ': > locked; sleep 0.5; printf "1.000000\n2.000000\n" > energy_range.txt' &
while [ ! -e locked ]; do sleep 0.01; done
got=$(sh -c "$reader")
wait
[ "$got" = "$(printf '1.000000\n2.000000')" ] || { echo "the reader read: $got"; exit 1; }
echo "the reader of README and the manual page: $reader"
