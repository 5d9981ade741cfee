# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the CI scripts that work in clean Debian roots made by
# mmdebstrap: the mirror and apt settings taken from this machine, a cache of
# the roots' tarballs, and a way to run a command inside a root. The script
# that sources it defines fail().

[ "$(id -u)" -eq 0 ] || fail "needs root, for mmdebstrap, chroot and the mounts"
command -v mmdebstrap >/dev/null || fail "mmdebstrap is not installed (apt-get install mmdebstrap)"
# A root's /proc and /dev are mounted in a private mount namespace, which
# needs / to be a mount point; a plain chroot's is not.
mountpoint -q / || fail "/ is not a mount point here (a plain chroot?), so no private mount
namespace can be made for a root. Bind-mount the chroot's directory onto itself
(mount --bind DIR DIR) before entering it, or run this gate outside it."

# shellcheck source=/dev/null
this_release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$this_release" ] || fail "/etc/os-release names no release"

# This machine's entries for its own release (bookworm, bookworm-updates,
# bookworm-security, ...), renamed to RELEASE.
entries_for() {
    apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Created-By: Packages' |
        awk -v from="$this_release" -v to="$1" '$2 == from || index($2, from "-") == 1 {
            sub("^" from, to, $2); print "deb " $0 }' | sort -u
}

# release_sources RELEASE: sets source_lines to those entries, one a line.
release_sources() {
    local entries
    entries=$(entries_for "$1")
    if [ -z "$entries" ]; then
        apt-get update -qq || true
        entries=$(entries_for "$1")
    fi
    [ -n "$entries" ] || fail "this machine's apt sources have no entry for $this_release to rename"
    mapfile -t source_lines <<<"$entries"
}

# The machine's own apt settings for its mirror, such as a frozen mirror's
# Acquire::Check-Valid-Until "false", hold for the roots' too.
mapfile -t apt_options < <(apt-config dump | grep -E '^Acquire::Check-Valid-Until ' | sed 's/;$//; s/^/--aptopt=/')

cache=${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/tavrilon
mkdir -p "$cache"

# say TEXT: word of a long step, shown at once under .ci/run.
say() {
    { echo "$*" >&3; } 2>/dev/null || echo "$*"
}

# root_tarball RELEASE MMDEBSTRAP_OPTION...: sets tarball to a cached
# tarball of a RELEASE root that mmdebstrap makes with those options and the
# release's source_lines, keyed by all of them and made again after three
# days.
root_tarball() {
    local release=$1 key
    shift
    release_sources "$release"
    key=$(printf '%s\n' "$release" "$@" "${source_lines[@]}" "${apt_options[@]}" | sha256sum | cut -c1-16)
    tarball=$cache/root-$release-$key.tar
    if [ -n "$(find "$tarball" -type f -mtime -3 2>/dev/null)" ]; then
        echo "reusing $tarball"
        return
    fi
    say "$(basename "$0"): making a $release root with mmdebstrap $*, from: ${source_lines[*]}"
    # Debian 13's mmdebstrap has Debian 12's apt write to a descriptor that
    # it names in a /bin/sh command (cat >&N), and dash reads no N above 9:
    # it runs with no descriptor above 2 open, so that N stays low.
    (
        cd /proc/$BASHPID/fd
        for fd in *; do
            [ "$fd" -le 2 ] || eval "exec $fd>&-"
        done
        cd /
        exec mmdebstrap --format=tar "${apt_options[@]}" "$@" "$release" "$tarball.new" "${source_lines[@]}"
    ) || fail "mmdebstrap cannot make a $release root from: ${source_lines[*]}"
    mv "$tarball.new" "$tarball"
}

# in_root ROOT COMMAND...: COMMAND as root in the chroot ROOT, with only a
# plain PATH, HOME and LANG and the NAME=VALUE words that begin COMMAND, in a
# private mount namespace, so that its /proc and /dev are mounted there
# alone and gone when it ends. Where archives names a directory, it is
# ROOT's /var/cache/apt/archives, so that packages are fetched once.
in_root() {
    unshare --mount --propagation private --fork -- sh -c '
        mount -t proc proc "$1/proc" && mount --rbind /dev "$1/dev" || exit 1
        [ -z "$2" ] || mount --bind "$2" "$1/var/cache/apt/archives" || exit 1
        root=$1
        shift 2
        exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"
    ' sh "$1" "${archives:-}" "${@:2}"
}
