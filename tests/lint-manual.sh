#!/bin/sh
# SPDX-License-Identifier: MIT
# Usage: lint-manual.sh PAGE
# Renders the manual page with each checker that is installed and fails on
# any warning. Exits 77 when there is no checker at all.
set -u
page=$1
checked=no
failed=no

if command -v mandoc >/dev/null 2>&1; then
    checked=yes
    # mandoc exits 0 when nothing reaches the warning level.
    mandoc -T lint -W warning "$page" || failed=yes
fi
# man-db runs its filters as the user man, to whom libfaketime's shared
# memory is closed: under a faked clock (reprotest), mandoc checks alone.
case ${LD_PRELOAD:-} in
*faketime*) man_runs=no ;;
*) man_runs=yes ;;
esac
if [ "$man_runs" = yes ] && command -v man >/dev/null 2>&1 && command -v groff >/dev/null 2>&1; then
    checked=yes
    warnings=$(MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
        printf '%s\n' "$warnings"
        failed=yes
    fi
fi
[ "$checked" = yes ] || { echo "neither mandoc nor man with groff can render the page here"; exit 77; }
[ "$failed" = no ]
