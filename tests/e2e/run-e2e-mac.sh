#!/bin/sh
# Runs tst_e2e_mac inside the throwaway system of
# scripts/sandbox/run-in-sandbox.sh, with a stand-in osascript where root's
# PATH finds it, then checks the result as root (mac_post.sh) and that the
# host did not change.
#
#   tests/e2e/run-e2e-mac.sh REPO PROGRAM
#
# REPO holds Setup_install/ (scripts/make-demo-repo.sh). Fails (never skips)
# when not run as root or when the sandbox cannot be made.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
[ $# -eq 2 ] || fail "usage: $0 REPO PROGRAM"
repo=$(cd "$1" && pwd)
program=$2
[ "$(id -u)" -eq 0 ] ||
    fail "this test installs for real inside a throwaway system, which needs root (mount and PID namespaces, overlayfs, a new user): run ctest as root"
[ -d "$repo/Setup_install/Mac" ] || fail "no demo server tree in $repo"
[ -x "$program" ] || fail "no test program: $program"

# The scripts run osascript as root through sudo, whose secure_path puts
# /usr/local/bin first.
log=/var/log/osascript.log
standin="#!/bin/sh
{ if [ \$# -eq 0 ]; then echo \"osascript run by uid \$(id -u) with no arguments:\"
  else echo \"osascript run by uid \$(id -u) with arguments: \$*\"; fi
  cat; } >>$log"
pre="mkdir -p /usr/local/bin && printf '%s\n' '$standin' >/usr/local/bin/osascript && chmod 755 /usr/local/bin/osascript"

host_state() {
    for path in /usr/local/Veltraxon /usr/local/Veltraxon.log /usr/local/Cellar /usr/local/lib \
        /usr/local/bin/osascript $log /tmp/ZkSetupTemp /Users; do
        if [ -e "$path" ] || [ -L "$path" ]; then
            echo "$path $(find "$path" -printf '%p %y %s %T@ %m %l\n' 2>/dev/null | cksum)"
        else
            echo "$path absent"
        fi
    done
}
before=$(host_state)

unset DISPLAY
export QT_QPA_PLATFORM=offscreen
status=0
(cd "$root" && scripts/sandbox/run-in-sandbox.sh --private-net --user e2emac --password 'Mac pw "$;x' \
    --env "E2E_REPO=$repo" --pre "$pre" --post "sh '$here/mac_post.sh' $log" -- "$program") || status=$?

after=$(host_state)
if [ "$after" != "$before" ]; then
    echo "FAIL: the host changed:" >&2
    printf '%s\n%s\n' "$before" "$after" >&2
    exit 1
fi
case $status in
0) echo "macOS end-to-end run passed; the host is unchanged" ;;
69) fail "the sandbox could not be made (exit 69; its reason is above). This test needs root, mount and PID namespaces, overlayfs, sudo, util-linux, passwd and iproute2" ;;
70) fail "the stand-in osascript could not be put in place (exit 70)" ;;
71) fail "a check after the installation failed (exit 71; see the FAIL lines above)" ;;
*) fail "tst_e2e_mac failed (exit $status)" ;;
esac
