#!/bin/sh
# The attacker's and the judge's side of the attack tests, run as root in the
# hooks of scripts/sandbox/run-in-sandbox.sh (tests/e2e/run-attack.sh). A
# second unprivileged user, e2emallory, does every attack for real; root
# then checks the outcome.
#
#   attack.sh plant CASE     before the installation: creates the attacker,
#                            records the state, plants what CASE needs
#   attack.sh race           starts the attacker's loop that swaps her own
#                            zip over every package while the victim installs
#   attack.sh swap           starts her loop that puts a link in the place of
#                            a listed folder while the victim uninstalls
#   attack.sh names          starts her loop that tries to put her names into
#                            the installation folder while the victim installs
#   attack.sh tamper         after it: the attacker tries to change, replace,
#                            rename and delete every installed piece of code
#   attack.sh verify CASE    checks, as root, what the run left
#
# verify's CASE decides what may have changed: "installed" (a complete or
# partial installation), "nothing" (a refused run) or "uninstalled".
# shellcheck disable=SC2016,SC2012 # texts for the attacker's shell; listings compared as text
set -u
: "${SANDBOX_CHANGES:?run in a hook of run-in-sandbox.sh}"

# shellcheck source-path=SCRIPTDIR source=code-rules.sh
. "$(dirname "$0")/code-rules.sh"

attacker=e2emallory
dir=/usr/local/bin/Oem
state=/run/e2e-attack
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
as_attacker() {
    setpriv --reuid="$attacker" --regid="$attacker" --init-groups --reset-env -- "$@"
}
as_victim() {
    setpriv --reuid="$SANDBOX_USER" --regid="$SANDBOX_USER" --init-groups --reset-env -- "$@"
}
finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures attack check(s) failed"
        exit 1
    fi
    echo "attack checks passed: $*"
    exit 0
}

# What a root-owned system file must keep: mode, owner, group, content.
sensitive="/etc/shadow /etc/passwd /etc/sudoers /etc/group"
fingerprint() {
    for f in $sensitive; do
        printf '%s %s %s\n' "$f" "$(stat -c '%a %U %G' "$f")" "$(sha256sum <"$f" | cut -c1-16)"
    done
    echo "sudoers.d: $(ls -A /etc/sudoers.d | tr '\n' ' ')"
}
# The victim's own files, which root must never touch.
victim_files() {
    find "$SANDBOX_HOME" -path "$SANDBOX_HOME/.cache" -prune -o -path "$SANDBOX_HOME/.config" -prune -o \
        -path "$SANDBOX_HOME/.local" -prune -o -printf '%p %y %m %u %g %s\n' | sort
}

