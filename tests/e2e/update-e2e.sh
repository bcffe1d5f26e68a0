#!/bin/sh
# Updates cut short, inside the sandbox (tests/e2e/run-e2e.sh), as the
# sandbox's user with the unattended installer (the copy setup_win_oem beside
# this script), the password on standard input. The demo server first serves
# release 1 (run-e2e.sh's REPO, $E2E_REPO); root switches it to release 2
# ($E2E_UPDATE_REPO, tests/e2e/make-update-repo.sh) for the updates. Each
# case compares snapshots, taken as root, of everything the installation
# owns (path, type, mode, owner, link target, SHA-256 of every file below the
# installation folder and of the launchers, menu entries, udev rules,
# libraries, Qt tree, record, list and release) with A, release 1 installed,
# and B, release 2 installed by a clean update. Nothing may be left under a
# name .zk-*, nor the journal /usr/local/Oem.journal.
#
#   kill SEED:TARGET...  A installed, and B by a clean update, whose duration
#       D is measured. Then for each SEED: A put back (from root's copy), the
#       update started and killed after SEED's share of D; TARGET "setup" kills
#       the installer (SIGKILL), "root" the first root step from then on, as
#       root (pkill -KILL -f -- --root-...), "commit" the commit step alike
#       (its shell and sudo, and the step itself when it has started), after
#       which the installer goes on by itself. Then an
#       installation into a folder the installer refuses: it recovers first
#       (its log must say so exactly when a journal was left, and how) and
#       changes nothing else. The state must be exactly A or exactly B, the
#       one the recovery (or the installer's exit code) names. Last the update
#       again, which must end at B.
#       After the seeds, one kill at a fixed point: right when Versions.ini of
#       B is in place, before the commit; the next plain update must recover
#       and end at B.
#   fulldisk  the installation folder on a file system of its own (a tmpfs
#       mounted as root at /opt/small) that holds A but not A with B's staged
#       packages: the update fails (exit code 2, "Failed", the reason in the
#       log) and leaves A as it was.
#   cancel  Ctrl-C (SIGINT) during the update, once while packages are
#       unpacked and once when all are in and the run is completing: exit
#       code 2 and A as it was.
#   uninstall  A installed, U its clean uninstallation; then A put back and
#       the uninstallation killed twice once its clean-up script runs: the
#       installer (SIGKILL), after which the next run must roll back to
#       exactly A; and, as root, the script's shell, after which the
#       installer must say "Failed" (exit code 2) and leave exactly A (or,
#       had the script ended before, succeed and leave exactly U).
#   installed  A installed, and B by a clean update. Then A put back and the
#       installed copy's launcher (setup_win_oem.sh) started from the
#       installation folder, as a double-click in the file manager starts
#       it: the folder's Versions.ini (the installed versions) is not taken
#       for the server's, so the update is made and ends at exactly B. Then
#       the same launcher, from the same folder, with --uninstall: every
#       argument reaches the program and it uninstalls, without a display.
#   trust  a second user without rights (e2emallory, made by root) attacks
#       installations into /opt/Oem; root checks every outcome. Another
#       program's driver libraries (libftd2xx.so.1.4.0, libusb-0.1.so.4.4.0
#       in /usr/local/lib) are put first and must survive every run. A and
#       B by clean runs; then, each run bounded in time (a hang fails):
#       - she holds a lock on /usr/local (flock) while A is installed and
#         updated to B, and tries to lock the journal's lock file: both runs
#         end (exit code 0) at exactly A and B, and her tries fail;
#       - the update's post-install script is stopped (SIGSTOP, as root), the
#         installer killed, the next start rolls back; the script, let go on,
#         changes nothing: exactly A, no journal;
#       - the update killed once its packages are merged; a file mounted over
#         Readme.txt keeps the rollback from exchanging it: the next start
#         fails (exit code 2, the interrupted installation could not be
#         undone), release 1's Readme.txt is kept under a .zk-* name, the
#         journal stays; unmounted, the next start rolls back to exactly A;
#       - the update killed once Profiles/Beams (new in B) is in place; she
#         saves a profile there and makes a folder 60,000 levels deep in it;
#         the next start rolls back: exactly A but for that folder with hers;
#       - she saves her own Generic/Spot 300.zkp (B brings one) and makes a
#         deep folder in Generic; the update succeeds: hers as it was, the
#         release's beside it as "Spot 300 (Oem 2).zkp", the log naming it,
#         else exactly B; then the uninstallation and an installation
#         succeed, her folders stay and no journal is left.
#   snapshot DIR [SKIP...] | save DIR FILE | restore DIR FILE   (as root)
#       print the snapshot of an installation in DIR (nothing below a SKIP
#       path); keep a copy of it in FILE; put that copy back in place of
#       whatever is there now.
set -u
here=$(cd "$(dirname "$0")" && pwd)
self=$here/$(basename "$0")
record=/usr/local/Oem.log
journal=/usr/local/Oem.journal
# The system places of an installation (besides its folder).
places="/usr/bin/Player.sh /usr/bin/Pro.sh /usr/bin/Pro2.sh /usr/bin/Korvex.sh /usr/bin/SkyDome.sh
/usr/share/applications/player.desktop /usr/share/applications/pro.desktop
/usr/share/applications/pro2.desktop /usr/share/applications/korvex.desktop
/usr/share/applications/skydome.desktop /etc/udev/rules.d/60-Oem.rules /usr/share/doc/Oem
/usr/local/lib/Qt /usr/local/lib/libftd2xx.so /usr/local/lib/libftd2xx.so.1.3.6
/usr/local/lib/libusb-0.1.so.4 /usr/local/lib/libusb-0.1.so.4.4.4
$record /usr/local/Oem.files /usr/local/Oem.release $journal"
# Where the transaction puts objects aside (.zk-*) besides the folder.
asides="/usr/bin /usr/share/applications /etc/udev/rules.d /usr/share/doc /usr/local /usr/local/lib"

