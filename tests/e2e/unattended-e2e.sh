#!/bin/sh
# The installer run unattended inside the sandbox (tests/e2e/run-e2e.sh), as
# the sandbox's user, with no display and no Qt platform setting: the copy
# setup_win_oem beside this script, the password on standard input. One mode
# per run:
#   sequence       an interrupted default installation (exit code 2); a
#                  default installation; uninstallation; the same again into
#                  the same folder; a custom one to another folder; its
#                  uninstallation. Installed files, the
#                  log and its copy are checked; the password appears in no
#                  log, no process's arguments and no process's environment.
#   wrongPassword  a refused password: exit code 5 (the check "absent" that
#                  follows finds nothing installed)
#   rollback       a default installation from the demo server (release 1);
#                  root then records release 2 as accepted, as an update from
#                  a release 2 would have: the demo server now replays an
#                  older release. The next run ends with exit code 4 and
#                  changes nothing.
#   nopasswd       under a sudoers rule without a password: the password
#                  given on standard input is never handed on; installation
#                  and uninstallation succeed
#   asRoot         (as root, in a hook) the same with the installer run by
#                  root, into a folder of its own
set -u
here=$(cd "$(dirname "$0")" && pwd)
setup=$here/setup_win_oem
pwfile=${SANDBOX_PASSWORD_FILE:?run through tests/e2e/run-e2e.sh}
checks=${E2E_CHECKS:?run through tests/e2e/run-e2e.sh}
unset SANDBOX_PASSWORD DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
log="$HOME/.local/state/Oem Setup/setup.log"
out=$(mktemp)
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# descends PID ROOT: the process PID is ROOT or one of its descendants.
descends() {
    p=$1
    while [ -n "$p" ] && [ "$p" -gt 1 ]; do
        [ "$p" != "$2" ] || return 0
        p=$(sed -n 's/^PPid:[[:space:]]*//p' "/proc/$p/status" 2>/dev/null)
    done
    return 1
}

# leaks ROOT: processes of the installer's tree (ROOT and below) whose
# arguments or environment hold the password; the pattern is read from the
# file, never given as an argument. (This script's own environment holds it:
# the sandbox hands it over that way.)
leaks() {
    for proc in /proc/[0-9]*; do
        descends "${proc#/proc/}" "$1" || continue
        for part in cmdline environ; do
            if { tr '\0' '\n' <"$proc/$part"; } 2>/dev/null | grep -q -F -f "$pwfile"; then
                echo "$proc/$part ($({ tr '\0' ' ' <"$proc/cmdline"; } 2>/dev/null | cut -c1-80))"
            fi
        done
    done
}

# run EXPECTED PASSWORDFILE ARGS...: the installer, watched while it runs.
run() {
    expected=$1
    input=$2
    shift 2
    echo "== setup_win_oem --unattended --password-stdin $*"
    "$setup" --unattended --password-stdin "$@" <"$input" >"$out" 2>&1 &
    pid=$!
    found=""
    watched=0
    while kill -0 "$pid" 2>/dev/null; do
        found="$found$(leaks "$pid")"
        watched=$((watched + 1))
        sleep 0.1
    done
    status=0
    wait "$pid" || status=$?
    cat "$out"
    [ "$status" -eq "$expected" ] || fail "exit code $status, expected $expected"
    [ -z "$found" ] || fail "the password is visible in: $found"
    echo "(process list and environments searched $watched times)"
    grep -q "^Exit code $expected: " "$out" || fail "no exit code line"
    [ -f "$log" ] || fail "no log at $log"
    if grep -q -F -f "$pwfile" "$log"; then fail "the password is in the log"; fi
}

# downloads LOG NAME...: the log has a successful download line for each.
downloads() {
    file=$1
    shift
    for name in "$@"; do
        grep -q "GET http://127.0.0.1:8717/Setup_install/$name: HTTP 200, [0-9]* bytes, [0-9]* ms, sha256 [0-9a-f]\{64\}$" "$file" ||
            fail "no download line for $name in $file"
    done
}

