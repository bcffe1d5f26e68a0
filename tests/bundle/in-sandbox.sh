#!/bin/sh
# The inside of tests/bundle/run-bundle-test.sh: runs as root in the sandbox
# (a pre hook of scripts/sandbox/run-in-sandbox.sh, with the demo server
# already listening for the modes that need it). Mounts an overlay of the
# minimal Debian system (changes in memory, gone with the sandbox), makes a
# user "bundle" with a password and a sudoers entry that asks for it, and
# chroots into it for each step. One mode per run:
#
#   libraries   no Qt and no QuaZip on the system; every library the program
#               and its plug-ins need resolves, bundled ones from the bundle
#               and the others from the system; RPATH, and Qt looks
#               for plug-ins in the unpacked folder only (not in the system's
#               Qt folder, even when it exists and anybody may write to it)
#   launcher    the stub (no server: exit code 4 means a brand was found):
#               brand from the file's name, a folder's name or a marker file
#               beside it; the temporary folders it refuses (open to others,
#               noexec) and takes; a truncated and a damaged file; each
#               unpacked folder is removed after the run
#   unattended  --unattended --default as the user (password on standard
#               input): the installation is in place, root unpacked with the
#               program in the user's unpacked folder; then --uninstall as root
#   wizard      logos in WebP and TIFF are read with the bundle's plug-ins;
#               the wizard on the virtual display: its window shows, with the
#               JPEG logo read by the bundle's plug-in; the running program is
#               the unpacked one, from a folder of mode 0700 that only the
#               user owns, with the bundled libraries and plug-ins mapped; a
#               screenshot in OUT_DIR/bundle-wizard.png; the folder is removed
#               once the program was ended (REPO: its logos in those formats)
#
#   tests/bundle/in-sandbox.sh MODE ROOTFS RELEASE_DIR REPO OUT_DIR
set -u
mode=$1
rootfs=$2
release=$3
repo=$4
out=$5

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
abort() {
    echo "FAIL: $*"
    exit 1
}

# --- the system --------------------------------------------------------------

base=/run/bundle-test
R=$base/root
mkdir -p "$base/upper" "$base/work" "$R" || abort "cannot make $base"
chmod 700 "$base"
mount -t overlay bundle-rootfs -o "lowerdir=$rootfs,upperdir=$base/upper,workdir=$base/work" "$R" ||
    abort "cannot mount an overlay of $rootfs"
mount -t proc bundle-proc "$R/proc" || abort "cannot mount /proc in the test system"
mount --rbind /dev "$R/dev" || abort "cannot bind /dev into the test system"
if [ "$mode" = wizard ]; then
    # A display of the sandbox's own (its /tmp and its network are private):
    # nothing else on the machine can take its number, answer on its socket
    # or stop it.
    here=$(cd "$(dirname "$0")" && pwd)
    # shellcheck source=scripts/private-display.sh
    . "$here/../../scripts/private-display.sh"
    mkdir -p "$base/x"
    start_private_display "$base/x" || abort "the virtual display (Xvfb) did not start"
    mkdir -p "$R/tmp/.X11-unix"
    mount --bind /tmp/.X11-unix "$R/tmp/.X11-unix" || abort "cannot bind the display's socket"
fi
printf '127.0.0.1 localhost\n127.0.1.1 %s\n' "$(hostname)" >"$R/etc/hosts"
# As in the sandbox: recorders instead of the services, the folders a desktop has.
for tool in /usr/sbin/service /usr/bin/systemctl /usr/sbin/invoke-rc.d /usr/bin/udevadm; do
    printf '#!/bin/sh\nexit 0\n' >"$R$tool"
    chmod 755 "$R$tool"
done
mkdir -p "$R/etc/udev/rules.d" "$R/usr/share/applications"

