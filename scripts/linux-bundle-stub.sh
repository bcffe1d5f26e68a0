#!/bin/sh
# Setup for Linux (x86-64) as one file: this shell script, followed by a
# gzip-compressed tar of the installer, its libraries and its Qt plug-ins
# (made by scripts/build-linux-bundle.sh from scripts/linux-bundle-stub.sh).
#
# It unpacks them into a new folder that only this user may enter (mktemp -d,
# mode 0700), below the first of TMPDIR, /tmp, /var/tmp, XDG_RUNTIME_DIR and
# HOME that no other user can change (every folder up to / belongs to root or
# to this user, and none is writable by others unless sticky) and from which
# programs may run, then replaces itself with the installer (exec): its
# arguments, standard streams, signals and exit code are the installer's. A
# small watcher removes the folder when the installer has ended. Root, which
# the installer asks to unpack packages with its own program, runs the program
# in that folder, which no other user can change.
#
# The installer finds its brand from this file: its path (setup_win_<stem>) or
# a marker file (<stem>.cfg) beside it, which it is told through the
# environment variable SETUP_LAUNCHER_PATH (startup/Startup.h).
set -u
set -f
offset=@OFFSET@
size=@SIZE@

fail() {
    echo "${0##*/}: $*" >&2
    exit 2
}

case $0 in
/*) self=$0 ;;
*) self=$(pwd -P)/$0 ;;
esac
# As the installer sees its own path: with every link resolved.
real=$(readlink -f "$self" 2>/dev/null) && [ -n "$real" ] && self=$real
if [ ! -f "$self" ] || [ ! -r "$self" ]; then
    fail "cannot read $self"
fi
total=$(wc -c <"$self" | tr -d ' ')
[ "$total" -eq $((offset + size)) ] ||
    fail "$self is incomplete or damaged: $total bytes instead of $((offset + size)); download it again"

me=$(id -u)
# only_ours DIR: no user but root and this one can change DIR or a folder
# above it (the installer's own rule for the program root runs).
only_ours() {
    d=$1
    while :; do
        # shellcheck disable=SC2046 # mode, links, owner: split on purpose
        set -- $(LC_ALL=C ls -ldn "$d" 2>/dev/null)
        [ $# -ge 3 ] || return 1
        case $1 in
        d*) ;;
        *) return 1 ;;
        esac
        [ "$3" = 0 ] || [ "$3" = "$me" ] || return 1
        case $1 in
        ????????w[-x]*) return 1 ;;
        esac
        [ "$d" != / ] || return 0
        d=$(dirname "$d")
    done
}

# Private while unpacking; the installer gets the user's own umask back.
user_umask=$(umask)
umask 077
dir=
# Interrupted while unpacking: nothing is left behind.
trap 'rm -rf "$dir"; exit 130' INT
trap 'rm -rf "$dir"; exit 143' TERM
trap 'rm -rf "$dir"; exit 129' HUP
for base in "${TMPDIR:-}" /tmp /var/tmp "${XDG_RUNTIME_DIR:-}" "${HOME:-}"; do
    [ -n "$base" ] || continue
    base=$(cd "$base" 2>/dev/null && pwd -P) || continue
    only_ours "$base" || continue
    dir=$(mktemp -d "${base%/}/setup-bundle.XXXXXX" 2>/dev/null) || {
        dir=
        continue
    }
    # A folder mounted noexec cannot run the installer.
    if printf '#!/bin/sh\nexit 0\n' >"$dir/probe" && chmod 700 "$dir/probe" && "$dir/probe" 2>/dev/null; then
        rm -f "$dir/probe"
        break
    fi
    rm -rf "$dir"
    dir=
done
[ -n "$dir" ] || fail "no private temporary folder to unpack into (set TMPDIR to a folder of your own)"

# Both statuses, the decompressor's and tar's: a damaged file fails either.
statuses=$({ {
    tail -c +$((offset + 1)) "$self" | gzip -dc
    echo $? >&3
} | (cd "$dir" && tar -xf -)
    echo $? >&3; } 3>&1)
case $statuses in
*[1-9]* | '')
    rm -rf "$dir"
    fail "cannot unpack the installer into $dir (damaged file, or no space left)"
    ;;
esac
[ -x "$dir/Setup" ] || {
    rm -rf "$dir"
    fail "no installer in $self"
}

# The watcher: removes the folder once the installer (this process after the
# exec) has ended.
pid=$$
(
    trap '' HUP INT TERM QUIT
    cd / || exit 0
    while kill -0 "$pid" 2>/dev/null; do
        sleep 1
    done
    rm -rf "$dir"
) </dev/null >/dev/null 2>&1 &

SETUP_LAUNCHER_PATH=$self
export SETUP_LAUNCHER_PATH
umask "$user_umask"
trap - INT TERM HUP
exec "$dir/Setup" "$@"
