#!/bin/sh
# SPDX-License-Identifier: MIT
# Usage: check-flush-refused.sh COMPILER CHECK CMAKE
# A program linked as the build links tavrilon, but with
# -funsafe-math-optimizations given with the compiler itself, where no flag
# that CMake is given shows it: the check run after the link refuses it, and
# removes it. Without that flag the same program passes.
set -u
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
echo 'int main() { return 0; }' >"$dir/main.cpp"
for flags in "" -funsafe-math-optimizations; do
    # shellcheck disable=SC2086
    $1 $flags "$dir/main.cpp" -o "$dir/tavrilon" "-Wl,-Map=$dir/tavrilon.map" || exit 1
    if "$3" "-DPROGRAM=$dir/tavrilon" -P "$2" >"$dir/out" 2>&1; then
        [ -z "$flags" ] || { echo "a program linked with $flags passed the check"; exit 1; }
    else
        [ -n "$flags" ] || { cat "$dir/out"; echo "a plain program was refused"; exit 1; }
        grep -q 'must not be linked with -ffast-math, -Ofast or' "$dir/out" || { cat "$dir/out"; exit 1; }
        [ ! -e "$dir/tavrilon" ] || { echo "the refused program was left to be taken as built"; exit 1; }
    fi
done
echo "a program that flushes subnormal numbers to zero is refused after the link"
