# shellcheck shell=sh
# The rule for installed code, on Linux and macOS alike: nobody but root may
# change it or put another file in its place. Sourced by attack.sh and
# mac_post.sh.
#
# code_problems FILE prints one line for each way another user could: FILE
# not root's, or writable by others, its folder not root's or writable by
# others (sticky or not: nobody else may add a file beside code), or a
# folder above it writable by others without the sticky bit. It prints
# nothing when only root can.
code_problems() {
    [ "$(stat -c %U "$1")" = root ] || echo "not owned by root: $1"
    [ -z "$(find "$1" -maxdepth 0 -perm /022)" ] || echo "writable by others: $1 ($(stat -c %a "$1"))"
    p=$(dirname "$1")
    [ "$(stat -c %U "$p")" = root ] || echo "$1 lies in $p, which is not root's"
    [ -z "$(find "$p" -maxdepth 0 -perm /022)" ] || echo "$1 lies in $p, writable by others ($(stat -c %a "$p"))"
    while [ "$p" != / ]; do
        if [ -n "$(find "$p" -maxdepth 0 -perm /022 ! -perm -1000)" ]; then
            echo "$1 lies below $p, writable by others without the sticky bit"
            return
        fi
        p=$(dirname "$p")
    done
}