# --- as root ---------------------------------------------------------------------

# existing PATH...: those that exist (links included).
existing() {
    for p in "$@"; do
        if [ -e "$p" ] || [ -L "$p" ]; then printf '%s\n' "$p"; fi
    done
}

# snapshot DIR [SKIP...]: one line per object, sorted; the copy of the run's
# log (Setup.log) by everything but its text, which names times. Nothing
# below a SKIP path (without blanks) is looked at.
snapshot() {
    folder=$1
    shift
    skip=
    for path in "$@"; do
        skip="$skip -path $path -prune -o"
    done
    # shellcheck disable=SC2046,SC2086 # the lists are of paths without blanks
    set -- $(existing "$folder" $places) $(find "$(dirname "$folder")" $asides -maxdepth 1 -name '.zk-*')
    [ $# -gt 0 ] || return 0
    # shellcheck disable=SC2086
    find "$@" $skip -printf '%p %y %m %u:%g %l\n' | LC_ALL=C sort
    # shellcheck disable=SC2086
    find "$@" $skip -type f ! -name Setup.log -exec sha256sum {} + | LC_ALL=C sort -k2
}

case ${1:-} in
snapshot)
    shift
    snapshot "$@"
    exit 0
    ;;
save)
    # shellcheck disable=SC2046,SC2086
    tar -C / -cpf "$3" $(existing "$2" $places | sed 's|^/||')
    exit
    ;;
restore)
    # shellcheck disable=SC2046,SC2086
    rm -rf "$2" $places $(find "$(dirname "$2")" $asides -maxdepth 1 -name '.zk-*') && tar -C / -xpf "$3"
    exit
    ;;
esac

# --- as the sandbox's user -----------------------------------------------------------

