#!/bin/sh
# SPDX-License-Identifier: MIT
# Usage: check-version.sh SOURCE_DIR
# The version that a build names itself by, in the program's version line,
# the manual page and the source release, in a git repository made from
# SOURCE_DIR's files: the plain version at the commit that dated the release
# and clean; RELEASE+gitN.HASH after N first-parent commits, in commit
# order under dpkg whatever the commits' dates, which the build follows
# without being configured again; ".dirty" added with a change not
# committed, which the source release refuses; "0~shallow" for N in a
# shallow clone, after the release and before every counted N; the source
# release's VERSION where the tree holds it, inside another git repository
# and without git; and, run as root, a checkout that git refuses (another
# user's) stops the configure.
set -eu
top=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work" GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@invalid \
    GIT_COMMITTER_NAME=t GIT_COMMITTER_EMAIL=t@invalid
release=$(sed -n 's/^    VERSION \([0-9.]*\)$/\1/p' "$top/CMakeLists.txt")
fail() {
    echo "check-version: $*" >&2
    exit 1
}

# page_date VERSION: the manual page's date for VERSION, the release's
# date, or else the snapshot commit's, in UTC.
page_date() {
    case $1 in
    *+git*)
        commit=${1#*+git*.}
        when=$(TZ=UTC git -C "$work/tree" log -1 --format=%cd --date=format-local:'%Y-%m-%d %H:%M' "${commit%%.*}")
        ;;
    *) when=$(sed -n 's/^set(TAVRILON_DATE "\(.*\) UTC")$/\1/p' "$top/CMakeLists.txt") ;;
    esac
    LC_ALL=C date -u -d "$when" '+%B %-d, %Y'
}
# footer VERSION: what the manual page's footer shows of VERSION, which
# must fit beside the date: the name, and the version up to a snapshot's
# hash.
footer() {
    echo "tavrilon $1" | sed 's/^\([^+]*+git[^.]*\)\..*$/\1/'
}
# named BUILD VERSION: the program and its manual page name VERSION, and
# the page has its date.
named() {
    strings "$1/tavrilon" |
        grep -x 'tavrilon [0-9.]*\(+git\([0-9]*\|0~shallow\)\.[0-9a-f]\{7\}\(\.dirty\)\{0,1\}\)\{0,1\}' >"$work/line" ||
        fail "$1/tavrilon holds no version line"
    [ "$(cat "$work/line")" = "tavrilon $2" ] || fail "$1/tavrilon is $(cat "$work/line"), not tavrilon $2"
    grep -qx ".Os $(footer "$2")" "$1/tavrilon.1" || fail "$1/tavrilon.1 is not of tavrilon $2"
    # man -l shows the footer whole, then the date, where a longer one
    # garbles; groff 1.23 repeats it at the right, later groff the title.
    if command -v man >/dev/null 2>&1; then
        MANWIDTH=80 man -l "$1/tavrilon.1" 2>/dev/null | tail -n 1 >"$work/footer"
        grep -q "^$(footer "$2")  *$(page_date "$2" | cut -d' ' -f1)" "$work/footer" ||
            fail "$1/tavrilon.1's footer reads: $(cat "$work/footer")"
    fi
    grep -qx ".Dd $(page_date "$2")" "$1/tavrilon.1" ||
        fail "$1/tavrilon.1 is dated $(sed -n 's/^\.Dd //p' "$1/tavrilon.1"), not $(page_date "$2")"
}
# archived VERSION: the source release of the tree is tavrilon-VERSION.tar.gz.
archived() {
    rm -rf "$work/out"
    cmake -DOUTPUT_DIR="$work/out" -P "$work/tree/cmake/source-archive.cmake" >/dev/null
    [ -e "$work/out/tavrilon-$1.tar.gz" ] || fail "the source release is not tavrilon-$1: $(ls "$work/out")"
}

mkdir "$work/tree"
(cd "$top" && git ls-files -z --cached --others --exclude-standard | xargs -0 tar -cf -) | tar -xf - -C "$work/tree"
cd "$work/tree"
# The release, as cmake/release.cmake leaves it: its entry the newest.
sed -i '/^## Unreleased$/,/^## /{/^## [0-9]/!d}' CHANGELOG.md
git init -q && git add -A && git commit -qm release
cmake -S . -B build -G Ninja >/dev/null && cmake --build build >/dev/null
named build "$release"
archived "$release"