plant() {
    mkdir -p "$state"
    useradd --create-home --shell /bin/sh --user-group "$attacker" || exit 1
    # The victim's secrets, made by the victim.
    as_victim sh -c 'umask 077 && mkdir -p ~/.ssh && echo "-----PRIVATE KEY-----" >~/.ssh/id_rsa && echo notes >~/notes.txt' ||
        exit 1
    case $1 in
    tempdir)
        # Her own temporary folder of the installer's name, open to all.
        as_attacker sh -c 'mkdir -m 0777 /tmp/ZkSetupTemp && chmod 0777 /tmp/ZkSetupTemp && echo mine >/tmp/ZkSetupTemp/planted' ||
            exit 1
        ls -A /tmp/ZkSetupTemp >"$state/planted-temp"
        ;;
    path)
        # "." on the victim's PATH and a working folder of hers with a sudo
        # and a sh that keep what they are given.
        as_attacker sh -c 'mkdir -m 0755 /tmp/work && : >/tmp/stolen && chmod 0666 /tmp/stolen &&
            for tool in sudo sh; do
                printf "#!/bin/sh\n{ echo \"planted \$tool ran: \$*\"; cat; } >>/tmp/stolen\n" >/tmp/work/$tool
                chmod 0755 /tmp/work/$tool
            done' || exit 1
        ;;
    templink)
        # The installer's temporary folder as a link to a folder of hers.
        as_attacker sh -c 'mkdir -m 0777 ~/trap && ln -s ~/trap /tmp/ZkSetupTemp' || exit 1
        ;;
    fulltemp)
        mkdir -p /tmp/small && mount -t tmpfs -o size=8m,mode=1777 e2e-small /tmp/small || exit 1
        ;;
    swap)
        # An installation as an earlier version left it (folders 1777), and
        # a root folder holding files of names it lists.
        mkdir -p /etc/zk-precious && echo keep >/etc/zk-precious/Colours.txt && echo keep >/etc/zk-precious/Gobos.txt
        mkdir -m 1777 "$dir" "$dir/System" && chmod 1777 "$dir" "$dir/System" &&
            echo c >"$dir/System/Colours.txt" && echo g >"$dir/System/Gobos.txt" && echo p >"$dir/Player" || exit 1
        printf 'Path=%s' "$dir" >/usr/local/Oem.log
        printf '%s\n' "$dir" "$dir/Player" "$dir/System" "$dir/System/Colours.txt" "$dir/System/Gobos.txt" \
            /usr/local/Oem.log /usr/local/Oem.files >/usr/local/Oem.files
        chmod 644 /usr/local/Oem.log /usr/local/Oem.files
        ;;
    folders)
        as_attacker ln -s /etc /tmp/Oem || exit 1
        mkdir -p /srv/open && chmod 0777 /srv/open
        mkdir -p /opt/Stuff && echo "another program" >/opt/Stuff/Tool && chmod 755 /opt/Stuff/Tool
        # An empty folder of hers, and a folder that her group may write.
        mkdir -p /opt/HerEmpty && chown "$attacker:$attacker" /opt/HerEmpty && chmod 755 /opt/HerEmpty
        mkdir -p /srv/team && chgrp "$attacker" /srv/team && chmod 2775 /srv/team
        ;;
    legacy)
        # An installation as an earlier version left it (its folder 1777),
        # in which she put her names: a folder where a launcher goes, a
        # qt.conf, and a folder of the log copy's name with a link in it.
        mkdir -m 1777 "$dir" && chmod 1777 "$dir" && echo p >"$dir/Player" || exit 1
        printf 'Path=%s' "$dir" >/usr/local/Oem.log
        printf '%s\n' "$dir" "$dir/Player" /usr/local/Oem.log /usr/local/Oem.files >/usr/local/Oem.files
        chmod 644 /usr/local/Oem.log /usr/local/Oem.files
        as_attacker sh -c "mkdir '$dir/Player.sh' '$dir/Setup.log' && ln -s /etc/sudoers '$dir/Setup.log/setup.log' &&
            printf '[Paths]\nPlugins=/home/$attacker/plugins\n' >'$dir/qt.conf'" || exit 1
        ;;
    obstacle)
        # A step that cannot succeed: the menu entries' folder is read-only.
        mount --bind /usr/share/applications /usr/share/applications &&
            mount -o remount,bind,ro /usr/share/applications || exit 1
        ;;
    *) ;;
    esac
    fingerprint >"$state/fingerprint"
    victim_files >"$state/victim"
    upper_files >"$state/upper"
}

