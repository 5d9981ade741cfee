#!/bin/sh
# SPDX-License-Identifier: MIT
# Usage: check-modulefile.sh SOURCE_DIR UNPACKED_ARCHIVE
# README's modulefile, its root set to UNPACKED_ARCHIVE, loaded by
# Environment Modules' modulecmd with MANPATH unset: tavrilon is on PATH,
# man finds its page and the system's, and unloading takes both away.
set -eu
modules=$(mktemp -d)
trap 'rm -rf "$modules"' EXIT
mkdir "$modules/tavrilon"
sed -n '/^## On a cluster$/,/^## /{/^```tcl$/,/^```$/p}' "$1/README.md" | sed '1d;$d' |
    sed "s|^set root .*|set root $2|" >"$modules/tavrilon/1"
grep -q '^prepend-path PATH' "$modules/tavrilon/1" || { echo "README has no modulefile"; exit 1; }
unset MANPATH
export MODULEPATH="$modules"
eval "$(modulecmd sh load tavrilon)"
[ "$(command -v tavrilon)" = "$2/bin/tavrilon" ] || { echo "tavrilon on PATH: $(command -v tavrilon)"; exit 1; }
[ "$(man -w tavrilon)" = "$2/share/man/man1/tavrilon.1.gz" ] || { echo "man finds: $(man -w tavrilon)"; exit 1; }
man -w ls >/dev/null || { echo "with the module, man finds no page of ls (MANPATH=$MANPATH)"; exit 1; }
eval "$(modulecmd sh unload tavrilon)"
! command -v tavrilon >/dev/null && [ -z "${MANPATH:-}" ] || { echo "unloading leaves tavrilon or MANPATH"; exit 1; }
echo "summary: README's modulefile, under Environment Modules: PATH and MANPATH, the system's pages kept"
