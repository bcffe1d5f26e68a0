#!/bin/sh
# Runs an end-to-end test program inside the throwaway system of
# scripts/sandbox/run-in-sandbox.sh: as a new unprivileged user with a
# password and a sudoers entry that asks for it, in a private network where
# the demo server listens at the installer's compiled-in address; then checks
# that the host did not change.
#
#   tests/e2e/run-e2e.sh [--offline] [--nopasswd] [--check NAME]... [--user NAME]
#       [--pre CMD]... [--post CMD]... [--env NAME=VALUE]... [--cwd DIR] REPO PROGRAM [ARGS...]
#
# REPO      folder holding Setup_install/ (scripts/make-demo-repo.sh)
# --offline no server: the installer finds no connection
# --nopasswd the user's sudoers entry asks for no password (NOPASSWD)
# --check   after the program, as root: installed, uninstalled or absent
#           (check-installation.sh), or changes (check-changes.sh)
# --pre, --post, --env, --cwd  passed on to run-in-sandbox.sh, in their order
#           (pre hooks after the demo server started, post hooks first)
# Fails (never skips) when not run as root or when the sandbox cannot be made.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
sandbox=$root/scripts/sandbox/run-in-sandbox.sh
offline=0
checks=""
user=e2euser
extra=""
# quote TEXT: TEXT as one word for eval.
quote() {
    printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"
}

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

while [ $# -gt 0 ]; do
    case $1 in
    --offline) offline=1 && shift ;;
    --nopasswd) extra="$extra --nopasswd" && shift ;;
    --check) checks="$checks $2" && shift 2 ;;
    --user) user=$2 && shift 2 ;;
    --pre | --post | --env | --cwd) extra="$extra $1 $(quote "$2")" && shift 2 ;;
    *) break ;;
    esac
done
[ $# -ge 2 ] || fail "usage: $0 [--offline] [--check NAME]... [--user NAME] REPO PROGRAM [ARGS...]"
repo=$1
program=$2
shift 2

[ "$(id -u)" -eq 0 ] ||
    fail "the end-to-end tests install for real inside a throwaway system, which needs root (mount and PID namespaces, overlayfs, a new user): run ctest as root"
[ "$offline" -eq 1 ] || [ -d "$repo/Setup_install" ] || fail "no demo server tree in $repo (CTest fixture e2e_repo writes it)"
[ -x "$program" ] || fail "no test program: $program"

# The program runs as the new user: its folder and the checks must be
# readable by others; otherwise they are shown to the user elsewhere.
binds=""
visible() {
    setpriv --reuid=65534 --regid=65534 --clear-groups test -r "$1" 2>/dev/null
}
program_dir=$(cd "$(dirname "$program")" && pwd)
program_in=$program_dir/$(basename "$program")
if ! visible "$program_in"; then
    program_in=/opt/e2e/$(basename "$program_dir")/$(basename "$program")
    binds="$binds $program_dir:/opt/e2e/$(basename "$program_dir")"
fi
checks_in=$here
if ! visible "$here/check-installation.sh"; then
    checks_in=/opt/e2e/checks
    binds="$binds $here:$checks_in"
fi

# A few places an installation of brand oem writes, and the sandbox's own.
host_state() {
    for path in /usr/local/bin/Oem /usr/local/Oem.log /usr/bin/Player.sh /usr/bin/SkyDome.sh \
        /usr/share/applications/player.desktop /usr/share/doc/Oem /etc/udev/rules.d/60-Oem.rules \
        /usr/local/lib/Qt /usr/local/lib/libftd2xx.so /etc/sudoers.d/run-in-sandbox /tmp/ZkSetupTemp \
        "/home/$user" /var/log/run-in-sandbox; do
        if [ -e "$path" ] || [ -L "$path" ]; then
            echo "$path $(find "$path" -printf '%p %y %s %T@ %m\n' 2>/dev/null | cksum)"
        else
            echo "$path absent"
        fi
    done
    echo "user entries: $(grep -c "^$user:" /etc/passwd /etc/group /etc/shadow | tr '\n' ' ')"
    sha256sum /usr/sbin/service
}
before=$(host_state)

set -- --private-net --user "$user" --password 'E2e pw "$;x' \
    --env "E2E_CHECKS=$checks_in/check-installation.sh" -- "$program_in" "$@"
for name in $checks; do
    case $name in
    installed | uninstalled | absent) set -- --post "sh '$checks_in/check-installation.sh' $name" "$@" ;;
    changes) set -- --post "sh '$checks_in/check-changes.sh'" "$@" ;;
    *) fail "unknown check: $name" ;;
    esac
done
eval "set -- $extra \"\$@\""
if [ "$offline" -eq 0 ]; then
    set -- --pre "scripts/demo-server.sh start '$repo'" --post "scripts/demo-server.sh stop" "$@"
fi
for bind in $binds; do
    set -- --bind "$bind" "$@"
done

unset DISPLAY
export QT_QPA_PLATFORM=offscreen
status=0
(cd "$root" && "$sandbox" "$@") || status=$?

after=$(host_state)
if [ "$after" != "$before" ]; then
    echo "FAIL: the host changed:" >&2
    printf '%s\n' "$before" >"${TMPDIR:-/tmp}/e2e-before.$$"
    printf '%s\n' "$after" | diff "${TMPDIR:-/tmp}/e2e-before.$$" - >&2 || true
    rm -f "${TMPDIR:-/tmp}/e2e-before.$$"
    exit 1
fi

case $status in
0) echo "end-to-end run passed; the host is unchanged" ;;
69) fail "the sandbox could not be made (exit 69; its reason is above). These tests need root, mount and PID namespaces, overlayfs, sudo, util-linux, passwd and iproute2" ;;
70) fail "the demo server did not start inside the sandbox (exit 70)" ;;
71) fail "a check after the run failed (exit 71; see the FAIL lines above)" ;;
*) fail "the test program failed (exit $status)" ;;
esac
