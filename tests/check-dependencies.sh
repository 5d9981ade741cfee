#!/bin/sh
# SPDX-License-Identifier: MIT
# Usage: check-dependencies.sh TAVRILON dynamic|unoptimised|static|sanitized [GNU_TYPE]
# A dynamic tavrilon needs the C library alone, and nothing of the C++
# runtime or libm; a static one needs nothing; a sanitized one needs the
# sanitizers' runtimes besides the C library, and calls them. An
# unoptimised or sanitized one (-O0) may also take the C++ library's
# assertion handler, and nothing else, from it: GCC 15 and later check the
# library's assertions at -O0. GNU_TYPE names the target (arm-linux-gnueabi,
# say), whose ABI may need more of every program.
set -u
binary=$1
kind=$2
type=${3:-}

# The dynamic loader is part of the C library, loaded into every dynamic
# program; on aarch64 the stack protector's guard lives there, so the
# hardened binary names it.
needed=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | grep -v '^ld' | tr '\n' ' ')
case $kind in
unoptimised | sanitized)
    if printf '%s\n' $needed | grep -qx 'libstdc++.so.6'; then
        taken=$(readelf --dyn-syms -W "$binary" | awk '$7 == "UND" && $8 ~ /@(GLIBCXX|CXXABI)_/ { sub(/@.*/, "", $8); print $8 }' |
            sort -u | xargs)
        if [ "$taken" != _ZSt21__glibcxx_assert_failPKciS0_S0_ ]; then
            echo "$binary takes from the C++ library: ${taken:-nothing}; expected: its assertion handler alone" >&2
            exit 1
        fi
        needed=$(printf '%s\n' $needed | grep -vx 'libstdc++.so.6' | tr '\n' ' ')
    fi
    ;;
esac
case $kind in
dynamic | unoptimised) expected='libc.so.6 ' ;;
sanitized)
    needed=$(printf '%s\n' $needed | grep -Ev '^lib(a|ub)san\.so' | tr '\n' ' ')
    expected='libc.so.6 '
    ;;
static) expected='' ;;
*) echo "unknown kind: $kind" >&2; exit 2 ;;
esac
# Soft-float ABIs take the floating-point arithmetic from libgcc_s, for C
# programs too (armel's __aeabi_fadd and the like).
case $kind:$type in
dynamic:arm-linux-gnueabi) expected="libgcc_s.so.1 $expected" ;;
esac
# README says that a dynamic one needs glibc 2.34 or later.
if [ "$kind" = dynamic ]; then
    newest=$(readelf --dyn-syms -W "$binary" | grep -o '@GLIBC_[0-9.]*' | cut -c8- | sort -V | tail -n 1)
    [ "$(printf '%s\n' "$newest" 2.34 | sort -V | tail -n 1)" = 2.34 ] ||
        { echo "$binary needs glibc $newest; README says 2.34" >&2; exit 1; }
fi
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
# A sanitized one is compiled so, not only linked with the runtimes: its
# code calls their handlers.
if [ "$kind" = sanitized ]; then
    for handler in __asan_report_ __ubsan_handle_; do
        readelf -sW "$binary" | grep -q " $handler" ||
            { echo "error: $binary calls no $handler handler: it is not compiled with that sanitizer" >&2; exit 1; }
    done
fi
echo "$binary needs: ${needed:-nothing}"