setup=$here/setup_win_oem
pwfile=${SANDBOX_PASSWORD_FILE:?run through tests/e2e/run-e2e.sh}
server=${E2E_DEMO_SERVER:?run through tests/e2e/run-e2e.sh}
repo_a=${E2E_REPO:?run through tests/e2e/run-e2e.sh}
repo_b=${E2E_UPDATE_REPO:?run through tests/e2e/run-e2e.sh}
unset SANDBOX_PASSWORD DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
log="$HOME/.local/state/Oem Setup/setup.log"
work=$(mktemp -d)
out=$work/out
failures=0
tree=

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
asroot() {
    # shellcheck disable=SC2024 # the password file is the user's own
    sudo -S -k -p '' "$@" <"$pwfile"
}
# alive PID: the process runs (a child that ended is a zombie until waited
# for, and kill -0 still finds it).
alive() {
    [ -e "/proc/$1/status" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
}
now_ms() {
    echo $(($(date +%s%N) / 1000000))
}
serve() {
    # shellcheck disable=SC2016 # expanded by root's shell
    if ! asroot sh -c 'sh "$1" stop >/dev/null && sh "$1" start "$2" >/dev/null' - "$server" "$1"; then
        echo "FAIL: cannot serve $1"
        exit 1
    fi
}

# start ARGS...: the installer in the background, its output in $out.
start() {
    echo "== setup_win_oem --unattended --password-stdin $*"
    "$setup" --unattended --password-stdin "$@" <"$pwfile" >"$out" 2>&1 &
    pid=$!
    started=$(now_ms)
}
# finish: waits for it; its exit code in $status, its duration in $took (ms).
finish() {
    status=0
    wait "$pid" || status=$?
    took=$(($(now_ms) - started))
}
# run EXPECTED ARGS...: the installer to its end, with this exit code.
run() {
    expected=$1
    shift
    start "$@"
    finish
    sed 's/^/  | /' "$out"
    [ "$status" -eq "$expected" ] || fail "exit code $status, expected $expected"
}
# descendants PID: the processes below PID, all generations.
descendants() {
    for child in $(pgrep -P "$1"); do
        echo "$child"
        descendants "$child"
    done
}
# kill_installer: SIGKILL for the installer, its processes then in $tree
# (taken while it is stopped, so that it starts none in between).
kill_installer() {
    tree=
    kill -STOP "$pid" 2>/dev/null || return 0
    tree=$(descendants "$pid")
    kill -KILL "$pid" 2>/dev/null
}
# lingering: a process of the killed run is still there: one of $tree, or
# any that runs the installer (a root step it had started).
lingering() {
    for p in $tree; do
        if alive "$p"; then return 0; fi
    done
    pgrep -f -- 'setup_win_oe[m]' >/dev/null
}
# settle: no process of a killed run is left (a root step it had started
# runs to its end; the root shell ends when its input does, after the
# command it had read). On a loaded machine a step copying the Qt tree may
# take a while; the next run's recovery would wait for it anyway (the
# journal's folder is locked).
settle() {
    tries=0
    while lingering && [ "$tries" -lt 1200 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    lingering || return 0
    fail "processes of the killed run are still there after 120 s:"
    ps -o pid,ppid,user,stat,wchan:32,etime,args -p "$(pgrep -d, -f -- 'setup_win_oe[m]')" | cut -c1-220
    # shellcheck disable=SC2016 # expanded by root's shell
    asroot sh -c 'for p in $(pgrep -f -- "setup_win_oe[m]"); do
        echo "  $p $(tr "\0" " " <"/proc/$p/cmdline" | cut -c1-150)"
        echo "    state $(sed -n "s/^State:[[:space:]]*//p" "/proc/$p/status"), waits in $(cat "/proc/$p/wchan")"
        for fd in 0 1 2; do echo "    fd $fd: $(readlink "/proc/$p/fd/$fd")"; done
    done'
}
# state NAME DIR [SKIP...]: the snapshot, as root, into $work/NAME.
state() {
    name=$1
    shift
    asroot sh "$self" snapshot "$@" >"$work/$name" || fail "no snapshot $name"
}
# clean NAME: no journal, nothing put aside, in snapshot NAME.
clean() {
    grep -e '/\.zk-' -e "^$journal " "$work/$1" | sed 's/^/  left: /'
    if grep -q -e '/\.zk-' -e "^$journal " "$work/$1"; then fail "leftovers in $1"; fi
}
# same NAME EXPECTED: snapshot NAME is snapshot EXPECTED.
same() {
    cmp -s "$work/$1" "$work/$2" && return 0
    fail "$1 is not $2:"
    diff "$work/$2" "$work/$1" | sed -n '2,40s/^/  /p'
    return 1
}
# named NAME: prints A or B, whichever snapshot NAME is, else "neither".
named() {
    if cmp -s "$work/$1" "$work/A"; then
        echo A
    elif cmp -s "$work/$1" "$work/B"; then
        echo B
    else
        echo neither
    fi
}
journal_left() {
    asroot test -e "$journal"
}
recovery_said() {
    sed -n 's/.*an interrupted installation was found and //p' "$log" | head -1
}
# install_a DIR: release 1 installed, its snapshot A and a copy kept by root.
install_a() {
    serve "$repo_a"
    run 0 --default --dir "$1"
    state A "$1"
    clean A
    grep -q "^$1/Player " "$work/A" || fail "A has no Player"
    asroot sh "$self" save "$1" "$work/A.tar" || fail "cannot keep a copy of A"
    serve "$repo_b"
}
put_back_a() {
    asroot sh "$self" restore "$1" "$work/A.tar" || fail "cannot put A back"
    state now "$1"
    same now A || { echo "cannot go on from a state other than A" && exit 1; }
}

# run_installed DIR EXPECTED ARGS...: the installed copy's launcher, started
# in the installation folder DIR, to its end with this exit code.
run_installed() {
    cd "$1" || { fail "cannot enter $1"; return; }
    expected=$2
    shift 2
    echo "== (in $PWD) ./setup_win_oem.sh --unattended --password-stdin $*"
    status=0
    ./setup_win_oem.sh --unattended --password-stdin "$@" <"$pwfile" >"$out" 2>&1 || status=$?
    cd "$work" || exit 1
    sed 's/^/  | /' "$out"
    [ "$status" -eq "$expected" ] || fail "exit code $status, expected $expected"
}

# kill_as_root PATTERN: while the installer runs, root watches for processes
# whose command line matches PATTERN (which must not match its own) and
# kills (SIGKILL) all that match the first time any does; prints their
# command lines.
kill_as_root() {
    # shellcheck disable=SC2016 # expanded by root's shell
    asroot sh -c 'while [ -e "/proc/$1/status" ] && ! grep -q "^State:[[:space:]]*Z" "/proc/$1/status"; do
        killed=$(for p in $(pgrep -f -- "$2"); do
            line=$(tr "\0" " " <"/proc/$p/cmdline") && kill -KILL "$p" && echo "$line"
        done 2>/dev/null)
        [ -z "$killed" ] || { echo "$killed"; exit 0; }
        sleep 0.01
    done' - "$pid" "$1"
}
# after_kill DIR: the killed run to its end (its exit code in $killed_status,
# its log in $work/killed.log, "yes" in $left if it left its journal); then
# an installation that is refused right after the recovery: what the
# recovery said in $said, the state it left in snapshot R.
after_kill() {
    finish
    killed_status=$status
    settle
    cp "$log" "$work/killed.log" 2>/dev/null
    sed 's/^/  | /' "$out"
    left=no
    if journal_left; then left=yes; fi
    run 2 --default --dir /proc/Oem
    said=$(recovery_said)
    state R "$1"
    clean R
}

# kill_case SEED TARGET: one update killed, recovered, checked; see above.
kill_case() {
    seed=$1
    target=$2
    dir=/usr/local/bin/Oem
    put_back_a "$dir"
    # The seed's share of the clean update's duration, by a fixed formula.
    share=$(((seed * 1103515245 + 12345) % 2147483648 % 1000))
    delay=$((duration * share / 1000))
    tree=
    echo "== seed $seed: $target killed after $delay ms ($share/1000 of $duration ms)"
    start --default
    sleep "$((delay / 1000)).$(printf '%03d' $((delay % 1000)))"
    at=$(($(now_ms) - started))
    running=yes
    alive "$pid" || running=no
    case $target in
    setup)
        hit="nothing (the update had ended)"
        if alive "$pid"; then
            kill_installer
            hit="the installer"
        fi
        ;;
    root | commit)
        # The next root step from then on (commit: the commit step), watched
        # for by root. The patterns do not match the command lines that hold
        # them.
        pattern='--root-[a-z]'
        [ "$target" = root ] || pattern='--root-finish.*commi[t]'
        what=$(kill_as_root "$pattern")
        at=$(($(now_ms) - started))
        printf '%s\n' "$what" | sed -n 's/^\(.*--root-[a-z]*.\{0,60\}\).*/  killed as root: \1/p'
        hit="root steps $(printf '%s\n' "$what" | sed -n 's/.*\(--root-[a-z]*\).*/\1/p' | sort -u | tr '\n' ' ')"
        [ -n "$what" ] || hit="nothing (no root step was running any more)"
        ;;
    esac
    after_kill "$dir"
    echo "  at $at ms (installer still running at the delay's end: $running); exit code $killed_status; journal left: $left"
    result=$(named R)
    echo "  recovery: ${said:-none}; the state is $result"
    if [ "$left" = yes ]; then
        [ -n "$said" ] || fail "seed $seed: a journal was left, the next run did not say it recovered"
    else
        [ -z "$said" ] || fail "seed $seed: no journal was left, yet the next run says it recovered: $said"
    fi
    case $result:$said in
    A:"rolled back" | B:completed) ;;
    A: | B:) [ "$left" = no ] || fail "seed $seed: state $result after a recovery that says nothing" ;;
    *) fail "seed $seed: state $result after the recovery (\"$said\")" ;;
    esac
    if [ "$target" != setup ] && [ "$left" = no ]; then
        # The installer went on by itself: what it said is what happened.
        case $killed_status:$result in
        0:B | 2:A) ;;
        *)
            fail "seed $seed: the installer ended with exit code $killed_status, the state is $result"
            grep -v -e 'unpacked [0-9]*%' -e 'Download' "$work/killed.log" | tail -40 | cut -c1-220 | sed 's/^/  log: /'
            ;;
        esac
    fi
    [ "$result" != neither ] || same R A || same R B

    # The plain update after it ends at B.
    if [ "$result" = B ]; then run 6 --default; else run 0 --default; fi
    state now "$dir"
    same now B || fail "seed $seed: the update after the recovery did not end at B"
    echo "seed $seed: $hit killed at $at ms, exit code $killed_status, journal left: $left, recovered: ${said:-no}, state $result" >>"$work/summary"
}