inroot() { chroot "$R" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
inroot useradd --create-home --shell /bin/sh --user-group bundle || abort "useradd failed in the test system"
# shellcheck disable=SC2016 # a dollar sign in the password, on purpose
password='Bundle "pw" $x'
printf 'bundle:%s\n' "$password" | inroot chpasswd || abort "chpasswd failed in the test system"
(umask 077 && printf '%s\n' "$password" >"$base/password")
printf 'Defaults:bundle !lecture, timestamp_timeout=0\nbundle ALL=(ALL:ALL) ALL\n' >"$R/etc/sudoers.d/bundle"
chmod 440 "$R/etc/sudoers.d/bundle"
H=/home/bundle
# The user's numbers (the sandbox's own user list does not know the name).
uid=$(inroot id -u bundle)
gid=$(inroot id -g bundle)
# asuser [NAME=VALUE]... COMMAND...: as the user in the test system, with a clean environment.
asuser() {
    chroot "$R" /usr/bin/setpriv --reuid=bundle --regid=bundle --init-groups \
        /usr/bin/env -i HOME=$H USER=bundle LOGNAME=bundle SHELL=/bin/sh PATH=/usr/local/bin:/usr/bin:/bin \
        LANG=C.UTF-8 "$@"
}
# place FILE PATH: FILE as the user's own program at PATH (inside the test system).
place() {
    mkdir -p "$R$(dirname "$2")"
    cp "$1" "$R$2"
    chmod 755 "$R$2"
    chown -R "$uid:$gid" "$R$H"
}
bundle=$release/Setup-linux-x86_64
system_libs=$(sed -n '/^# system/,/^#/{/^#/d;p}' "$release/libraries.txt")
[ -n "$system_libs" ] || abort "no system libraries listed in $release/libraries.txt"
offset=$(sed -n 's/^offset=\([0-9][0-9]*\) *$/\1/p' "$bundle" | head -n 1)
size=$(sed -n 's/^size=\([0-9][0-9]*\) *$/\1/p' "$bundle" | head -n 1)
if [ -z "$offset" ] || [ -z "$size" ]; then
    abort "no payload offset in $bundle"
fi

# no_leftovers DIR...: no unpacked folder is left in these folders of the
# test system (the watcher looks once a second).
no_leftovers() {
    tries=0
    while :; do
        left=
        for d in "$@"; do
            left="$left$(find "$R$d" -maxdepth 1 -name 'setup-bundle.*' 2>/dev/null)"
        done
        [ -n "$left" ] || return 0
        tries=$((tries + 1))
        if [ "$tries" -gt 50 ]; then
            fail "unpacked folders left behind: $left"
            return 1
        fi
        sleep 0.1
    done
}

# --- libraries -----------------------------------------------------------------

libraries() {
    for lib in libQt5Core.so.5 libQt5Gui.so.5 libQt5Widgets.so.5 libQt5Network.so.5 libquazip1-qt5.so.1; do
        found=$(find "$R/usr" "$R/etc" "$R/opt" -name "$lib*" 2>/dev/null)
        [ -z "$found" ] || fail "the minimal system has $lib: $found"
    done
    for lib in $system_libs; do
        [ -n "$(find "$R/usr/lib" -name "$lib" 2>/dev/null)" ] || fail "system library $lib is missing on the minimal system"
    done
    glibc=$(sed -n 's/.*GLIBC_\([0-9.]*\) .*/\1/p' "$release/libraries.txt")
    have=$(inroot /usr/bin/ldd --version | sed -n '1s/.* \([0-9][0-9.]*\)$/\1/p')
    [ "$(printf '%s\n%s\n' "$glibc" "$have" | sort -t. -k1,1n -k2,2n | tail -n 1)" = "$have" ] ||
        fail "the bundle needs glibc $glibc, the minimal system has $have"

    # The payload exactly as the stub unpacks it.
    dir=/opt/bundle-check
    mkdir -p "$R$dir"
    tail -c +$((offset + 1)) "$bundle" | gzip -dc | tar -xf - -C "$R$dir" || abort "cannot unpack $bundle"
    elves=$(cd "$R$dir" && find . -type f \( -name Setup -o -name '*.so*' \) | sed 's|^\./||' | sort)
    count=0
    for elf in $elves; do
        count=$((count + 1))
        # shellcheck disable=SC2016 # $ORIGIN is the loader's
        case $elf in
        Setup) want='$ORIGIN/lib' ;;
        lib/*) want='$ORIGIN' ;;
        plugins/*) want='$ORIGIN/../../lib' ;;
        esac
        rpath=$(readelf -d "$R$dir/$elf" | sed -n 's/.*(RPATH).*\[\(.*\)\]/\1/p')
        if readelf -d "$R$dir/$elf" | grep -q NEEDED && [ "$rpath" != "$want" ]; then
            fail "$elf: RPATH '$rpath', expected '$want'"
        fi
        readelf -d "$R$dir/$elf" | grep -q '(RUNPATH)' && fail "$elf has a RUNPATH (searched after LD_LIBRARY_PATH)"
        # What the minimal system's loader makes of it.
        listed=$(inroot /lib64/ld-linux-x86-64.so.2 --list "$dir/$elf" 2>&1)
        case $listed in
        *"not found"*) fail "$elf: $(echo "$listed" | grep 'not found' | tr '\n' ' ')" ;;
        esac
        echo "$listed" | sed -n 's/^[[:space:]]*\([^[:space:]]*\) => \(\/[^[:space:]]*\) .*/\1 \2/p' |
            while read -r name path; do
                if [ -f "$R$dir/lib/$name" ]; then
                    [ "$(readlink -f "$R$path")" = "$R$dir/lib/$name" ] || echo "FAIL: $elf: the bundled $name is taken from $path"
                else
                    case $path in
                    "$dir"/*) echo "FAIL: $elf: $name from $path" ;;
                    esac
                fi
            done | grep . && failures=$((failures + 1))
    done
    [ "$count" -gt 50 ] || fail "only $count programs and libraries in the bundle"
    echo "checked $count programs and libraries on the minimal system"

    # Plug-ins only from the unpacked folder: not from the system's Qt
    # folder, even one that exists and that anybody may write to.
    qtdir=/usr/lib/x86_64-linux-gnu/qt5/plugins
    mkdir -p "$R$qtdir/platforms" "$R$qtdir/imageformats"
    chmod -R 777 "$R$qtdir"
    place "$bundle" "$H/setup_win_veltraxon"
    debug=$(asuser QT_DEBUG_PLUGINS=1 "$H/setup_win_veltraxon" --version 2>&1)
    echo "$debug" | grep -q '^Setup 1\.0$' || fail "--version printed: $debug"
    searched=$(echo "$debug" | sed -n 's/.*checking directory path "\([^"]*\)".*/\1/p' | sort -u)
    [ -n "$searched" ] || fail "no plug-in folder was searched: $debug"
    for d in $searched; do
        case $d in
        /tmp/setup-bundle.??????/*) ;;
        *) fail "Qt looked for plug-ins in $d" ;;
        esac
    done
    echo "$debug" | grep -q 'loaded library "/tmp/setup-bundle\.[^/]*/plugins/platforms/libqoffscreen\.so"' ||
        fail "the offscreen plug-in was not loaded from the bundle: $debug"
    no_leftovers /tmp
}