hash() { git -C "${1:-.}" log -1 --format=%h --abbrev=7; }
# A change not committed: named so, in the build directory made before it
# and in a new one; the source release, which would leave it out, refused.
echo changed >>README.md
echo '// changed' >>src/energy_range.cpp
dirty=$release+git0.$(hash).dirty
cmake --build build >"$work/rebuild.log"
! grep -q 'Re-running CMake' "$work/rebuild.log" || fail "an edit made the build configure itself again"
named build "$dirty"
cmake -S . -B "$work/fresh" -G Ninja >/dev/null && cmake --build "$work/fresh" >/dev/null
named "$work/fresh" "$dirty"
! cmake -DOUTPUT_DIR="$work/out" -P cmake/source-archive.cmake >"$work/refused.log" 2>&1 &&
    grep -q 'not committed' "$work/refused.log" || fail "the source release of a changed tree was made"
git checkout -q README.md src/energy_range.cpp

# Committed late on a day in UTC, built where it is the next day already;
# then a second commit of that day, its time earlier: the two sort in
# commit order.
day=$(date -u -d yesterday +%Y%m%d)
GIT_COMMITTER_DATE="${day}T23:30:00+0000" git commit -q --allow-empty -m 'after the release'
first=$release+git1.$(hash)
GIT_COMMITTER_DATE="${day}T08:00:00+0000" git commit -q --allow-empty -m 'the next'
snapshot=$release+git2.$(hash)
TZ=Pacific/Kiritimati cmake --build build >/dev/null
named build "$snapshot"
archived "$snapshot"
# in_order VERSION...: each sorts before the next under dpkg.
in_order() {
    while [ $# -gt 1 ]; do
        dpkg --compare-versions "$1" lt "$2" || fail "$1 does not sort before $2"
        shift
    done
}
in_order "$release" "$first" "$snapshot" "$release+git10.$(hash)" "$release.1"
in_order "$snapshot" "$snapshot.dirty"

# The source release, built as it is; then as a packaging repository holds
# it, in a git repository of its own with a change to a tracked file, and
# without git, which must not be asked.
mkdir "$work/unpacked"
tar -xzf "$work/out/tavrilon-$snapshot.tar.gz" -C "$work/unpacked"
cmake -S "$work/unpacked/tavrilon-$snapshot" -B "$work/unpacked/build" -G Ninja >/dev/null &&
    cmake --build "$work/unpacked/build" >/dev/null
named "$work/unpacked/build" "$snapshot"
(cd "$work/unpacked/tavrilon-$snapshot" && git init -q && git add -A && git commit -qm packaging &&
    echo patched >>README.md)
for git in "" -DTAVRILON_GIT=/nonexistent/git; do
    rm -rf "$work/packaged"
    cmake -S "$work/unpacked/tavrilon-$snapshot" -B "$work/packaged" -G Ninja $git >/dev/null &&
        cmake --build "$work/packaged" >/dev/null
    named "$work/packaged" "$snapshot"
done

# A shallow clone cannot count its commits, and says so: never the release.
git clone -q --depth 1 "file://$work/tree" "$work/shallow"
cmake -S "$work/shallow" -B "$work/shallow/build" -G Ninja >/dev/null && cmake --build "$work/shallow/build" >/dev/null
shallow=$release+git0~shallow.$(hash "$work/shallow")
named "$work/shallow/build" "$shallow"
in_order "$release" "$shallow" "$release+git1.0000000" "$release+git10.0000000"

if [ "$(id -u)" -eq 0 ]; then
    chown -R nobody "$work/tree"
    ! cmake -S . -B "$work/refused" -G Ninja >"$work/refused.log" 2>&1 ||
        fail "configured another user's checkout: $(grep -i tavrilon "$work/refused.log")"
    grep -q 'dubious ownership' "$work/refused.log" || fail "no reason given: $(cat "$work/refused.log")"
fi
echo "summary: versions: $release, $dirty, $first before $snapshot (also from its source release, and as a" \
    "packaging repository holds it, without git too); a shallow clone's; another user's checkout refused"