# kill_when_versions_placed: SIGKILL once Versions.ini says B, before the
# commit; the next plain update recovers and ends at B.
kill_when_versions_placed() {
    dir=/usr/local/bin/Oem
    put_back_a "$dir"
    echo "== the installer killed as soon as $dir/Versions.ini is B's"
    start --default
    while alive "$pid" && ! grep -qx 'Player=2.4.2' "$dir/Versions.ini" 2>/dev/null; do
        sleep 0.01
    done
    kill_installer
    at=$(($(now_ms) - started))
    finish
    settle
    left=no
    if journal_left; then left=yes; fi
    echo "  killed at $at ms; exit code $status; journal left: $left"
    [ "$left" = yes ] || echo "  (the update was complete before the kill: nothing to recover)"
    start --default
    finish
    sed 's/^/  | /' "$out"
    echo "  exit code $status; recovery: $(recovery_said)"
    if [ "$left" = yes ]; then
        [ -n "$(recovery_said)" ] || fail "a journal was left after the kill; the next update did not recover it"
    fi
    [ "$status" -eq 0 ] || [ "$status" -eq 6 ] || fail "exit code $status after the kill, expected 0 or 6"
    state now "$dir"
    clean now
    same now B || fail "the update after a kill with B's Versions.ini in place did not end at B"
    echo "kill when Versions.ini is B's: at $at ms, journal left: $left, next update: exit code $status, state $(named now)" >>"$work/summary"
}

# --- trust: another user of the computer attacks the runs ---------------------

attacker=e2emallory
# The release's own name for a profile that a user's file of the same name
# keeps from its place: "NAME (LABEL).zkp", LABEL the brand's folder name
# and the repository's release number.
label="Oem 2"
# How long a run may take before it counts as hanging.
bound=120
# Her folders 60,000 levels deep; snapshots do not look below them.
depth=60000
deep_generic=/opt/Oem/Profiles/Generic/deep
deep_beams=/opt/Oem/Profiles/Beams/deep
# Driver libraries of another program, in the folder the installation's go to.
foreign="/usr/local/lib/libftd2xx.so.1.4.0 /usr/local/lib/libusb-0.1.so.4.4.0"