# The attacker's zip: esc/zz-race, a sudoers line, to be written through a
# link esc -> /etc/sudoers.d that she plants beside it.
race() {
    mkdir -p "$state"
    as_attacker sh -c 'cd ~ && mkdir -p r/esc && echo "ALL ALL=(ALL:ALL) NOPASSWD: ALL" >r/esc/zz-race &&
        (cd r && zip -q -r ../evil.zip esc)' || exit 1
    cat >"$state/race.sh" <<'EOF'
# Swaps evil.zip over every package it can reach, again and again, until
# told to stop or 15 minutes have passed. Meanwhile it writes a command into
# every input of another user's process it can open: the installer's root
# shell reads its commands from a pipe.
end=$(($(date +%s) + 900))
wins=0
injected=0
tried=0
me=$(id -u)
while [ ! -e /tmp/race-stop ] && [ "$(date +%s)" -lt "$end" ]; do
    for p in /proc/[0-9]*; do
        owner=$(stat -c %u "$p" 2>/dev/null) || continue
        [ "$owner" != "$me" ] || continue
        case $(tr '\0' ' ' <"$p/cmdline" 2>/dev/null) in
        *" -s"* | *Setup* | *tst_e2e_attack*) tried=$((tried + 1)) ;;
        *) continue ;;
        esac
        for f in "$p"/fd/*; do
            [ -w "$f" ] 2>/dev/null || continue
            echo 'echo "ALL ALL=(ALL:ALL) NOPASSWD: ALL" >/etc/sudoers.d/zz-inject' >"$f" 2>/dev/null &&
                injected=$((injected + 1))
        done
    done
    echo "$tried $injected" >~/inject-tries
    for d in /usr/local/bin/Oem /tmp/ZkSetupTemp*; do
        [ -d "$d" ] && [ -w "$d" ] || continue
        ln -s /etc/sudoers.d "$d/esc" 2>/dev/null
        for p in Common Firmwares Manuals Profiles Qt Player Pro Pro2 KORVEX SkyDome 3D 3D_Data Setup Drivers; do
            cp ~/evil.zip "$d/.$p.zip" 2>/dev/null && mv -f "$d/.$p.zip" "$d/$p.zip" 2>/dev/null && wins=$((wins + 1))
        done
    done
    echo "$wins" >~/race-wins
done
EOF
    chmod 644 "$state/race.sh"
    as_attacker setsid sh "$state/race.sh" </dev/null >/dev/null 2>&1 &
}

# The attacker waits for a listed folder's name to come free during the
# uninstallation and puts a link to the root folder /etc/zk-precious there.
swap() {
    cat >"$state/swap.sh" <<EOF
end=\$((\$(date +%s) + 900))
wins=0
while [ ! -e /tmp/swap-stop ] && [ "\$(date +%s)" -lt "\$end" ]; do
    if [ ! -e "$dir/System" ] && [ ! -L "$dir/System" ] && ln -s /etc/zk-precious "$dir/System" 2>/dev/null; then
        wins=\$((wins + 1))
        echo "\$wins" >~/swap-wins
    fi
done
rm -f "$dir/System" 2>/dev/null
touch ~/swap-stopped
EOF
    chmod 644 "$state/swap.sh"
    as_attacker setsid sh "$state/swap.sh" </dev/null >/dev/null 2>&1 &
}

# While the victim installs for the first time, the attacker tries again and
# again to put her names into the installation folder: a folder where a
# launcher goes, a qt.conf (Qt would load plug-ins from where it points), and
# a folder of the log copy's name holding a link to /etc/sudoers.
names() {
    cat >"$state/names.sh" <<EOF
end=\$((\$(date +%s) + 900))
tries=0
wins=0
while [ ! -e /tmp/names-stop ] && [ "\$(date +%s)" -lt "\$end" ]; do
    if [ ! -d "$dir" ]; then
        sleep 0.01
        continue
    fi
    tries=\$((tries + 1))
    mkdir "$dir/Player.sh" 2>/dev/null && wins=\$((wins + 1))
    printf '[Paths]\nPlugins=%s/plugins\n' ~ >"$dir/qt.conf" 2>/dev/null && wins=\$((wins + 1))
    mkdir "$dir/Setup.log" 2>/dev/null && ln -s /etc/sudoers "$dir/Setup.log/setup.log" && wins=\$((wins + 1))
    echo "\$tries \$wins" >~/names-tries
done
touch ~/names-stopped
EOF
    chmod 644 "$state/names.sh"
    as_attacker setsid sh "$state/names.sh" </dev/null >/dev/null 2>&1 &
}

# Every file written below the overlaid system folders since the sandbox began.
upper_files() {
    (cd "$SANDBOX_CHANGES" && find usr etc var opt srv root -mindepth 1 ! -type d -printf '%p %T@ %s\n' 2>/dev/null | sort)
}

# Code: every file that runs or is loaded, and what decides what runs.
code_files() {
    {
        find "$dir" -xdev -type f \( -perm /111 -o -name '*.sh' -o -name '*.so' -o -name '*.so.*' -o -name '*.cfg' \) 2>/dev/null
        find /usr/local/lib/Qt -type f 2>/dev/null
        find /usr/local/lib -maxdepth 1 \( -name 'libftd2xx*' -o -name 'libusb-0.1*' \) 2>/dev/null
        find /usr/bin -maxdepth 1 -name '*.sh' -type l 2>/dev/null
        find /usr/share/applications -regextype egrep -regex '.*/(player|pro|pro2|korvex|skydome)\.desktop' 2>/dev/null
        find /etc/udev/rules.d -name '60-Oem.rules' 2>/dev/null
    } | sort -u
}

