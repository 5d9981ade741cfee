#!/bin/sh
# SPDX-License-Identifier: MIT
# Usage: check-messages.sh SOURCE_DIR PAGE
# Every message that the program can print stands in the manual page's
# DIAGNOSTICS, as the page reads once rendered, and in README's table of
# messages, spelled as the program spells it: the fixed lines whole, and
# each failure up to its reason. Every reason that the page quotes reads
# whole once rendered. Exits 77 when nothing here can render the page.
set -u
top=$1
page=$2
failed=0

backspace=$(printf '\b')
if command -v mandoc >/dev/null 2>&1; then
    rendered=$(mandoc -T ascii "$page")
elif command -v man >/dev/null 2>&1 && command -v groff >/dev/null 2>&1; then
    # man-db's filters, run as the user man, may wait for ever under
    # libfaketime (reprotest): a page not rendered in time is not checked.
    rendered=$(MANWIDTH=80 timeout 30 man -E ascii -l "$page" 2>/dev/null) ||
        { [ $? -ne 124 ] || { echo "man did not render the page within 30 s: not checked"; exit 77; }; }
    [ -n "$rendered" ] || { echo "man rendered the page as nothing"; exit 1; }
else
    echo "neither mandoc nor man with groff is installed"
    exit 77
fi
# Plain text, bold and underlining taken out.
rendered=$(printf '%s\n' "$rendered" | sed "s/.$backspace//g")

# The messages of the sources: "tavrilon..." lines, what complain() is
# given, which it prints as "tavrilon: WHAT: REASON", and the refusal of an
# argument, its name in the template, as "...: "TEXT"".
refusal=$(sed -n 's/.*"\(tavrilon: [^"]*%s[^"\\]*\)\\"".*/\1/p' "$top"/src/main.cpp)
messages=$( {
    sed -n 's/.*"\(tavrilon[^"%]*\)\\n".*/\1/p' "$top"/src/*.cpp
    sed -n 's/.*complain("\([^"]*\)".*/tavrilon: \1: REASON/p' "$top"/src/*.cpp
    sed -n 's/.*refuse_argument("\([^"]*\)".*/\1/p' "$top"/src/main.cpp | while IFS= read -r name; do
        # shellcheck disable=SC2059
        printf "$refusal\"TEXT\"\\n" "$name"
    done
} | sort -u)
[ -n "$refusal" ] || { echo "no refusal of an argument found in $top/src/main.cpp"; exit 1; }
[ -n "$messages" ] || { echo "no message found in $top/src"; exit 1; }

# The lines of the rendered DIAGNOSTICS.
manual=$(printf '%s\n' "$rendered" | sed -n '/^DIAGNOSTICS$/,/^[A-Z]/p' |
    sed 's/^ *//; s/ reason$/ REASON/; s/ "text"$/ "TEXT"/')
# README's table of messages: the first column of each row.
readme=$(sed -n 's/^| `\(tavrilon[^`]*\)` |.*/\1/p' "$top/README.md")

printf '%s\n' "$messages" | while IFS= read -r message; do
    printf '%s\n' "$manual" | grep -qxF -- "$message" ||
        { echo "not in the manual page's DIAGNOSTICS: $message"; exit 1; }
    printf '%s\n' "$readme" | grep -qxF -- "$message" ||
        { echo "not in README's table of messages: $message"; exit 1; }
done || failed=1
# The reasons that the page quotes, such as "No space left on device": in
# mdoc a first word may be taken for a macro and vanish.
text=$(printf '%s\n' "$rendered" | tr -s ' \n' '  ')
quoted=$(zcat -f "$page" | grep -o 'Dq [^.,;)]*' | sed 's/^Dq //; s/\\&//g; s/ *$//')
printf '%s\n' "$quoted" | while IFS= read -r phrase; do
    [ -n "$phrase" ] || continue
    printf '%s\n' "$text" | grep -qF "\"$phrase\"" ||
        { echo "the rendered manual page does not read \"$phrase\""; exit 1; }
done || failed=1
[ "$failed" -eq 0 ] && echo "$(printf '%s\n' "$messages" | wc -l) messages in the manual page and README"
