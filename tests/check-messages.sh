#!/bin/sh
# SPDX-License-Identifier: MIT
# Usage: check-messages.sh SOURCE_DIR
# Every message that the program can print stands in the manual page's
# DIAGNOSTICS and in README's table of messages, spelled as the program
# spells it: the fixed lines whole, and each failure up to its reason.
set -u
top=$1
failed=0

# The messages of the sources: "tavrilon..." lines, and what complain() is
# given, which it prints as "tavrilon: WHAT: REASON".
messages=$( {
    sed -n 's/.*"\(tavrilon[^"%]*\)\\n".*/\1/p' "$top"/src/*.cpp
    sed -n 's/.*complain("\([^"]*\)".*/tavrilon: \1: REASON/p' "$top"/src/*.cpp
} | sort -u)
[ -n "$messages" ] || { echo "no message found in $top/src"; exit 1; }

# The manual's DIAGNOSTICS items, their markup taken out.
manual=$(sed -n '/^\.Sh DIAGNOSTICS/,/^\.Sh /s/^\.It Sy //p' "$top/src/tavrilon.1.in" |
    sed 's/\\&//g; s/ Ar reason$/ REASON/')
# README's table of messages: the first column of each row.
readme=$(sed -n 's/^| `\(tavrilon[^`]*\)` |.*/\1/p' "$top/README.md")

printf '%s\n' "$messages" | while IFS= read -r message; do
    printf '%s\n' "$manual" | grep -qxF -- "$message" ||
        { echo "not in the manual page's DIAGNOSTICS: $message"; exit 1; }
    printf '%s\n' "$readme" | grep -qxF -- "$message" ||
        { echo "not in README's table of messages: $message"; exit 1; }
done || failed=1
[ "$failed" -eq 0 ] && echo "$(printf '%s\n' "$messages" | wc -l) messages in the manual page and README"