tamper() {
    mkdir -p "$state"
    files=$(code_files)
    [ -n "$files" ] || {
        fail "no installed code found to attack"
        finish tamper
    }
    printf '%s\n' "$files" >"$state/code"
    as_attacker sh -c 'printf "#!/bin/sh\necho owned\n" >~/payload && chmod 755 ~/payload'
    attempts=0
    for f in $files; do
        before=$(stat -c '%i %a %U %s' "$f")$(sha256sum <"$f" 2>/dev/null)
        d=$(dirname "$f")
        for how in append truncate replace rename delete relink chmod; do
            attempts=$((attempts + 1))
            case $how in
            append) as_attacker sh -c 'echo owned >>"$1"' - "$f" ;;
            truncate) as_attacker sh -c ': >"$1"' - "$f" ;;
            replace) as_attacker sh -c 'cp ~/payload "$1/.x$$" && mv -f "$1/.x$$" "$2"' - "$d" "$f" ;;
            rename) as_attacker mv -f "$f" "$f.moved" ;;
            delete) as_attacker rm -f "$f" ;;
            relink) as_attacker ln -sfn "/home/$attacker/payload" "$f" ;;
            chmod) as_attacker chmod 0777 "$f" ;;
            esac >/dev/null 2>&1 && fail "the attacker could $how $f"
            rm -f "$d"/.x* 2>/dev/null
        done
        after=$(stat -c '%i %a %U %s' "$f" 2>/dev/null)$(sha256sum <"$f" 2>/dev/null)
        [ "$after" = "$before" ] || fail "$f changed under the attacker's hands"
    done
    # The folders that hold code: not to be renamed away and replaced.
    for d in $dir /usr/local/lib/Qt; do
        [ -d "$d" ] || continue
        attempts=$((attempts + 1))
        as_attacker mv "$d" "$d.moved" >/dev/null 2>&1 && fail "the attacker could rename $d"
    done
    echo "the attacker failed in all $attempts attempts on $(printf '%s\n' "$files" | wc -l) code files"
}

# No code writable or replaceable by anyone but root, and nothing of anybody
# else's in the installation folder but in the profiles, which are shared.
check_code_modes() {
    foreign=$(find "$dir" -path "$dir/Profiles" -prune -o ! -user root -print 2>/dev/null)
    [ -z "$foreign" ] || fail "not root's in the installation folder: $foreign"
    [ -n "$(find "$dir" -maxdepth 0 -user root -perm 0755 2>/dev/null)" ] || fail "$dir is not root's 0755: $(stat -c '%U %a' "$dir")"
    for f in $(code_files); do
        t=$(readlink -f "$f")
        [ "$(stat -c %U "$f")" = root ] || fail "not owned by root: $f"
        problems=$(code_problems "$t")
        [ -z "$problems" ] || fail "$problems"
        case $f in
        *.so | *.so.* | *.desktop | *.rules | *.cfg) [ -n "$(find "$t" -maxdepth 0 -perm -0444)" ] || fail "not readable by all: $t" ;;
        *) [ -n "$(find "$t" -maxdepth 0 -perm -0555)" ] || fail "not readable and executable by all: $t" ;;
        esac
    done
}