# --- launcher ------------------------------------------------------------------

# run_as_user EXPECTED_STATUS [NAME=VALUE]... PROGRAM ARGS...: runs it, keeps its output in $output.
run_as_user() {
    expected=$1
    shift
    rm -rf "$R$H/.local/state"
    output=$(asuser "$@" 2>&1)
    status=$?
    [ "$status" -eq "$expected" ] || fail "$*: exit code $status, expected $expected; it printed: $output"
}
# logged BRAND KEY: the value of KEY in the log of BRAND's run.
logged() {
    sed -n "s/^[^ ]* $2: //p" "$R$H/.local/state/$1 Setup/setup.log" 2>/dev/null | head -n 1
}

launcher() {
    place "$bundle" "$H/setup_win_veltraxon"
    run_as_user 4 "$H/setup_win_veltraxon" --unattended --default
    [ "$(logged Veltraxon brand)" = veltraxon ] || fail "setup_win_veltraxon: not brand veltraxon: $output"
    [ "$(logged Veltraxon launcher)" = "$H/setup_win_veltraxon" ] ||
        fail "the log names the launcher as '$(logged Veltraxon launcher)'"
    case $(logged Veltraxon program) in
    "/tmp/setup-bundle."??????"/Setup (version "*) ;;
    *) fail "the program ran from '$(logged Veltraxon program)'" ;;
    esac

    # A name without a brand: the box's unattended twin.
    place "$bundle" "$H/Downloads/Setup-linux-x86_64"
    run_as_user 2 "$H/Downloads/Setup-linux-x86_64" --unattended --default
    case $output in
    *"ERROR: no brand"*) ;;
    *) fail "without a brand: $output" ;;
    esac
    # ... and with the brand's marker file beside it.
    cp "$repo/Setup_install/OEM/veltraxon/veltraxon.cfg" "$R$H/Downloads/"
    chown "$uid:$gid" "$R$H/Downloads/veltraxon.cfg"
    run_as_user 4 "$H/Downloads/Setup-linux-x86_64" --unattended --default
    [ "$(logged Veltraxon brand)" = veltraxon ] || fail "the marker file beside the file was not found: $output"
    # The marker file wins over the name, as for the program itself.
    place "$bundle" "$H/Downloads/setup_win_lumenor"
    run_as_user 4 "$H/Downloads/setup_win_lumenor" --unattended --default
    [ "$(logged Veltraxon brand)" = veltraxon ] || fail "setup_win_lumenor beside veltraxon.cfg: $output"
    # A brand in a folder's name, and a relative path.
    place "$bundle" "$H/setup_win_lumenor/Setup-linux-x86_64"
    run_as_user 4 "$H/setup_win_lumenor/Setup-linux-x86_64" --unattended --default
    [ "$(logged Lumenor brand)" = lumenor ] || fail "setup_win_lumenor/Setup-linux-x86_64: $output"
    chroot "$R" /usr/bin/setpriv --reuid=bundle --regid=bundle --init-groups /bin/sh -c \
        "cd $H && exec env -i HOME=$H PATH=/usr/bin:/bin ./setup_win_veltraxon --unattended --default" >/dev/null 2>&1
    [ "$(logged Veltraxon launcher)" = "$H/setup_win_veltraxon" ] ||
        fail "started as ./setup_win_veltraxon, the launcher was '$(logged Veltraxon launcher)'"

    # Temporary folders: one open to others without the sticky bit is
    # passed over, one mounted noexec too; the user's own is taken.
    mkdir -p "$R/srv/shared" "$R/mnt/noexec" "$R$H/tmp"
    chmod 777 "$R/srv/shared"
    mount -t tmpfs -o mode=1777,noexec,nosuid,nodev bundle-noexec "$R/mnt/noexec" || abort "cannot mount a noexec tmpfs"
    chown "$uid:$gid" "$R$H/tmp"
    chmod 700 "$R$H/tmp"
    for case in /srv/shared:/tmp /mnt/noexec:/tmp $H/tmp:$H/tmp; do
        tmpdir=${case%%:*}
        taken=${case#*:}
        run_as_user 4 TMPDIR="$tmpdir" "$H/setup_win_veltraxon" --unattended --default
        case $(logged Veltraxon program) in
        "$taken/setup-bundle."??????"/Setup (version "*) ;;
        *) fail "with TMPDIR=$tmpdir the program ran from '$(logged Veltraxon program)', expected $taken/setup-bundle.*" ;;
        esac
    done
    # Standard input and output, the arguments and the exit code are the program's.
    printf 'not a password\n' >"$base/input"
    chmod 644 "$base/input"
    run_as_user 3 "$H/setup_win_veltraxon" --unattended --no-such-option <"$base/input"
    case $output in
    *"--unattended"*) ;;
    *) fail "a bad option did not print the help: $output" ;;
    esac

    # A truncated file and a damaged one: refused, nothing left behind.
    head -c $((offset + size - 4096)) "$bundle" >"$base/truncated"
    place "$base/truncated" "$H/bad/setup_win_veltraxon"
    run_as_user 2 "$H/bad/setup_win_veltraxon" --unattended --default
    case $output in
    *"incomplete or damaged"*) ;;
    *) fail "a truncated file: $output" ;;
    esac
    cp "$bundle" "$base/damaged"
    printf 'damage' | dd of="$base/damaged" bs=1 seek=$((offset + size / 2)) conv=notrunc 2>/dev/null
    place "$base/damaged" "$H/bad/setup_win_veltraxon"
    run_as_user 2 "$H/bad/setup_win_veltraxon" --unattended --default
    case $output in
    *"cannot unpack"*) ;;
    *) fail "a damaged file: $output" ;;
    esac
    no_leftovers /tmp "$H/tmp" /srv/shared /mnt/noexec
}