# as_her COMMAND...: as the other user, to its end; her exit code.
as_her() {
    asroot setpriv --reuid="$attacker" --regid="$attacker" --init-groups --reset-env -- "$@"
}
# her_background COMMAND...: as her, in a session of its own, left running;
# prints the session's id (its first process).
her_background() {
    # shellcheck disable=SC2016 # expanded by root's shell
    asroot sh -c 'user=$1 && shift && setsid setpriv --reuid="$user" --regid="$user" --init-groups --reset-env -- "$@" \
        </dev/null >/dev/null 2>&1 & echo $!' - "$attacker" "$@"
}
her_stop() {
    asroot pkill -KILL -s "$1"
}
# literal TEXT: TEXT as a basic regular expression that matches only it.
literal() {
    printf '%s' "$1" | sed 's/[].[*^$\\]/\\&/g'
}
# her_file PATH TEXT: in snapshot now, PATH is her file and holds exactly
# TEXT (one line).
her_file() {
    sum=$(printf '%s\n' "$2" | sha256sum | cut -d' ' -f1)
    grep -q "^$(literal "$1") f [0-7]* $attacker:$attacker \$" "$work/now" && grep -qx "$sum  $(literal "$1")" "$work/now" &&
        return 0
    fail "her $1 changed:"
    grep -F "$1" "$work/now" | sed 's/^/  /'
}
# make_deep PATH: as her, a folder PATH with folders d inside, $depth levels.
make_deep() {
    # shellcheck disable=SC2016 # perl's
    as_her perl -e 'mkdir($ARGV[0]) && chdir($ARGV[0]) or die "$ARGV[0]: $!\n";
        for (2 .. $ARGV[1]) { mkdir("d") && chdir("d") or die "level $_: $!\n" }' "$1" "$depth" ||
        fail "she cannot make $1"
}
# deep_kept WHEN PATH...: each PATH is still $depth levels deep.
deep_kept() {
    when=$1
    shift
    # shellcheck disable=SC2016 # perl's
    asroot perl -e 'for (@ARGV) { my $n = 0; if (chdir $_) { $n = 1; $n++ while chdir "d" } print "$_ $n\n" }' "$@" >"$work/levels"
    for path in "$@"; do
        levels=$(sed -n "s|^$path ||p" "$work/levels")
        [ "${levels:-0}" -eq "$depth" ] || fail "her folder $path is ${levels:-0} levels deep $when, not $depth"
    done
}
# deep_all WHEN: each of her folders in $deep is still $depth levels deep.
deep_all() {
    # shellcheck disable=SC2086 # paths without blanks
    deep_kept "$1" $deep
}
# tstate NAME: the snapshot of the installation, not below her deep folders.
tstate() {
    state "$1" "$dir" "$deep_generic" "$deep_beams"
}
# like NAME EXPECTED SED [BOTH]: snapshot NAME, edited by SED, holds the
# lines of snapshot EXPECTED; both first edited by BOTH.
like() {
    sed "${4:-}" "$work/$1" | sed "$3" | LC_ALL=C sort >"$work/$1.edited"
    sed "${4:-}" "$work/$2" | LC_ALL=C sort >"$work/$2.sorted"
    cmp -s "$work/$1.edited" "$work/$2.sorted" && return 0
    fail "$1 (but for her files) is not $2:"
    diff "$work/$2.sorted" "$work/$1.edited" | sed -n '2,40s/^/  /p'
}
# without PATH...: sed commands that drop the lines of the paths (and of
# what is below them).
without() {
    for path in "$@"; do
        quoted=$(literal "$path")
        printf '\\|^%s[ /]|d;\\|  %s$|d;\\|  %s/|d;' "$quoted" "$quoted" "$quoted"
    done
}
foreign_sums() {
    # shellcheck disable=SC2016,SC2086 # expanded by root's shell; paths without blanks
    asroot sh -c 'for f; do stat -c "%n %U:%G %a" "$f" && sha256sum <"$f"; done' - $foreign 2>&1
}
foreign_kept() {
    [ "$(foreign_sums)" = "$(cat "$work/foreign")" ] ||
        fail "the other program's libraries changed by the $1: $(foreign_sums | tr '\n' ' ')"
}
# ended_within: finish, if the installer ends within $bound s; else it fails
# and the installer still runs.
ended_within() {
    deadline=$(($(now_ms) + bound * 1000))
    while alive "$pid" && [ "$(now_ms)" -lt "$deadline" ]; do
        sleep 0.1
    done
    if alive "$pid"; then
        fail "the installer still runs after $bound s"
        return 1
    fi
    finish
}
# trun EXPECTED ARGS...: as run; a run that hangs is killed and fails.
trun() {
    expected=$1
    shift
    start "$@"
    if ! ended_within; then
        kill_installer
        finish
        settle
    fi
    grep -v '^  unpacked [0-9]*%$' "$out" | sed 's/^/  | /'
    [ "$status" -eq "$expected" ] || fail "exit code $status, expected $expected"
}
# recover_only: the next start after a kill, an installation refused right
# after its recovery; its outcome in $said.
recover_only() {
    trun 2 --default --dir /proc/Oem
    said=$(recovery_said)
    echo "  recovery: ${said:-none}"
}
# from_a: A in place: put back, unless the last case left exactly A ($at_a).
from_a() {
    [ "$at_a" = yes ] || put_back_a "$dir"
    at_a=no
}
# kill_when TEST...: the update from A, killed (SIGKILL) once test TEST...
# holds; there must be a journal left to recover.
kill_when() {
    from_a
    start --default
    until ! alive "$pid" || "$@"; do
        sleep 0.01
    done
    kill_installer
    finish
    settle
    journal_left || fail "the update ended before the kill: nothing to recover"
}
merged() {
    grep -qs 'release 2' "$dir/Readme.txt"
}

