#!/bin/bash
# SPDX-License-Identifier: MIT
# Usage: check-install.sh SOURCE_DIR RELEASE_BUILD_DIR
# cmake --install as users and packagers run it: into a prefix under umask
# 077, every directory it makes 0755, the page, the changelog and the
# copyright as they should be; --strip with an absolute binary directory;
# and from a parent project that adds tavrilon, where no target of the same
# name clashes, the build type and the tests stay the parent's, and the
# documents go beside the parent's own. Each install holds the program, its
# page and its documents, and nothing else, and the program runs.
set -euo pipefail
top=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "check-install: $*" >&2
    exit 1
}
# holds DIR ROOT [FILE...]: the regular files under DIR, ROOT cut off.
holds() {
    local files expected
    files=$(cd "$1" && find . -type f | sed "s|^\./$2||" | sort)
    expected=$(printf '%s\n' bin/tavrilon share/doc/tavrilon/{README.md,CHANGELOG.md,copyright} \
        share/man/man1/tavrilon.1.gz "${@:3}" | sort)
    [ "$files" = "$expected" ] || fail "in $1, missing: $(comm -13 <(echo "$files") <(echo "$expected") |
        xargs); unexpected: $(comm -23 <(echo "$files") <(echo "$expected") | xargs)"
    (cd "$work" && "$1/${2}bin/tavrilon" 1 0.5 >/dev/null) || fail "$1/${2}bin/tavrilon does not run"
}

(umask 077 && cmake --install "$build" --prefix "$work/prefix" >/dev/null)
holds "$work/prefix" ""
[ -z "$(find "$work/prefix" -type d ! -perm 0755)" ] || fail "under umask 077, directories other than 0755"
sh "$top/tests/lint-manual.sh" "$work/prefix/share/man/man1/tavrilon.1.gz" || fail "the installed page has warnings"
cmp -s "$top/CHANGELOG.md" "$work/prefix/share/doc/tavrilon/CHANGELOG.md" || fail "the installed CHANGELOG.md is not the source's"
grep -qxF "Copyright: $(sed -n 's/^Copyright (c) //p' "$top/LICENSE")" "$work/prefix/share/doc/tavrilon/copyright" ||
    fail "the installed copyright file does not name LICENSE's holder"

cmake -S "$top" -B "$work/absolute" -G Ninja -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_BINDIR=/usr/bin >/dev/null
cmake --build "$work/absolute" >/dev/null
DESTDIR="$work/root" cmake --install "$work/absolute" --strip >/dev/null || fail "--install --strip fails"
holds "$work/root" usr/
! readelf -SW "$work/root/usr/bin/tavrilon" | grep -q ' \.symtab ' || fail "--strip left the symbols in"

mkdir "$work/parent"
echo "the parent's README" >"$work/parent/README.md"
printf '%s\n' 'cmake_minimum_required(VERSION 3.19)' 'project(parent LANGUAGES CXX)' 'include(GNUInstallDirs)' \
    'include(CTest)' 'add_custom_target(documentation)' 'add_custom_target(energy_range)' \
    "add_subdirectory(\"$top\" tavrilon)" 'install(FILES README.md DESTINATION "${CMAKE_INSTALL_DOCDIR}")' \
    >"$work/parent/CMakeLists.txt"
cmake -S "$work/parent" -B "$work/parent/build" -G Ninja >"$work/parent.log" 2>&1 ||
    { cat "$work/parent.log"; fail "a parent project cannot add tavrilon"; }
! grep -q '^CMAKE_BUILD_TYPE:STRING=.' "$work/parent/build/CMakeCache.txt" || fail "tavrilon set the parent's build type"
cmake --build "$work/parent/build" >/dev/null
ctest --test-dir "$work/parent/build" -N | grep -q '^Total Tests: 0$' || fail "tavrilon's tests are in the parent's ctest"
cmake --install "$work/parent/build" --prefix "$work/parent-prefix" >/dev/null
holds "$work/parent-prefix" "" share/doc/parent/README.md
grep -qx "the parent's README" "$work/parent-prefix/share/doc/parent/README.md" || fail "tavrilon's README took the parent's place"
echo "summary: installed under umask 077, with --strip into /usr/bin, and from a parent project"