# --- unattended ----------------------------------------------------------------

unattended() {
    place "$bundle" "$H/setup_win_veltraxon"
    asuser "$H/setup_win_veltraxon" --unattended --default --password-stdin <"$base/password" >"$base/output" 2>&1
    status=$?
    cat "$base/output"
    [ "$status" -eq 0 ] || fail "the unattended installation ended with $status"
    dir=/usr/local/bin/Veltraxon
    [ "$(cat "$R/usr/local/Veltraxon.log" 2>/dev/null)" = "Path=$dir" ] || fail "no record /usr/local/Veltraxon.log"
    # Veltraxon's default: Player, Pro 2 and SkyDome with every extra.
    for file in Player Pro2 SkyDome setup_win_veltraxon veltraxon.cfg Manuals/Player.pdf Profiles/Generic/RGB.zkp; do
        [ -e "$R$dir/$file" ] || fail "missing: $dir/$file"
    done
    grep -qx 'Player=2.4.1' "$R$dir/Versions.ini" 2>/dev/null || fail "$dir/Versions.ini is not the server's"
    [ "$(stat -c '%U %a' "$R$dir/Player" 2>/dev/null)" = "root 755" ] || fail "$dir/Player is not root's with mode 755"
    [ "$(asuser /usr/bin/Player.sh 2>&1)" = "Player: zkqtcore 5.14.2" ] ||
        fail "/usr/bin/Player.sh printed: $(asuser /usr/bin/Player.sh 2>&1)"
    [ -f "$R/usr/share/applications/player.desktop" ] || fail "no menu entry player.desktop"
    log="$R$H/.local/state/Veltraxon Setup/setup.log"
    grep -q ' launcher: /home/bundle/setup_win_veltraxon$' "$log" || fail "the log names no launcher"
    # Root unpacked with the program in the user's private folder.
    unpacks=$(grep -c 'run as root: "/tmp/setup-bundle\.[A-Za-z0-9]\{6\}/Setup" --root-unpack ' "$log")
    [ "$unpacks" -gt 0 ] || fail "root did not run the unpacked program: $(grep 'run as root' "$log" | head -n 3)"
    if grep -q 'ZkSetupTemp[^ ]*/unpack' "$log"; then
        fail "root ran a private copy: the unpacked folder was not taken as private"
    fi
    echo "root unpacked $unpacks packages with the program of the unpacked folder"
    no_leftovers /tmp

    # As root, without a password.
    inroot "$H/setup_win_veltraxon" --unattended --uninstall >"$base/output" 2>&1
    status=$?
    cat "$base/output"
    [ "$status" -eq 0 ] || fail "the uninstallation as root ended with $status"
    for path in /usr/local/Veltraxon.log "$dir/Player" /usr/bin/Player.sh; do
        [ ! -e "$R$path" ] || fail "still there after the uninstallation: $path"
    done
    no_leftovers /tmp
}