# Her lock on the journal's folder during an installation and an update;
# she also tries to lock the journal's lock file.
lock_case() {
    echo "== her lock on /usr/local during an installation and an update"
    asroot sh "$self" restore "$dir" "$work/none.tar" || fail "cannot remove the installation"
    # shellcheck disable=SC2016 # expanded by her shell
    trying=$(her_background sh -c 'while :; do
        flock -n -E 75 "$1" true 2>/dev/null
        case $? in 0 | 75) echo "opened $1" >>"$HOME/opened" ;; esac
        sleep 0.1
    done' - "$journal.lock")
    for release in A B; do
        holder=$(her_background flock /usr/local sleep infinity)
        tries=0
        until asroot flock -n -E 75 /usr/local true; [ $? -eq 75 ] || [ "$tries" -ge 50 ]; do
            sleep 0.1
            tries=$((tries + 1))
        done
        [ "$tries" -lt 50 ] || fail "her lock on /usr/local is not held"
        if [ "$release" = A ]; then
            serve "$repo_a"
            start --default --dir "$dir"
        else
            serve "$repo_b"
            start --default
        fi
        if ! ended_within; then
            echo "  (her lock released)"
            her_stop "$holder"
            finish
        fi
        her_stop "$holder"
        grep -v '^  unpacked [0-9]*%$' "$out" | sed 's/^/  | /'
        [ "$status" -eq 0 ] || fail "exit code $status under her lock, expected 0"
        echo "  release $release under her lock: exit code $status after $took ms"
        tstate now
        same now "$release" || fail "the run under her lock did not end at $release"
        as_her flock -n -E 75 "$journal.lock" true 2>/dev/null
        case $? in 0 | 75) fail "she can open $journal.lock" ;; esac
    done
    her_stop "$trying"
    if asroot test -s "/home/$attacker/opened"; then fail "she opened $journal.lock during a run"; fi
}

# reset_a: A put back, her deep folders first removed (from the bottom up,
# which rm -r takes minutes for).
reset_a() {
    echo "  (A put back for the next case)"
    # shellcheck disable=SC2016 # perl's
    asroot perl -e 'for my $top (@ARGV) {
        chdir $top or next; my $n = 0; $n++ while chdir "d";
        while ($n-- > 0) { chdir ".." && rmdir "d" or die "$top: $!\n" }
        rmdir $top or die "$top: $!\n" }' "$deep_generic" "$deep_beams" || fail "cannot remove her folders"
    put_back_a "$dir"
}

# The post-install script of a killed update, stopped and let go on after
# the next start has rolled the update back.
script_case() {
    echo "== the post-install script goes on after the recovery"
    from_a
    start --default
    # shellcheck disable=SC2016 # expanded by root's shell
    stopped=$(asroot sh -c 'while [ -e "/proc/$1/status" ] && ! grep -q "^State:[[:space:]]*Z" "/proc/$1/status"; do
        for p in $(pgrep -f -- "$2"); do kill -STOP "$p" && echo "$p" && exit 0; done
        sleep 0.005
    done' - "$pid" '^/bin/sh [^ ]*/postinstall\.s[h]$')
    kill_installer
    finish
    [ -n "$stopped" ] || { fail "the post-install script was never seen running" && return; }
    # The stopped script and the root shell above it stay; the root steps
    # end.
    tree=
    settle
    journal_left || fail "the killed update left no journal"
    recover_only
    [ "$said" = "rolled back" ] || fail "the recovery says \"$said\", not \"rolled back\""
    asroot kill -CONT "$stopped"
    tries=0
    while alive "$stopped" && [ "$tries" -lt 600 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    if alive "$stopped"; then fail "the post-install script still runs 60 s after it was let go on"; fi
    tstate now
    clean now
    if same now A; then at_a=yes; else fail "the post-install script changed the installation after the recovery"; fi
}

# A swap that cannot be undone: a file mounted over a swapped name.
unswappable_case() {
    echo "== the rollback of a killed update cannot exchange $dir/Readme.txt"
    kill_when merged
    # shellcheck disable=SC2016 # expanded by root's shell
    asroot sh -c 'echo "in the way" >/run/e2e-in-the-way && mount --bind /run/e2e-in-the-way "$1"' - "$dir/Readme.txt" ||
        fail "cannot mount a file over $dir/Readme.txt"
    recover_only
    grep -q '^Failed' "$out" || fail "the outcome is not \"Failed\""
    grep -qi 'interrupted installation could not be undone' "$out" ||
        fail "the run does not say that the interrupted installation could not be undone"
    # Kept by the transaction: in its stage, or put aside beside its name.
    sum=$(sed -n "s|^\([0-9a-f]*\)  $dir/Readme\.txt\$|\1|p" "$work/A")
    kept=$(asroot find "$dir" -path "$dir/.zk-*" -type f -exec sha256sum {} + | sed -n "s|^$sum  ||p")
    [ -n "$kept" ] || fail "release 1's Readme.txt is kept under no name $dir/.zk-*"
    echo "  release 1's Readme.txt is kept as: ${kept:-nothing}"
    journal_left || fail "the journal is gone after a recovery that failed"
    asroot umount "$dir/Readme.txt" || fail "cannot unmount $dir/Readme.txt"
    recover_only
    [ "$said" = "rolled back" ] || fail "the recovery after the unmount says \"$said\", not \"rolled back\""
    tstate now
    clean now
    if same now A; then at_a=yes; else fail "the recovery after the unmount did not end at A"; fi
}

case ${1:-} in
kill)
    shift
    dir=/usr/local/bin/Oem
    install_a "$dir"
    run 0 --default
    duration=$took
    state B "$dir"
    clean B
    grep -q "^$dir/System/Effects.txt " "$work/B" || fail "B has no System/Effects.txt"
    if grep -q "^$dir/System/Gobos.txt " "$work/B"; then fail "B still has System/Gobos.txt"; fi
    # A second clean update gives the same snapshot: B is reproducible.
    put_back_a "$dir"
    run 0 --default
    state now "$dir"
    same now B || fail "two clean updates differ"
    # The shorter of the two: kills late in it still find the run going.
    [ "$took" -ge "$duration" ] || duration=$took
    echo "clean update: $duration ms"
    [ "$failures" -eq 0 ] || exit 1
    for case in "$@"; do
        kill_case "${case%%:*}" "${case#*:}"
    done
    kill_when_versions_placed
    echo "== summary"
    cat "$work/summary"
    ;;
installed)
    dir=/usr/local/bin/Oem
    install_a "$dir"
    run 0 --default
    state B "$dir"
    clean B
    put_back_a "$dir"
    run_installed "$dir" 0 --default
    grep -q "is this brand's installation: its files are not taken for the server's" "$log" ||
        fail "the log does not say that the installation folder's files were not used"
    grep -q " program: $dir/setup_win_oem " "$log" || fail "the log does not name the installed copy as the program"
    state now "$dir"
    clean now
    same now B || fail "the update by the installed copy did not end at B"
    run_installed "$dir" 0 --uninstall
    state now "$dir"
    clean now
    if grep -q "^$dir/Player " "$work/now"; then fail "the uninstallation left the Player"; fi
    if asroot test -e "$record"; then fail "the uninstallation left the record $record"; fi
    ;;
