#!/bin/sh
# SPDX-License-Identifier: MIT
# Usage: check-dependencies.sh TAVRILON dynamic|static
# A dynamic tavrilon needs the C library alone; a static one needs nothing.
set -u
binary=$1
kind=$2

# The dynamic loader is part of the C library, loaded into every dynamic
# program; on aarch64 the stack protector's guard lives there, so the
# hardened binary names it.
needed=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | grep -v '^ld-linux' | tr '\n' ' ')
case $kind in
dynamic) expected='libc.so.6 ' ;;
static) expected='' ;;
*) echo "unknown kind: $kind" >&2; exit 2 ;;
esac
if [ "$needed" != "$expected" ]; then
    echo "$binary needs: ${needed:-nothing}; expected: ${expected:-nothing}" >&2
    exit 1
fi
# ldd calls a static-pie binary "statically linked", a static one "not a
# dynamic executable".
if [ "$kind" = static ] && ! ldd "$binary" 2>&1 | grep -Eq 'not a dynamic executable|statically linked'; then
    echo "$binary is not static:" >&2
    ldd "$binary" >&2
    exit 1
fi
echo "$binary needs: ${needed:-nothing}"
