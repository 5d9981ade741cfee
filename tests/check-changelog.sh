#!/bin/sh
# SPDX-License-Identifier: MIT
# Usage: check-changelog.sh CMAKE SOURCE_DIR
# The Debian changelog is made from CHANGELOG.md's entry, item by item, and
# a line of the entry of another form is refused by name, not left out.
set -u
cmake=$1
top=$2
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
make() {
    "$cmake" -DCHANGELOG="$dir/$1" -DVERSION=1.0.0 -DDATE=2026-01-02 \
        -DMAINTAINER="A Maintainer <maintainer@invalid>" -DOUTPUT="$dir/changelog" \
        -P "$top/cmake/make-changelog.cmake" >"$dir/out" 2>&1
}
printf '%s\n' '# tavrilon changelog' '' 'What each release changed.' '' '## 1.0.0 (2026-01-02)' '' \
    '- An item,' '  continued.' '' '- Another.' >"$dir/good.md"
make good.md || { cat "$dir/out"; echo "a well-formed entry was refused"; exit 1; }
grep -qx '  \* An item,' "$dir/changelog" && grep -qx '    continued\.' "$dir/changelog" &&
    grep -qx '  \* Another\.' "$dir/changelog" || { cat "$dir/changelog"; echo "items left out"; exit 1; }
sed 's/^- Another\./* Another./' "$dir/good.md" >"$dir/bad.md"
if make bad.md; then
    cat "$dir/changelog"; echo "an item of another form was not refused"; exit 1
fi
grep -q 'neither an item.*: \* Another\.' "$dir/out" || { cat "$dir/out"; echo "the refusal does not name the line"; exit 1; }
echo "make-changelog.cmake takes every item and refuses a line of another form"