fulldisk)
    dir=/opt/small/Oem
    asroot sh -c 'mkdir -p /opt/small && mount -t tmpfs -o size=256m,mode=0755 e2e-small /opt/small' ||
        { echo "FAIL: cannot mount a tmpfs at /opt/small" && exit 1; }
    install_a "$dir"
    # Room for A and half as much again: B's staged packages do not fit.
    used=$(df -k --output=used /opt/small | tail -1 | tr -d ' ')
    asroot mount -o "remount,size=$((used * 3 / 2))k" /opt/small || fail "cannot shrink /opt/small"
    echo "A takes $used KiB; /opt/small now holds $((used * 3 / 2)) KiB"
    run 2 --default
    grep -q "^Failed" "$out" || fail "the outcome is not \"Failed\""
    grep -e "Failed" -e " free$" -e "No space left" -e "rolled back" "$log" | cut -c26- | sed 's/^/  log: /'
    grep -q -e "has [0-9]* free$" -e "No space left on device" "$log" || fail "the log does not say that the disk is full"
    grep -q "rolled back: the earlier installation is as it was" "$log" || fail "the log does not say it rolled back"
    grep -q "outcome: .*(exit code 2)" "$log" || fail "no outcome with exit code 2 in the log"
    state now "$dir"
    clean now
    same now A || fail "the failed update changed A"
    ;;
uninstall)
    dir=/usr/local/bin/Oem
    install_a "$dir"
    run 0 --uninstall
    state U "$dir"
    clean U
    if grep -q "^$dir/Player " "$work/U"; then fail "the uninstallation left the Player"; fi
    for target in setup script; do
        put_back_a "$dir"
        tree=
        start --uninstall
        case $target in
        setup)
            # The installer, once its clean-up script runs (all is put
            # aside by then).
            until pgrep -f -- '^/bin/sh [^ ]*/cleanup\.s[h]$' >/dev/null || ! alive "$pid"; do
                sleep 0.005
            done
            kill_installer
            ;;
        script)
            # As root, the clean-up script's own shell: the installer goes
            # on by itself.
            kill_as_root '^/bin/sh [^ ]*/cleanup\.s[h]$' >/dev/null
            ;;
        esac
        after_kill "$dir"
        result=neither
        if cmp -s "$work/R" "$work/A"; then result=A; elif cmp -s "$work/R" "$work/U"; then result=uninstalled; fi
        echo "uninstallation, $target killed: exit code $killed_status, journal left: $left, recovery: ${said:-none}, state $result" >>"$work/summary"
        case $target:$killed_status:$left:$result:$said in
        setup:137:yes:A:"rolled back" | setup:*:no:uninstalled: | script:2:no:A: | script:0:no:uninstalled:) ;;
        *)
            fail "uninstallation, $target killed: exit code $killed_status, journal left: $left, recovery \"$said\", state $result"
            [ "$result" != neither ] || same R A
            ;;
        esac
    done
    echo "== summary"
    cat "$work/summary"
    ;;
