#!/bin/sh
# SPDX-License-Identifier: MIT
# Usage: check-version.sh SOURCE_DIR
# The version that a build names itself by, in the program's version line,
# the manual page and the source release, in a git repository made from
# SOURCE_DIR's files: the plain version at the commit that dated the release
# and clean; a snapshot's, RELEASE+gitYYYYMMDD.HASH with the commit's UTC
# date, with a change not committed and after a later commit, which the
# build follows without being configured again; the source release's own
# version where there is no git; and, run as root, a checkout that git
# refuses (another user's) stops the configure with git's reason.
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

# named BUILD VERSION: the program and its manual page name VERSION.
named() {
    strings "$1/tavrilon" | grep -x 'tavrilon [0-9.]*\(+git[0-9]\{8\}\.[0-9a-f]\{7\}\)\?' >"$work/line" ||
        fail "$1/tavrilon holds no version line"
    [ "$(cat "$work/line")" = "tavrilon $2" ] || fail "$1/tavrilon is $(cat "$work/line"), not tavrilon $2"
    grep -qx ".Os $2" "$1/tavrilon.1" || fail "$1/tavrilon.1 is not of tavrilon $2"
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

echo changed >>README.md
archived "$release+git$(TZ=UTC git log -1 --format=%cd --date=format-local:%Y%m%d).$(git log -1 --format=%h --abbrev=7)"
# Committed late on a day in UTC, built where it is the next day already.
day=$(date -u -d yesterday +%Y%m%d)
GIT_COMMITTER_DATE="${day}T23:30:00+0000" git commit -qam 'after the release'
snapshot=$release+git$day.$(git log -1 --format=%h --abbrev=7)
TZ=Pacific/Kiritimati cmake --build build >/dev/null
named build "$snapshot"
archived "$snapshot"

mkdir "$work/unpacked"
tar -xzf "$work/out/tavrilon-$snapshot.tar.gz" -C "$work/unpacked"
cmake -S "$work/unpacked/tavrilon-$snapshot" -B "$work/unpacked/build" -G Ninja >/dev/null &&
    cmake --build "$work/unpacked/build" >/dev/null
named "$work/unpacked/build" "$snapshot"

if [ "$(id -u)" -eq 0 ]; then
    chown -R nobody "$work/tree"
    ! cmake -S . -B "$work/refused" -G Ninja >"$work/refused.log" 2>&1 ||
        fail "configured another user's checkout: $(grep -i tavrilon "$work/refused.log")"
    grep -q 'dubious ownership' "$work/refused.log" || fail "no reason given: $(cat "$work/refused.log")"
fi
echo "summary: versions: $release, $snapshot (also from its source release); another user's checkout refused"
