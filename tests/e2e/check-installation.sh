#!/bin/sh
# Checks what a default installation of brand "oem" from the demo server left
# on the system. Runs as any user (the installed files are readable by all).
#
#   tests/e2e/check-installation.sh installed|uninstalled|absent
#
# installed    everything a default installation puts in place, working
# uninstalled  what an uninstallation removes is gone; the profiles stay
# absent       nothing was ever installed
# Prints one line per failed check; exit status 1 when any failed.
set -u
mode=${1:?usage: $0 installed|uninstalled|absent}

dir=/usr/local/bin/Oem
record=/usr/local/Oem.log
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
present() {
    for path in "$@"; do
        [ -e "$path" ] || fail "missing: $path"
    done
}
gone() {
    for path in "$@"; do
        if [ -e "$path" ] || [ -L "$path" ]; then
            fail "still there: $path"
        fi
    done
}
# same FILE TEXT: the file holds exactly TEXT (no line feed added).
same() {
    expected=$(printf '%s' "$2" | od -An -c)
    actual=$(od -An -c "$1" 2>/dev/null)
    [ "$actual" = "$expected" ] ||
        fail "$1 holds '$(tr '\n' '|' <"$1" 2>&1)', expected '$(printf '%s' "$2" | tr '\n' '|')' (| for a line feed)"
}

# Launcher, program file, desktop file, display name, icon.
apps="Player:Player:player:Player:Player
Pro:Pro:pro:Pro:Pro
Pro2:Pro2:pro2:Pro 2:Pro2
Korvex:KORVEX:korvex:Korvex:Korvex
SkyDome:SkyDome:skydome:SkyDome:SkyDome"

check_installed() {
    present "$dir/3D" "$dir/3D_Data/Models/Stage.obj" "$dir/Manuals/Player.pdf" \
        "$dir/Profiles/Generic/RGB.zkp" "$dir/Readme.txt" "$dir/System/Colours.txt" "$dir/DMX-USB-1.aeb" \
        "$dir/Firmwares.ini" "$dir/oem.cfg" "$dir/setup_win_oem.sh" \
        /usr/local/lib/Qt/5.14.2/gcc_64/lib/libzkqtcore.so.5
    [ -x "$dir/setup_win_oem" ] || fail "not an executable file: $dir/setup_win_oem"
    [ ! -e "$dir/Setup" ] || fail "the installed setup program kept its package name: $dir/Setup"
    grep -qx '\[Firmwares\]' "$dir/Firmwares.ini" 2>/dev/null || fail "$dir/Firmwares.ini is not the server's"
    same "$dir/Versions.ini" "Player=2.4.1
Pro=3.10.0
Pro2=1.7.2
Korvex=1.2.0
Skydome=2.0.5
3D=1.1.3"

    # The record: written as root, not changeable by users.
    same "$record" "Path=$dir"
    [ "$(stat -c %U "$record" 2>/dev/null)" = root ] || fail "$record is not owned by root"
    [ -n "$(find "$record" -perm /022 2>/dev/null)" ] && fail "$record is writable by others"
    # Beside it, the highest repository release accepted: root's, 0644.
    release=/usr/local/Oem.release
    grep -Eqx '[1-9][0-9]*' "$release" 2>/dev/null || fail "$release holds no release number"
    [ "$(stat -c '%U %a' "$release" 2>/dev/null)" = "root 644" ] || fail "$release is not root's with mode 644"

    echo "$apps" | while IFS=: read -r launcher program desktop name icon; do
        [ -L "/usr/bin/$launcher.sh" ] || echo "FAIL: not a link: /usr/bin/$launcher.sh"
        [ "$(readlink "/usr/bin/$launcher.sh")" = "$dir/$launcher.sh" ] ||
            echo "FAIL: /usr/bin/$launcher.sh points at $(readlink "/usr/bin/$launcher.sh")"
        # The program needs the library of Qt.zip, which only the launcher's
        # library path finds; its line proves package, library and launcher.
        out=$("/usr/bin/$launcher.sh" 2>&1)
        [ "$out" = "$program: zkqtcore 5.14.2" ] || echo "FAIL: /usr/bin/$launcher.sh printed: $out"
        [ "$(stat -c %U "$dir/$program" 2>/dev/null)" = root ] || echo "FAIL: $dir/$program is not owned by root"
        entry=/usr/share/applications/$desktop.desktop
        if [ ! -f "$entry" ]; then
            echo "FAIL: missing: $entry"
            continue
        fi
        err=$(desktop-file-validate "$entry" 2>&1) || echo "FAIL: desktop-file-validate $entry: $err"
        grep -qx "Name=$name" "$entry" || echo "FAIL: $entry has no line Name=$name"
        grep -qx "Exec=$dir/$launcher.sh" "$entry" || echo "FAIL: $entry has no line Exec=$dir/$launcher.sh"
        grep -qx "Icon=$dir/$icon.ico" "$entry" || echo "FAIL: $entry has no line Icon=$dir/$icon.ico"
        [ -s "$dir/$icon.ico" ] || echo "FAIL: missing icon: $dir/$icon.ico"
    done >"${TMPDIR:-/tmp}/check-apps.$$"
    if [ -s "${TMPDIR:-/tmp}/check-apps.$$" ]; then
        cat "${TMPDIR:-/tmp}/check-apps.$$"
        failures=$((failures + $(wc -l <"${TMPDIR:-/tmp}/check-apps.$$")))
    fi
    rm -f "${TMPDIR:-/tmp}/check-apps.$$"

    # Started directly, without the launcher's library path, it cannot run.
    if "$dir/Player" >/dev/null 2>&1; then
        fail "$dir/Player runs without the installed library; the launcher check proves nothing"
    fi

    [ "$(readlink /usr/share/doc/Oem/Manuals)" = "$dir/Manuals" ] || fail "/usr/share/doc/Oem/Manuals does not link $dir/Manuals"
    [ -f /usr/share/doc/Oem/Manuals/Pro.pdf ] || fail "the manuals are not reachable through /usr/share/doc/Oem/Manuals"

    rules=/etc/udev/rules.d/60-Oem.rules
    present "$rules"
    [ "$(grep -c '^SUBSYSTEM == "usb", ACTION == "add", ' "$rules" 2>/dev/null)" = 3 ] || fail "$rules does not hold three USB rules"
    for ids in 0403:9320 0403:9321 0483:a1df; do
        grep -q "ATTR{idVendor} == \"${ids%:*}\", ATTR{idProduct} == \"${ids#*:}\", GROUP = \"plugdev\", MODE = \"0666\"" "$rules" 2>/dev/null ||
            fail "$rules has no rule for $ids"
    done
    [ "$(readlink /usr/local/lib/libftd2xx.so)" = /usr/local/lib/libftd2xx.so.1.3.6 ] || fail "/usr/local/lib/libftd2xx.so is not linked"
    [ "$(readlink /usr/local/lib/libusb-0.1.so.4)" = /usr/local/lib/libusb-0.1.so.4.4.4 ] || fail "/usr/local/lib/libusb-0.1.so.4 is not linked"
    present /usr/local/lib/libftd2xx.so.1.3.6 /usr/local/lib/libusb-0.1.so.4.4.4
    if [ -n "${SANDBOX_SERVICES_LOG:-}" ]; then
        grep -qx '0 service udev restart' "$SANDBOX_SERVICES_LOG" || fail "udev was not restarted as root"
    fi

    gone /tmp/ZkSetupTemp
}