# interrupted: Ctrl-C (SIGINT) once the downloads have begun cancels the run
# with exit code 2, and no application is recorded as installed.
interrupted() {
    echo "== setup_win_oem --unattended --password-stdin --default, interrupted"
    "$setup" --unattended --password-stdin --default <"$pwfile" >"$out" 2>&1 &
    pid=$!
    tries=0
    until grep -q "^Downloading" "$out" || [ "$tries" -ge 600 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    kill -INT "$pid"
    status=0
    wait "$pid" || status=$?
    cat "$out"
    [ "$status" -eq 2 ] || fail "exit code $status after Ctrl-C, expected 2"
    if grep -q "^Player=[0-9]" /usr/local/bin/Oem/Versions.ini 2>/dev/null; then
        fail "Player is recorded as installed after the cancel"
    fi
}

case ${1:-} in
sequence)
    interrupted
    run 0 "$pwfile" --default
    sh "$checks" installed || fail "the default installation is incomplete"
    # Root's unpacking reports its progress: plain lines in a file, the last
    # at 100 %.
    sed -n '/^Uncompress Player$/,/^[^ ]/p' "$out" | grep -q '^  unpacked 100%$' ||
        fail "no unpacking progress after Uncompress Player"
    downloads "$log" Common.zip Versions.ini OEM/oem/oem.ini Lin/Qt.zip Lin/Player.zip Lin/Setup.zip
    grep -q "outcome: success (exit code 0)" "$log" || fail "no outcome in the log"
    # The copy beside the installation is root's.
    copy=$(mktemp)
    # shellcheck disable=SC2024 # the password goes in, the copy comes out: both are ours
    sudo -S -k cat /usr/local/bin/Oem/Setup.log <"$pwfile" >"$copy" 2>/dev/null ||
        fail "no copy of the log at /usr/local/bin/Oem/Setup.log"
    downloads "$copy" Lin/Player.zip
    rm -f "$copy"

    run 6 "$pwfile" --default
    run 0 "$pwfile" --uninstall
    sh "$checks" uninstalled || fail "the uninstallation left files"
    # The same folder again, after the uninstallation.
    run 0 "$pwfile" --default
    sh "$checks" installed || fail "the installation after the uninstallation is incomplete"
    run 0 "$pwfile" --uninstall
    sh "$checks" uninstalled || fail "the second uninstallation left files"

    other="/opt/Light desks/Oem"
    run 0 "$pwfile" --applications player,korvex --manuals --dir "$other"
    for file in Player KORVEX Manuals/Player.pdf Versions.ini; do
        [ -e "$other/$file" ] || fail "missing: $other/$file"
    done
    [ ! -e "$other/Pro" ] || fail "not chosen, but installed: $other/Pro"
    grep -qx "Path=$other" /usr/local/Oem.log || fail "the record does not name $other"
    downloads "$log" Lin/Player.zip Lin/KORVEX.zip Manuals.zip
    if grep -q "Lin/Pro.zip" "$log"; then fail "Pro was fetched"; fi

    run 0 "$pwfile" --uninstall
    # Nothing was kept there: the folders the installation made are gone.
    [ ! -e "/opt/Light desks" ] || fail "still there: /opt/Light desks ($(find "/opt/Light desks" | head -5 | tr '\n' ' '))"
    ;;
nopasswd)
    run 0 "$pwfile" --default
    sh "$checks" installed || fail "the default installation is incomplete"
    grep -q "sudo asks for no password" "$log" || fail "the log does not say that sudo asked for no password"
    run 0 "$pwfile" --uninstall
    ;;
asRoot)
    [ "$(id -u)" -eq 0 ] || fail "asRoot runs as root"
    dir="/opt/Root desk/Oem"
    run 0 "$pwfile" --applications player --dir "$dir"
    printed=$(/usr/bin/Player.sh 2>&1)
    [ "$printed" = "Player: zkqtcore 5.14.2" ] || fail "/usr/bin/Player.sh printed: $printed"
    [ "$(readlink /usr/bin/Player.sh)" = "$dir/Player.sh" ] || fail "/usr/bin/Player.sh does not link $dir/Player.sh"
    run 0 "$pwfile" --uninstall
    for file in /usr/bin/Player.sh "$dir/Player" /usr/local/Oem.log; do
        if [ -e "$file" ] || [ -L "$file" ]; then fail "still there: $file"; fi
    done
    ;;
rollback)
    release=/usr/local/Oem.release
    run 0 "$pwfile" --default
    [ "$(cat "$release" 2>/dev/null)" = 1 ] || fail "$release does not hold the demo server's release 1"
    # shellcheck disable=SC2024 # the password goes in; root writes the file
    sudo -S -k sh -c "printf '2\\n' >$release" <"$pwfile" 2>/dev/null || fail "cannot raise $release"
    state() { find /usr/local/bin/Oem /usr/local/Oem.log /usr/local/Oem.files "$release" -printf '%p %s %T@ %m %U\n' | sort | cksum; }
    before=$(state)
    run 4 "$pwfile" --default
    grep -q "it is release 1, older than release 2" "$out" || fail "the refusal does not say why"
    [ "$(state)" = "$before" ] || fail "the refused run changed the installation"
    if grep -q "Lin/.*\.zip" "$log"; then fail "a package was fetched"; fi
    ;;
wrongPassword)
    wrong=$(mktemp)
    echo "not the password" >"$wrong"
    run 5 "$wrong" --default
    grep -q "Exit status 1: sudo echo testpwd" "$log" || fail "the refused password is not in the log"
    if grep -q "Exit status 1" "$out"; then fail "diagnostics were printed"; fi
    rm -f "$wrong"
    ;;
*)
    echo "usage: $0 sequence|wrongPassword|rollback|nopasswd|asRoot" >&2
    exit 2
    ;;
esac
rm -f "$out"
[ "$failures" -eq 0 ] || exit 1
echo "unattended end-to-end run passed"