# --- wizard --------------------------------------------------------------------

# plugin_loaded OUTPUT PLUGIN: Qt's plug-in log shows PLUGIN loaded from the unpacked folder.
plugin_loaded() {
    echo "$1" | grep -q "loaded library \"/tmp/setup-bundle\.[A-Za-z0-9]\{6\}/plugins/$2\""
}

wizard() {
    [ -n "${DISPLAY:-}" ] || abort "no display"
    # The configuration reads the logo's size: with the format's plug-in.
    for case in lumenor:imageformats/libqwebp.so oem:imageformats/libqtiff.so; do
        place "$bundle" "$H/setup_win_${case%%:*}"
        run_as_user 6 QT_DEBUG_PLUGINS=1 "$H/setup_win_${case%%:*}" --unattended --uninstall
        plugin_loaded "$output" "${case#*:}" ||
            fail "setup_win_${case%%:*} did not load ${case#*:} of the bundle: $(echo "$output" | grep -i 'imageformats\|logo')"
    done

    place "$bundle" "$H/setup_win_veltraxon"
    install -o "$uid" -g "$gid" -m 600 "$XAUTHORITY" "$R$H/.Xauthority" || abort "no X authority"
    started=$(date +%s%N)
    # Not through asuser: $! is then the program itself (chroot, setpriv,
    # env and the stub each replace themselves with the next).
    chroot "$R" /usr/bin/setpriv --reuid=bundle --regid=bundle --init-groups \
        /usr/bin/env -i HOME=$H USER=bundle LOGNAME=bundle SHELL=/bin/sh PATH=/usr/local/bin:/usr/bin:/bin \
        LANG=C.UTF-8 DISPLAY="$DISPLAY" XAUTHORITY="$H/.Xauthority" QT_DEBUG_PLUGINS=1 \
        "$H/setup_win_veltraxon" >"$base/output" 2>&1 &
    pid=$!
    tries=0
    until xwininfo -name 'Install Tool' 2>/dev/null | grep -q 'Map State: IsViewable'; do
        tries=$((tries + 1))
        if [ "$tries" -gt 300 ] || ! kill -0 "$pid" 2>/dev/null; then
            cat "$base/output"
            kill -0 "$xvfb_pid" 2>/dev/null || echo "the virtual display ended: $(cat "$base/x/xvfb.log")"
            abort "the wizard's window did not show within 30 s"
        fi
        sleep 0.1
    done
    echo "the wizard's window showed after $((($(date +%s%N) - started) / 1000000)) ms"
    # The running program is the unpacked one (the stub replaced itself with
    # it), in a folder only the user can enter.
    exe=$(readlink "/proc/$pid/exe")
    case $exe in
    "$R/tmp/setup-bundle."??????/Setup) ;;
    *) fail "the wizard is $exe, not the unpacked program" ;;
    esac
    unpacked=${exe%/Setup}
    # The stub unpacks under umask 077; the program has the caller's back.
    [ "$(sed -n 's/^Umask:[[:space:]]*//p' "/proc/$pid/status")" = "$(umask)" ] ||
        fail "the program runs with umask $(sed -n 's/^Umask:[[:space:]]*//p' "/proc/$pid/status"), not the caller's $(umask)"
    [ "$(stat -c '%u %a' "$unpacked")" = "$uid 700" ] ||
        fail "the unpacked folder is $(stat -c '%u %a' "$unpacked"), expected the user's ($uid) with mode 700"
    others=$(find "$unpacked" -perm /022 -o ! -uid "$uid")
    [ -z "$others" ] || fail "files of the unpacked folder others may change: $others"
    # Every mapped library of the bundle comes from it; Qt only from it.
    maps=$(awk '$6 ~ /\.so/ { print $6 }' "/proc/$pid/maps" | sort -u)
    for path in $maps; do
        name=${path##*/}
        case $path in
        "$unpacked"/*) ;;
        *)
            [ ! -e "$unpacked/lib/$name" ] || fail "the bundled $name is mapped from $path"
            case $name in
            *Qt5* | *quazip*) fail "Qt from outside the bundle: $path" ;;
            esac
            ;;
        esac
    done
    echo "$maps" | grep -qx "$unpacked/plugins/platforms/libqxcb.so" || fail "the xcb plug-in of the bundle is not mapped"
    echo "$maps" | grep -qx "$unpacked/lib/libQt5Widgets.so.5" || fail "the bundle's Qt Widgets is not mapped"
    plugin_loaded "$(cat "$base/output")" imageformats/libqjpeg.so || fail "the JPEG logo was not read with the bundle's plug-in"
    echo "mapped from the system: $(echo "$maps" | grep -v "^$unpacked/" | sed 's|.*/||' | tr '\n' ' ')"

    # Let the first page paint, then take the picture.
    sleep 1
    import -window root "$out/bundle-wizard.png" || fail "no screenshot"
    colours=$(convert "$out/bundle-wizard.png" -format %k info: 2>/dev/null)
    [ "${colours:-0}" -gt 16 ] || fail "the screenshot is (nearly) blank: $colours colours"
    echo "screenshot: $out/bundle-wizard.png ($colours colours)"
    grep -q ' brand: veltraxon$' "$R$H/.local/state/Veltraxon Setup/setup.log" || fail "the wizard's log names no brand veltraxon"

    kill "$pid"
    wait "$pid" 2>/dev/null
    no_leftovers /tmp
}

"$mode"
if [ "$failures" -ne 0 ]; then
    cp "$base/output" "$out/bundle-$mode-output.txt" 2>/dev/null
    cp "$R$H/.local/state/"*" Setup/setup.log" "$out/" 2>/dev/null
    echo "FAIL: $failures checks of mode $mode failed"
    exit 1
fi
echo "mode $mode: all checks passed"
