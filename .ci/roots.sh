# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the CI scripts that work in clean Debian roots made by
# mmdebstrap, which define fail(): the roots' tarballs, made with this
# machine's mirror and apt settings and cached, and in_root.
[ "$(id -u)" -eq 0 ] || fail "needs root, for mmdebstrap, chroot and the mounts"
command -v mmdebstrap >/dev/null || fail "mmdebstrap is not installed (apt-get install mmdebstrap)"
# A root's /proc and /dev are mounted in a private mount namespace, which
# needs / to be a mount point; a plain chroot's is not.
mountpoint -q / || fail "/ is not a mount point here (a plain chroot?): bind-mount the chroot's directory onto
itself (mount --bind DIR DIR) before entering it, or run this gate outside it"
# shellcheck source=/dev/null
this_release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$this_release" ] || fail "/etc/os-release names no release"
# The machine's own apt settings for its mirror, such as a frozen mirror's
# Acquire::Check-Valid-Until "false", hold for the roots' too.
mapfile -t apt_options < <(apt-config dump | grep -E '^Acquire::Check-Valid-Until ' | sed 's/;$//; s/^/--aptopt=/')
cache=${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/tavrilon
mkdir -p "$cache"

# say TEXT: word of a long step, shown at once under .ci/run.
say() {
    { echo "$*" >&3; } 2>/dev/null || echo "$*"
}

# root_tarball RELEASE MMDEBSTRAP_OPTION...: tarball, a RELEASE root made
# with those options from this machine's entries for its own release
# (bookworm, bookworm-updates, ...) renamed; cached for three days.
root_tarball() {
    local release=$1 key sources
    shift
    entries() {
        apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Created-By: Packages' |
            awk -v from="$this_release" -v to="$release" '$2 == from || index($2, from "-") == 1 {
                sub("^" from, to, $2); print "deb " $0 }' | sort -u
    }
    sources=$(entries)
    [ -n "$sources" ] || { apt-get update -qq || true; sources=$(entries); }
    [ -n "$sources" ] || fail "this machine's apt sources have no entry for $this_release to rename"
    mapfile -t sources <<<"$sources"
    key=$(printf '%s\n' "$release" "$@" "${sources[@]}" "${apt_options[@]}" | sha256sum | cut -c1-16)
    tarball=$cache/root-$release-$key.tar
    [ -z "$(find "$tarball" -type f -mtime -3 2>/dev/null)" ] || return 0
    say "$(basename "$0"): making a $release root with mmdebstrap $*, from: ${sources[*]}"
    # Debian 13's mmdebstrap has Debian 12's apt write to a descriptor that
    # it names in a /bin/sh command (cat >&N), and dash reads no N above 9:
    # it runs with no descriptor above 2 open, so that N stays low.
    (
        for fd in /proc/$BASHPID/fd/*; do
            fd=${fd##*/}
            [ "$fd" -le 2 ] || eval "exec $fd>&-"
        done
        exec mmdebstrap --format=tar "${apt_options[@]}" "$@" "$release" "$tarball.new" "${sources[@]}"
    ) || fail "mmdebstrap cannot make a $release root from: ${sources[*]}"
    mv "$tarball.new" "$tarball"
}

# in_root ROOT COMMAND...: COMMAND in the chroot ROOT, with a plain PATH,
# HOME and LANG and the NAME=VALUE words that begin it, in a private mount
# namespace with its own /proc and /dev; $archives, if set, as its apt cache.
in_root() {
    unshare --mount --propagation private --fork -- sh -c '
        mount -t proc proc "$1/proc" && mount --rbind /dev "$1/dev" || exit 1
        [ -z "$2" ] || mount --bind "$2" "$1/var/cache/apt/archives" || exit 1
        root=$1
        shift 2
        exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"
    ' sh "$1" "${archives:-}" "${@:2}"
}
