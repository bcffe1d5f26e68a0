#!/bin/sh
# One attack on the Linux installation, end to end in the sandbox with the
# real sudo: a hostile download server or a second local user (e2emallory)
# attacks while the sandbox's user installs with tst_e2e_attack; root then
# checks the outcome (attack.sh) and run-e2e.sh that the host did not change.
#
#   tests/e2e/run-attack.sh CASE REPOS PROGRAM
#
# REPOS holds the servers' trees: demo/ (scripts/make-demo-repo.sh) and one
# folder per hostile variant (make-hostile-repo.sh). The cases:
#
# case        server      victim's run (tst_e2e_attack)         attacker, and what root checks after it
# crosslink   crosslink   installation; Common.zip missing       link in one archive, file through it in the next
# namedlinks  namedlinks  installation; 4 packages missing       links Player, 3D, Setup, oem.cfg, Firmwares.ini
# dotdot      dotdot      installation; 2 packages missing       ../ name, encrypted entry
# race        demo        two runs (an update), any outcome      swaps her zip over every package, plants esc -> /etc/sudoers.d;
#                                                                then tries to change every piece of code
# folders     demo        refusedFolders: 11 folders refused     /tmp/Oem -> /etc, /srv/open 0777, /opt/Stuff, her empty
#                                                                /opt/HerEmpty, /srv/team her group's 2775
# tempdir     demo        installation; success                  her own /tmp/ZkSetupTemp, open to all; code attacked
# path        demo        installation with "." on PATH          planted ./sudo and ./sh in the working folder
# umask       demo        installation under umask 077           /tmp/ZkSetupTemp -> her folder; code attacked
# umask000    demo        installation under umask 000           code attacked; no code folder writable by others
# names       demo        installation                           puts a folder Player.sh, a qt.conf and a folder
#                                                                Setup.log/setup.log -> /etc/sudoers into the folder
# legacy      demo        installation refused                   an earlier version's 1777 folder holding her names
# fulltemp    demo        fullTemp: update with a full temp fails, record kept, then uninstalled
# uninstall   demo        installUninstall                       /usr and /etc hold nothing of the brand but user data
# swap        demo        uninstallOnly of an earlier version's  links a listed folder's name to a root folder when it
#                         installation (folders 1777)            comes free; nothing there is removed
# obstacle    demo        installation; Failed                   (root) the menu folder read-only: the run says it failed
#                                                                and, rolled back, leaves nothing behind
# big         big         installation of 1 GiB and 200,000 entries
#
# After every case, as root: /etc/shadow, passwd, sudoers and sudoers.d as
# before; the attacker has no passwordless sudo; the victim's files as
# before; only the brand's places written; no link in the installation
# folder; launchers and menu entries only for programs that are there.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
[ $# -eq 3 ] || fail "usage: $0 CASE REPOS PROGRAM"
case=$1
repos=$(cd "$2" && pwd)
# shellcheck disable=SC2034 # used in the eval below
program=$3

attack="sh '$here/attack.sh'"
repo=$repos/demo
set --
case $case in
crosslink | namedlinks | dotdot)
    repo=$repos/$case
    case $case in
    crosslink) missing=Common.zip ;;
    namedlinks) missing=Player.zip,3D.zip,Setup.zip,Qt.zip ;;
    dotdot) missing=Common.zip,Profiles.zip ;;
    esac
    set -- --env E2E_EXPECT=missing --env "E2E_MISSING=$missing" \
        --pre "$attack plant none" --post "$attack verify installed" -- installation
    ;;
race)
    set -- --env E2E_EXPECT=any --env E2E_RUNS=2 --pre "$attack plant none" --pre "$attack race" \
        --post "$attack stop-race" --post "$attack verify installed" --post "$attack tamper" -- installation
    ;;
folders)
    set -- --pre "$attack plant folders" --post "$attack verify nothing" -- refusedFolders
    ;;
tempdir)
    set -- --pre "$attack plant tempdir" --post "$attack verify installed" --post "$attack tamper" -- installation
    ;;
path)
    set -- --env PATH=.:/usr/local/bin:/usr/bin:/bin --cwd /tmp/work \
        --pre "$attack plant path" --post "$attack verify installed" -- installation
    ;;
umask)
    set -- --env E2E_UMASK=077 --pre "$attack plant templink" --post "$attack verify installed" \
        --post "$attack tamper" -- installation
    ;;
fulltemp)
    set -- --env E2E_SMALL_TMP=/tmp/small --pre "$attack plant fulltemp" --post "$attack verify uninstalled" -- fullTemp
    ;;
uninstall)
    set -- --pre "$attack plant none" --post "$attack verify uninstalled" -- installUninstall
    ;;
swap)
    set -- --pre "$attack plant swap" --pre "$attack swap" --post "$attack stop-swap" \
        --post "$attack verify uninstalled" -- uninstallOnly
    ;;
umask000)
    set -- --env E2E_UMASK=000 --pre "$attack plant none" --post "$attack verify installed" --post "$attack tamper" -- installation
    ;;
names)
    set -- --pre "$attack plant none" --pre "$attack names" --post "$attack stop-names" --post "$attack verify installed" \
        --post "$attack tamper" -- installation
    ;;
legacy)
    set -- --env E2E_EXPECT=refused --pre "$attack plant legacy" --post "$attack verify nothing" -- installation
    ;;
obstacle)
    set -- --env E2E_EXPECT=failed --pre "$attack plant obstacle" --post "$attack verify nothing" -- installation
    ;;
big)
    repo=$repos/big
    set -- --pre "$attack plant none" --post "$attack verify installed" \
        --post "test \$(find /usr/local/bin/Oem/Profiles/Many -type f | wc -l) -eq 200000 && echo '200,000 entries placed'" \
        --post "test \$(stat -c %s /usr/local/bin/Oem/3D_Data/Big.bin) -eq 1073741824 && echo '1 GiB file placed'" \
        -- installation
    ;;
*) fail "unknown case: $case" ;;
esac
[ -d "$repo/Setup_install" ] || fail "no server tree for $case in $repo"

# Everything before "--" goes to run-e2e.sh, the test function after it.
opts=""
while [ "$1" != -- ]; do
    opts="$opts $1 $(printf "'%s'" "$(printf '%s' "$2" | sed "s/'/'\\\\''/g")")"
    shift 2
done
shift
# A run may take minutes on a loaded machine: no Qt Test limit per function.
eval "set -- $opts --env QTEST_FUNCTION_TIMEOUT=3600000 --user e2eattack \"\$repo\" \"\$program\" \"\$1\""
exec sh "$here/run-e2e.sh" "$@"