cancel)
    dir=/usr/local/bin/Oem
    install_a "$dir"
    for when in '^Uncompress' "^Finali[sz]e installation"; do
        put_back_a "$dir"
        start --default
        until grep -q "$when" "$out" || ! alive "$pid"; do
            sleep 0.01
        done
        kill -INT "$pid" 2>/dev/null
        echo "== Ctrl-C at \"$when\", $(($(now_ms) - started)) ms"
        finish
        settle
        sed 's/^/  | /' "$out"
        [ "$status" -eq 2 ] || fail "exit code $status after Ctrl-C at \"$when\", expected 2"
        state now "$dir"
        clean now
        same now A || fail "Ctrl-C at \"$when\" changed A"
    done
    ;;
trust)
    dir=/opt/Oem
    at_a=no
    mine=$dir/Profiles/Beams/mine.zkp
    spot="$dir/Profiles/Generic/Spot 300.zkp"
    beside="$dir/Profiles/Generic/Spot 300 ($label).zkp"
    asroot useradd --create-home --shell /bin/sh --user-group "$attacker" || { echo "FAIL: no user $attacker" && exit 1; }
    tar -cf "$work/none.tar" -T /dev/null
    # shellcheck disable=SC2016,SC2086
    asroot sh -c 'mkdir -p /usr/local/lib && for f; do echo "${f##*/} of another program" >"$f" && chmod 755 "$f" || exit 1; done' \
        - $foreign || fail "cannot put the other program's libraries"
    foreign_sums >"$work/foreign"

    echo "== A and B, each by a clean run"
    serve "$repo_a"
    trun 0 --default --dir "$dir"
    tstate A
    clean A
    grep -q "^$dir/Player " "$work/A" || fail "A has no Player"
    foreign_sums >"$work/foreign.A"
    asroot sh "$self" save "$dir" "$work/A.tar" || fail "cannot keep a copy of A"
    serve "$repo_b"
    trun 0 --default
    tstate B
    clean B
    grep -q "^$spot f " "$work/B" || fail "B has no $spot"
    grep -q "^$dir/Profiles/Beams d 1777 root:root" "$work/B" || fail "B has no shared folder Profiles/Beams"
    [ "$failures" -eq 0 ] || exit 1
    [ "$(cat "$work/foreign.A")" = "$(cat "$work/foreign")" ] ||
        fail "the other program's libraries changed by the installation: $(tr '\n' ' ' <"$work/foreign.A")"
    foreign_kept update

    lock_case
    script_case
    unswappable_case

    echo "== killed once $dir/Profiles/Beams is in place; she saves there"
    before=$failures
    kill_when test -d "$dir/Profiles/Beams"
    # shellcheck disable=SC2016
    as_her sh -c 'echo "Name=My beam" >"$1"' - "$mine" || fail "she cannot save $mine"
    make_deep "$deep_beams"
    recover_only
    [ "$said" = "rolled back" ] || fail "the recovery says \"$said\", not \"rolled back\""
    tstate now
    clean now
    her_file "$mine" "Name=My beam"
    deep_kept "after the recovery" "$deep_beams"
    like now A "$(without "$dir/Profiles/Beams")"
    # The next cases start from that state, or, when it is not what it
    # should be, from A without her folder in Profiles/Beams.
    beams=yes
    if [ "$failures" -ne "$before" ]; then
        beams=no
        reset_a
    fi

    echo "== the update over her own $spot"
    # shellcheck disable=SC2016
    as_her sh -c 'echo "Name=My spot" >"$1"' - "$spot" || fail "she cannot save $spot"
    make_deep "$deep_generic"
    deep=$deep_generic
    [ "$beams" = no ] || deep="$deep $deep_beams"
    trun 0 --default
    tstate now
    clean now
    her_file "$spot" "Name=My spot"
    [ "$beams" = no ] || her_file "$mine" "Name=My beam"
    grep -q "^$(literal "$beside") f [0-7]* root:root \$" "$work/now" ||
        fail "the release's profile is not beside hers, root's, as $beside"
    grep -qF "$beside" "$log" || fail "the log does not name $beside"
    like now B "$(without "$spot" "$mine")s|/Spot 300 ($label)\.zkp|/Spot 300.zkp|"
    deep_all "after the update"

    echo "== uninstalled, then installed again, with her folders in place"
    trun 0 --uninstall
    tstate now
    clean now
    if grep -q "^$dir/Player " "$work/now"; then fail "the uninstallation left the Player"; fi
    deep_all "after the uninstallation"
    her_file "$spot" "Name=My spot"
    [ "$beams" = no ] || her_file "$mine" "Name=My beam"
    foreign_kept uninstallation
    trun 0 --default --dir "$dir"
    tstate now
    clean now
    # The list of placed paths of an update names release 1's too.
    like now B "$(without "$spot" "$mine")s|/Spot 300 ($label)\.zkp|/Spot 300.zkp|" '\|  /usr/local/Oem\.files$|d'
    deep_all "after the installation"
    her_file "$spot" "Name=My spot"
    [ "$beams" = no ] || her_file "$mine" "Name=My beam"
    foreign_kept "installation after it"
    ;;
*)
    echo "usage: $0 kill SEED:setup|root|commit... | installed | fulldisk | cancel | uninstall | trust" >&2
    exit 2
    ;;
esac
rm -rf "$work"
[ "$failures" -eq 0 ] || exit 1
echo "update end-to-end run passed"