check_uninstalled() {
    echo "$apps" | while IFS=: read -r launcher program desktop _ _; do
        gone "/usr/bin/$launcher.sh" "$dir/$program" "/usr/share/applications/$desktop.desktop"
        gone "$dir/$launcher.sh" "$dir/$launcher.ico"
    done >"${TMPDIR:-/tmp}/check-apps.$$"
    if [ -s "${TMPDIR:-/tmp}/check-apps.$$" ]; then
        cat "${TMPDIR:-/tmp}/check-apps.$$"
        failures=$((failures + $(wc -l <"${TMPDIR:-/tmp}/check-apps.$$")))
    fi
    rm -f "${TMPDIR:-/tmp}/check-apps.$$"
    gone "$dir/3D" "$dir/3D_Data" "$dir/Manuals" "$dir/System" "$dir/Readme.txt" "$dir/Default.eff" \
        "$dir/DMX-USB-1.aeb" "$dir/Versions.ini" "$dir/Firmwares.ini" "$dir/oem.cfg" \
        "$dir/setup_win_oem" "$dir/setup_win_oem.sh" "$dir/Setup.log" /usr/local/lib/Qt \
        /usr/local/lib/libftd2xx.so /usr/local/lib/libftd2xx.so.1.3.6 \
        /usr/local/lib/libusb-0.1.so.4 /usr/local/lib/libusb-0.1.so.4.4.4 \
        /etc/udev/rules.d/60-Oem.rules /usr/share/doc/Oem /usr/local/Oem.log /usr/local/Oem.files
    # Profiles the user may have changed survive an uninstallation.
    present "$dir/Profiles/Generic/RGB.zkp"
    gone /tmp/ZkSetupTemp
}

check_absent() {
    gone "$dir" "$record" /usr/bin/Player.sh /usr/share/applications/player.desktop \
        /etc/udev/rules.d/60-Oem.rules /usr/local/lib/Qt /usr/local/lib/libftd2xx.so /usr/share/doc/Oem \
        /tmp/ZkSetupTemp
}

# Whatever the run's outcome, its transaction is over: no journal, and
# nothing staged or kept aside under the transaction's fresh names.
check_no_transaction() {
    gone /usr/local/Oem.journal
    for folder in "$dir" /usr/bin /usr/share/applications /usr/share/doc /usr/local/lib /usr/local /etc/udev/rules.d; do
        [ -d "$folder" ] || continue
        left=$(find "$folder" -maxdepth 3 -name '.zk-*' 2>/dev/null | head -3)
        [ -z "$left" ] || fail "left by the transaction: $left"
    done
}
check_no_transaction

case $mode in
installed) check_installed ;;
uninstalled) check_uninstalled ;;
absent) check_absent ;;
*)
    echo "usage: $0 installed|uninstalled|absent" >&2
    exit 2
    ;;
esac

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed ($mode)"
    exit 1
fi
echo "installation checks passed ($mode)"