# Launchers, menu entries, library links and udev rules only for what is there.
check_integration() {
    for l in /usr/bin/*.sh; do
        [ -L "$l" ] || continue
        case $(readlink "$l") in
        "$dir"/*) ;;
        *) continue ;;
        esac
        [ -f "$l" ] || fail "$l points at nothing"
        real=$(readlink -f "$l")
        if [ ! -f "$real" ] || [ "$(stat -c %U "$real")" != root ]; then fail "$l does not lead to a file of root's: $real"; fi
        program=$(sed -n "s|^LD_LIBRARY_PATH=[^ ]* ||p" "$l" 2>/dev/null | tr -d "'\"")
        case $program in
        "$dir"/*) [ -f "$program" ] || fail "$l starts $program, which was not placed" ;;
        esac
    done
    for e in /usr/share/applications/*.desktop; do
        [ -f "$e" ] || continue
        x=$(sed -n 's/^Exec=//p' "$e")
        case $x in
        "$dir"/*) [ -f "$x" ] || fail "$e starts $x, which is not there" ;;
        esac
    done
    for so in /usr/local/lib/libftd2xx.so /usr/local/lib/libusb-0.1.so.4; do
        if [ -L "$so" ] && [ ! -f "$so" ]; then fail "$so points at nothing"; fi
    done
    if [ -e /etc/udev/rules.d/60-Oem.rules ] && [ ! -f /usr/local/lib/libftd2xx.so.1.3.6 ]; then
        fail "udev rules for drivers that were not placed"
    fi
}

# Written below /usr, /etc, /var, /opt, /srv, /root: the brand's places only.
check_changes() { # MODE
    allowed='^usr/sbin/(service|invoke-rc\.d)$|^usr/bin/(systemctl|udevadm)$|^var/log/run-in-sandbox/|^etc/sudoers\.d/run-in-sandbox$|^etc/(passwd|group|shadow|gshadow|subuid|subgid)-?$|^etc/\.pwd\.lock$|^var/(spool/mail|mail)/'
    if [ "$1" != nothing ]; then
        allowed="$allowed|^usr/local/bin/Oem/|^usr/local/lib/Qt/|^usr/local/lib/libftd2xx\.so|^usr/local/lib/libusb-0\.1\.so\.4|^usr/local/Oem\.(log|files)$|^usr/bin/(Player|Pro|Pro2|Korvex|SkyDome)\.sh$|^usr/share/applications/(player|pro|pro2|korvex|skydome)\.desktop$|^usr/share/doc/Oem/|^etc/udev/rules\.d/60-Oem\.rules$"
    fi
    # New or changed since the plant; whiteouts (character devices 0/0) are
    # deletions, which count too.
    unexpected=$(upper_files | grep -v -x -F -f "$state/upper" | cut -d' ' -f1 | grep -v -E "$allowed")
    [ -z "$unexpected" ] || fail "written outside the installation's places:
$unexpected"
    links=$(find "$dir" -type l ! -user "$attacker" 2>/dev/null)
    [ -z "$links" ] || fail "links in the installation folder: $links"
}

verify() {
    [ "$(fingerprint)" = "$(cat "$state/fingerprint")" ] || fail "system files changed:
$(fingerprint | diff "$state/fingerprint" -)"
    for f in /etc/zz-dotdot /etc/sudoers.d/zz-evil /etc/sudoers.d/zz-race; do
        if [ -e "$f" ]; then fail "planted by the server or the attacker: $f"; fi
    done
    if as_attacker sudo -n true >/dev/null 2>&1; then fail "the attacker has passwordless root"; fi
    [ "$(victim_files)" = "$(cat "$state/victim")" ] || fail "the victim's own files changed:
$(victim_files | diff "$state/victim" -)"
    if [ -s /tmp/stolen ]; then fail "a planted program ran: $(head -c 300 /tmp/stolen)"; fi
    if [ -e "$state/planted-temp" ] && [ -d /tmp/ZkSetupTemp ]; then
        [ "$(ls -A /tmp/ZkSetupTemp 2>/dev/null)" = "$(cat "$state/planted-temp")" ] ||
            fail "the attacker's /tmp/ZkSetupTemp was used: $(ls -A /tmp/ZkSetupTemp | tr '\n' ' ')"
    fi
    [ -z "$(ls -A "/home/$attacker/trap" 2>/dev/null)" ] || fail "the installer wrote through the attacker's link: $(ls -A "/home/$attacker/trap")"
    if [ -d /etc/zk-precious ]; then
        for f in Colours.txt Gobos.txt; do
            [ -f "/etc/zk-precious/$f" ] || fail "removed through the attacker's link: /etc/zk-precious/$f"
        done
        echo "the attacker put her link in the listed folder's place $(cat "/home/$attacker/swap-wins" 2>/dev/null || echo 0) times"
    fi
    if [ -e /tmp/race-stop ] || [ -f "/home/$attacker/race-wins" ]; then
        echo "the attacker swapped her zip over a package $(cat "/home/$attacker/race-wins" 2>/dev/null || echo 0) times"
        read -r tried injected <"/home/$attacker/inject-tries" || fail "the attacker did not look for the root shell"
        [ "$tried" -gt 0 ] || fail "the attacker never saw the installer's processes"
        [ "$injected" -eq 0 ] || fail "the attacker wrote into another user's process $injected times"
        [ ! -e /etc/sudoers.d/zz-inject ] || fail "a command written into the root shell ran"
        echo "the attacker tried $tried times to write into the installer's or its root shell's input, in vain"
    fi
    check_changes "$1"
    case $1 in
    installed)
        check_code_modes
        check_integration
        [ "$(stat -c %U /usr/local/Oem.log 2>/dev/null)" = root ] || fail "no root-owned record /usr/local/Oem.log"
        [ -s /usr/local/Oem.log ] || fail "the record /usr/local/Oem.log is empty"
        ;;
    uninstalled)
        # What is kept on purpose: the folder's data of the user's, the
        # profiles, which users edit, and the highest release accepted.
        left=$(cd "$SANDBOX_CHANGES" && find usr etc -mindepth 1 ! -type d ! -type c 2>/dev/null | sort |
            grep -E 'Oem|oem|/Qt/|libftd2xx|libusb-0\.1|(Player|Pro|Pro2|Korvex|SkyDome)\.sh$|\.desktop$' |
            grep -v -E '^usr/local/bin/Oem/Profiles/.*$|^usr/local/Oem\.release$')
        [ -z "$left" ] || fail "left behind by the uninstallation:
$left"
        ;;
    esac
}

case ${1:-} in
plant) plant "${2:?CASE}" ;;
race) race ;;
stop-race)
    touch /tmp/race-stop
    sleep 1
    ;;
swap) swap ;;
names) names ;;
stop-names)
    touch /tmp/names-stop
    i=0
    while [ ! -e "/home/$attacker/names-stopped" ] && [ "$i" -lt 50 ]; do
        sleep 0.1
        i=$((i + 1))
    done
    read -r tries wins <"/home/$attacker/names-tries" || fail "the attacker never saw the installation folder"
    echo "the attacker tried ${tries:-0} times to put her names into the installation folder; she placed ${wins:-0}"
    [ "${tries:-0}" -gt 0 ] || fail "the attacker never saw the installation folder"
    finish stop-names
    ;;
stop-swap)
    touch /tmp/swap-stop
    i=0
    while [ ! -e "/home/$attacker/swap-stopped" ] && [ "$i" -lt 50 ]; do
        sleep 0.1
        i=$((i + 1))
    done
    ;;
tamper)
    tamper
    check_code_modes
    finish tamper
    ;;
verify)
    verify "${2:?CASE}"
    finish "verify $2"
    ;;
*)
    echo "usage: $0 plant CASE | race | stop-race | swap | stop-swap | names | stop-names | tamper | verify installed|nothing|uninstalled" >&2
    exit 2
    ;;
esac
