#!/bin/sh
# The Windows installer (scripts/build-windows.sh) end to end under Wine, for
# CTest. Each step runs in a network namespace of its own, where the demo
# server listens on the loopback address compiled into the program, with a
# fresh Wine prefix inside WORK_DIR; nothing outside WORK_DIR changes.
#
#   run-wine-setup.sh unattended SOURCE_DIR RELEASE_DIR REPO WORK_DIR
#       --unattended --default, the files, registry, shortcuts and log checked;
#       then --uninstall, and what the installation placed is gone; then the
#       same installation again into the same folder. The shortcuts are read
#       back with the case runner of run-wine-tests.sh, $WINE_CASE_RUNNER
#   run-wine-setup.sh tampered   SOURCE_DIR RELEASE_DIR REPO WORK_DIR
#       REPO has one package changed (tests/e2e/tamper-repo.sh): refused,
#       listed as missing, nothing of it placed
#   run-wine-setup.sh installed  SOURCE_DIR RELEASE_DIR REPO WORK_DIR
#       --unattended --default; then the server switched to REPO-update (the
#       next release, tests/e2e/make-update-repo.sh) and the installed copy
#       C:\<Brand>\setup_win_<stem>.exe started in its own folder, as a
#       double-click in Explorer starts it: it updates; then the command of
#       the uninstall entry, in the same folder, with --unattended
#       --uninstall: nothing (but profiles) is left; the running setup
#       program's image is named in PendingFileRenameOperations, and a
#       restart (wineboot -r) removes it
#   run-wine-setup.sh wizard     SOURCE_DIR RELEASE_DIR REPO WORK_DIR
#       the wizard on a virtual display (Xvfb), walked through a default
#       installation by demo-autopilot.exe; pictures in WORK_DIR/screenshots,
#       the page report (window sizes, text widgets too tall) in
#       WORK_DIR/pages.txt; then once more up to the directory page with the
#       dialog font's substitute missing (WORK_DIR/screenshots-no-font,
#       WORK_DIR/pages-no-font.txt)
#   run-wine-setup.sh linux-wizard SOURCE_DIR NATIVE_BUILD_DIR REPO WORK_DIR
#       the same wizard of the Linux build (NATIVE_BUILD_DIR/demo-autopilot)
#       on the same kind of display, up to its directory page; pictures and
#       page report as above (tests/wine/compare-wizard-pages.sh compares)
#
# Needs root (a network namespace). Fails, never skips, when a tool is missing.
set -eu

[ $# -eq 5 ] || { echo "usage: $0 unattended|installed|tampered|wizard|linux-wizard SOURCE_DIR RELEASE_DIR REPO WORK_DIR" >&2; exit 2; }
step=$1
src=$(cd "$2" && pwd)
release=$(cd "$3" && pwd)
repo=$(cd "$4" && pwd)
work=$5

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
need() {
    command -v "$1" >/dev/null 2>&1 || fail "$1 not found: install $2 (scripts/install-deps.sh)"
}
need wine "wine and wine64"
need unzip unzip
if [ "$step" = linux-wizard ]; then
    [ -x "$release/demo-autopilot" ] || fail "no $release/demo-autopilot (a native build)"
else
    [ -f "$release/Setup.exe" ] || fail "no $release/Setup.exe (scripts/build-windows.sh)"
fi
[ -f "$repo/Setup_install/SHA256SUMS" ] || fail "no demo server tree in $repo"

# Inside the namespace: the loopback up, the demo server, then this script
# again for the step itself.
if [ "${WINE_SETUP_INSIDE:-}" != 1 ]; then
    [ "$(id -u)" -eq 0 ] || fail "needs root for a private network namespace: run ctest as root"
    rm -rf "$work"
    mkdir -p "$work"
    export WINE_SETUP_INSIDE=1
    # shellcheck disable=SC2016 # expanded by the inner shell
    exec unshare --net --fork sh -c '
        ip link set lo up
        DEMO_SERVER_RUN_DIR=$(mktemp -d)
        export DEMO_SERVER_RUN_DIR
        trap "\"$2/scripts/demo-server.sh\" stop >/dev/null 2>&1; rm -rf \"$DEMO_SERVER_RUN_DIR\"" EXIT
        "$2/scripts/demo-server.sh" start "$4" >/dev/null || exit 1
        sh "$0" "$@"
    ' "$0" "$step" "$src" "$release" "$repo" "$work"
fi
shift 5

WINEPREFIX="$work/prefix"
# Wine links the prefix's Desktop and other shell folders to the home
# folder's: a home of its own keeps the shortcuts inside WORK_DIR.
HOME="$work/home"
XDG_CONFIG_HOME="$HOME/.config"
XDG_DATA_HOME="$HOME/.local/share"
export HOME XDG_CONFIG_HOME XDG_DATA_HOME
mkdir -p "$HOME/Desktop"
# No messages of Wine's own, no download of Mono or Gecko, no menu entries
# or desktop files of the host made for the shell links saved (Wine's
# winemenubuilder), 64-bit only; the installer's own log is kept.
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
WINEARCH=win64
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES WINEARCH
unset WAYLAND_DISPLAY

drive=$WINEPREFIX/drive_c
desktop=$drive/users/$(id -un)/Desktop
brand=veltraxon
Brand=Veltraxon
installed=$drive/$Brand
start_menu="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/$Brand"
# The index of brand 1's icon in the applications' programs (the sky dome
# program has the brand icons only for brand 15: its first icon).
brand_icon=11

# The prefix's fonts are the system's (fontconfig): DejaVu Sans
# (fonts-dejavu-core), which the installer takes for its text where Windows'
# dialog font is missing, as here. (Debian's Wine does not load Tahoma from
# fonts-wine by itself; copied into the prefix, Qt draws its glyphs with
# pixels missing. Liberation Sans makes the window 11 % narrower than the
# Linux build's with DejaVu Sans.)
make_prefix() {
    DISPLAY='' wineboot --init >/dev/null 2>&1
    wineserver -w
    [ -f "$WINEPREFIX/system.reg" ] || fail "wineboot made no prefix in $WINEPREFIX"
    # Wine makes the user's desktop a link to the home folder's, which the
    # installer refuses as it refuses any link on the way to the desktop:
    # as on Windows, it is a folder of its own.
    if [ -L "$desktop" ]; then
        rm "$desktop"
    fi
    mkdir -p "$desktop"
}

# Runs a program of the prefix and waits until Wine has ended.
in_wine() {
    status=0
    wine "$@" || status=$?
    wineserver -w
    return "$status"
}

# setup_run NAME DIR PROGRAM ARGS...: the installer PROGRAM started in DIR
# with ARGS, its log in $work/NAME.log and its output in $work/NAME.out; its
# exit code in $status.
setup_run() {
    run_name=$1 run_dir=$2 run_program=$3
    shift 3
    status=0
    (cd "$run_dir" && in_wine "$run_program" "$@" --log "Z:$work/$run_name.log") >"$work/$run_name.out" 2>&1 ||
        status=$?
}

reg_value() { # KEY VALUE_NAME (empty: default value) → data, or nothing
    if [ -n "$2" ]; then
        in_wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_SZ *//p"
    else
        in_wine reg query "$1" /ve 2>/dev/null | tr -d '\r' | sed -n 's/^ *(Default) *REG_SZ *//p'
    fi
}

# The packages a default installation of the brand fetches, from the run's log.
downloaded_packages() {
    sed -n 's|.* GET .*/Setup_install/\([^ :]*\.zip\): HTTP 200.*|\1|p' "$1" | sort -u
}

# Every file of every zip package the run fetched lies in the installation
# folder with the same bytes (but the MIDI driver's installer).
check_packages() { # LOG
    pkgs=$(downloaded_packages "$1")
    [ -n "$pkgs" ] || fail "the log names no downloaded package: $1"
    count=0
    for pkg in $pkgs; do
        # The MIDI driver's installer is deleted once it has had its turn.
        case $pkg in */loopMIDISetup.zip) continue ;; esac
        x=$work/unpacked/$(echo "$pkg" | tr / _)
        rm -rf "$x"
        mkdir -p "$x"
        unzip -q "$repo/Setup_install/$pkg" -d "$x"
        (cd "$x" && find . -type f | sed 's|^\./||') >"$work/files"
        while IFS= read -r f; do
            target=$installed/$f
            # The setup program is renamed to the brand's name.
            [ "$f" = Setup.exe ] && target=$installed/setup_win_$brand.exe
            cmp -s "$x/$f" "$target" || fail "$pkg: $f is not in $installed as packed"
            count=$((count + 1))
        done <"$work/files"
    done
    echo "packages placed as packed: $(echo "$pkgs" | wc -w) packages, $count files"
}

check_registry() {
    [ "$(reg_value "HKLM\\SOFTWARE\\Classes\\$Brand" '')" = "C:/$Brand" ] ||
        [ "$(reg_value "HKLM\\SOFTWARE\\Classes\\$Brand" '')" = "C:\\$Brand" ] ||
        fail "install record: '$(reg_value "HKLM\\SOFTWARE\\Classes\\$Brand" '')'"
    key="HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$Brand"
    [ "$(reg_value "$key" DisplayName)" = "$Brand" ] || fail "uninstall entry: DisplayName"
    [ "$(reg_value "$key" InstallDir)" = "C:\\$Brand" ] || fail "uninstall entry: InstallDir '$(reg_value "$key" InstallDir)'"
    [ "$(reg_value "$key" UninstallString)" = "C:\\$Brand\\setup_win_$brand.exe" ] ||
        fail "uninstall entry: UninstallString '$(reg_value "$key" UninstallString)'"
    types=0
    for ext in .zk2 .zk3 .zk5 .zk4; do
        if in_wine reg query "HKLM\\SOFTWARE\\Classes\\$ext\\OpenWithProgIds" >/dev/null 2>&1; then
            types=$((types + 1))
        fi
    done
    [ "$types" -ge 1 ] || fail "no document type registered"
    echo "registry: install record, uninstall entry, $types document types"
}

# The shortcuts of the installation: one on the desktop and one in the
# brand's Start-menu folder for each application that has one, each a shell
# link read back through the layer (ReadShellLink, the case runner) that
# names its program in the installation folder and the brand's icon in it.
check_shortcuts() {
    [ -f "${WINE_CASE_RUNNER:-}" ] || fail "no case runner to read shell links: WINE_CASE_RUNNER='${WINE_CASE_RUNNER:-}'"
    names=$work/shortcut-names
    : >"$names"
    for link in "$desktop"/*.lnk; do
        [ -f "$link" ] || fail "no shortcut on the desktop"
        basename "$link" >>"$names"
        [ -f "$start_menu/$(basename "$link")" ] || fail "$(basename "$link") is on the desktop, not in $start_menu"
    done
    for link in "$start_menu"/*.lnk; do
        [ -f "$desktop/$(basename "$link")" ] || fail "$(basename "$link") is in the Start menu, not on the desktop"
    done
    set --
    while IFS= read -r name; do
        set -- "$@" "Z:$desktop/$name" "Z:$start_menu/$name"
    done <"$names"
    # The program's output has Windows' line ends.
    in_wine "$WINE_CASE_RUNNER" link "$@" | tr -d '\r' >"$work/shortcuts"
    grep -q 'cannot be read' "$work/shortcuts" && { cat "$work/shortcuts"; fail "a shortcut cannot be read as a shell link"; }
    [ "$(wc -l <"$work/shortcuts")" -eq "$#" ] || { cat "$work/shortcuts"; fail "not every shortcut was read"; }
    tab=$(printf '\t')
    while IFS="$tab" read -r file target folder icon index; do
        program=${target#"C:\\$Brand\\"}
        [ "$program" != "$target" ] || fail "$file: target $target is not in C:\\$Brand"
        [ -f "$installed/$program" ] || fail "$file: $program is not installed"
        [ "$folder" = "C:\\$Brand" ] || fail "$file: working folder $folder"
        [ "$icon" = "$target" ] || fail "$file: icon in $icon, not in $target"
        expected=$brand_icon
        [ "$program" = "Sky-Dome 2.exe" ] && expected=0
        [ "$index" = "$expected" ] || fail "$file: icon index $index, not $expected"
    done <"$work/shortcuts"
    echo "shortcuts: $(wc -l <"$names") on the desktop and in the Start menu, each naming its program and icon $brand_icon:"
    sed 's/^/  /' "$names"
}

# A virtual display of this namespace's own, :NUMBER, for the rest of the
# script; the same size and depth for both platforms' pictures.
start_display() {
    need Xvfb xvfb
    Xvfb ":$1" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    trap 'kill $xvfb 2>/dev/null || true' EXIT
    i=0
    while [ ! -e "/tmp/.X11-unix/X$1" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
    DISPLAY=":$1"
    export DISPLAY
}

case $step in
unattended)
    make_prefix
    cp "$release/Setup.exe" "$work/setup_win_$brand.exe"
    log=$work/install.log
    setup_run install "$work" "./setup_win_$brand.exe" --unattended --default
    cat "$work/install.out"
    [ "$status" -eq 0 ] || fail "--unattended --default exited with $status"
    [ -s "$log" ] || fail "no installation log at $log"
    grep -q "outcome" "$log" || fail "the log has no outcome"
    check_packages "$log"
    check_registry
    [ -f "$installed/Versions.ini" ] || fail "no Versions.ini in $installed"
    [ -f "$installed/Setup.log" ] || echo "NOTE: no copy of the log in the installation folder"
    check_shortcuts

    setup_run uninstall "$work" "./setup_win_$brand.exe" --unattended --uninstall
    cat "$work/uninstall.out"
    [ "$status" -eq 0 ] || fail "--uninstall exited with $status"
    left=$(find "$installed" -type f 2>/dev/null | grep -v '/Profiles/' || true)
    [ -z "$left" ] || fail "left after --uninstall: $left"
    in_wine reg query "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$Brand" \
        >/dev/null 2>&1 && fail "the uninstall entry is still there"
    left=$(find "$desktop" -name '*.lnk')
    [ -z "$left" ] || fail "shortcuts left on the desktop after --uninstall: $left"
    [ ! -e "$start_menu" ] || fail "the Start-menu folder is left after --uninstall: $(ls "$start_menu")"
    echo "uninstalled: no file (but profiles) in $installed, no uninstall entry, no shortcut, no Start-menu folder"

    # The same folder takes the installation again; meanwhile a program of
    # the user has put a link where the desktop was (Wine's own, to the
    # home folder's): the installation goes on without desktop shortcuts.
    rmdir "$desktop"
    ln -s "$HOME/Desktop" "$desktop"
    setup_run again "$work" "./setup_win_$brand.exe" --unattended --default
    [ "$status" -eq 0 ] || { cat "$work/again.out"; fail "installing again after --uninstall exited with $status"; }
    check_packages "$work/again.log"
    grep -q "the desktop C:/users/$(id -un)/Desktop is not used: " "$work/again.log" ||
        fail "the log does not say that the linked desktop is not used"
    left=$(find "$HOME/Desktop" -name '*.lnk')
    [ -z "$left" ] || fail "shortcuts made through the desktop's link: $left"
    ls "$start_menu"/*.lnk >/dev/null 2>&1 || fail "no shortcut in $start_menu"
    echo "a desktop that is a link got no shortcut; the Start menu's are there"
    ;;
tampered)
    make_prefix
    cp "$release/Setup.exe" "$work/setup_win_$brand.exe"
    setup_run install "$work" "./setup_win_$brand.exe" --unattended --default
    cat "$work/install.out"
    [ "$status" -eq 1 ] || fail "a tampered package: exit $status, not 1 (finished with missing files)"
    grep -q "Manuals.zip" "$work/install.out" || fail "Manuals.zip is not named as missing"
    ls "$installed"/*.pdf "$installed"/Manuals 2>/dev/null && fail "something of Manuals.zip was placed"
    echo "the changed Manuals.zip was refused and named"
    ;;
installed)
    [ -f "$repo-update/Setup_install/SHA256SUMS" ] || fail "no update tree in $repo-update"
    make_prefix
    cp "$release/Setup.exe" "$work/setup_win_$brand.exe"
    setup_run install "$work" "./setup_win_$brand.exe" --unattended --default
    [ "$status" -eq 0 ] || { cat "$work/install.out"; fail "--unattended --default exited with $status"; }
    grep -q '^Player=2\.4\.1' "$installed/Versions.ini" || fail "release 1's Player is not installed"
    "$src/scripts/demo-server.sh" stop >/dev/null || fail "cannot stop the demo server"
    "$src/scripts/demo-server.sh" start "$repo-update" >/dev/null || fail "cannot serve $repo-update"

    # The installation folder holds Versions.ini (the installed versions),
    # which is not the server's: the copy there sees the new release.
    setup_run update "$installed" "./setup_win_$brand.exe" --unattended --default
    cat "$work/update.out"
    [ "$status" -eq 0 ] || fail "the installed copy, started in $installed, exited with $status"
    grep -q "is this brand's installation: its files are not taken for the server's" "$work/update.log" ||
        fail "the log does not say that the installation folder's files were not used"
    grep -q '^Player=2\.4\.2' "$installed/Versions.ini" || fail "the update did not record Player 2.4.2"
    grep -q 'release 2' "$installed/Readme.txt" || fail "the update did not place release 2's Common.zip"
    echo "updated by the installed copy from its own folder"

    # The uninstall entry's command, in the installation folder (Wine's
    # uninstaller starts it without arguments: the wizard).
    key="HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$Brand"
    command=$(reg_value "$key" UninstallString)
    [ "$command" = "C:\\$Brand\\setup_win_$brand.exe" ] || fail "uninstall entry: UninstallString '$command'"
    in_wine uninstaller --list 2>/dev/null | tr -d '\r' | grep -q "$Brand" || fail "Wine's uninstaller does not list $Brand"
    cp "$installed/setup_win_$brand.exe" "$work/installed-setup.exe"
    setup_run uninstall "$installed" "$command" --unattended --uninstall
    cat "$work/uninstall.out"
    [ "$status" -eq 0 ] || fail "the uninstall entry's command with --uninstall exited with $status"
    # The running setup program could not be removed by its own update and
    # uninstallation: each time it went to the journal's folder, to be
    # removed at the next restart; the uninstallation's start removed the
    # update's (no longer running by then). Wine takes the start of a new
    # session (no wineserver running) for a restart: it runs wineboot, which
    # carries out PendingFileRenameOperations. So this looks at the prefix's
    # files before any other program of the prefix runs.
    grep -q "setup_win_$brand.exe.old is in use: removed at the next restart" "$work/update.log" ||
        fail "the update's log does not say that the running setup program goes at the next restart"
    grep -q "setup_win_$brand.exe.old is in use: removed at the next restart" "$work/uninstall.log" ||
        fail "the uninstallation's log does not say that the running setup program goes at the next restart"
    leftovers="$drive/Program Files/$Brand Setup/Leftovers"
    left=$(find "$leftovers" -type f 2>/dev/null)
    [ "$(echo "$left" | grep -c .)" -eq 1 ] || fail "not one leftover in $leftovers: $left"
    cmp -s "$left" "$work/installed-setup.exe" || fail "the leftover $left is not the installed setup program"
    name=$(basename "$left")
    # Wine keeps a long value over several lines, each but the last ending in
    # a backslash: joined first.
    pending=$(sed -e ':a' -e '/\\$/N; s/\\\n//; ta' "$WINEPREFIX/system.reg" | grep '^"PendingFileRenameOperations"=' || true)
    printf '%s\n' "$pending" | grep -qF "Leftovers\\\\$name" ||
        fail "PendingFileRenameOperations in system.reg does not name $name: $pending"
    echo "the running setup program is to be removed at the next restart: $name"
    DISPLAY='' wineboot -r >/dev/null 2>&1 || fail "wineboot -r failed"
    wineserver -w
    [ ! -e "$left" ] || fail "the restart (wineboot -r) did not remove $left"
    grep -qF "$name" "$WINEPREFIX/system.reg" && fail "PendingFileRenameOperations still names $name after the restart"
    echo "the restart removed it"
    left=$(find "$installed" -type f 2>/dev/null | grep -v '/Profiles/' || true)
    [ -z "$left" ] || fail "left after the uninstallation: $left"
    in_wine reg query "$key" >/dev/null 2>&1 && fail "the uninstall entry is still there"
    extra=$(find "$installed" -mindepth 1 -maxdepth 1 ! -name Profiles 2>/dev/null || true)
    [ -z "$extra" ] || fail "left after the uninstallation: $extra"
    echo "uninstalled by the uninstall entry's command from the installation folder"

    ;;
wizard)
    make_prefix
    mkdir -p "$work/pilot" "$work/screenshots"
    cp "$release/demo-autopilot.exe" "$work/pilot/setup_win_$brand.exe"
    start_display 57
    status=0
    (cd "$work/pilot" && SETUP_AUTOPILOT_SHOTS="Z:$work/screenshots" SETUP_AUTOPILOT_REPORT="Z:$work/pages.txt" \
        in_wine "./setup_win_$brand.exe") >"$work/wizard.out" 2>&1 || status=$?
    cat "$work/wizard.out"
    [ "$status" -eq 0 ] || fail "the walk-through exited with $status"
    for shot in 1-choices 2-directory 4-installing 5-finished; do
        [ -s "$work/screenshots/$shot.png" ] || fail "no picture $shot.png"
    done
    # The wizard's log, in its place: %LOCALAPPDATA%\<Brand> Setup\setup.log
    log=$(find "$drive/users" -path "*/AppData/Local/$Brand Setup/setup.log" | head -n 1)
    [ -n "$log" ] || fail "no log in %LOCALAPPDATA%\\$Brand Setup"
    check_packages "$log"
    echo "pictures: $(find "$work/screenshots" -name '*.png' -printf '%f ')"
    [ -s "$work/pages.txt" ] || fail "no page report"
    cat "$work/pages.txt"
    # A Windows without the font that its dialog font stands for (as Wine
    # without Tahoma): the substitutes name a font that is not there.
    for name in "MS Shell Dlg" "MS Shell Dlg 2"; do
        in_wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
            /v "$name" /d "No Such Font" /f >/dev/null
    done
    status=0
    (cd "$work/pilot" && SETUP_AUTOPILOT_PAGES_ONLY=1 SETUP_AUTOPILOT_SHOTS="Z:$work/screenshots-no-font" \
        SETUP_AUTOPILOT_REPORT="Z:$work/pages-no-font.txt" in_wine "./setup_win_$brand.exe") \
        >"$work/wizard-no-font.out" 2>&1 || status=$?
    cat "$work/wizard-no-font.out"
    [ "$status" -eq 0 ] || fail "the walk-through without the dialog font exited with $status"
    [ -s "$work/pages-no-font.txt" ] || fail "no page report without the dialog font"
    cat "$work/pages-no-font.txt"
    ;;
linux-wizard)
    mkdir -p "$work/pilot" "$work/screenshots"
    cp "$release/demo-autopilot" "$work/pilot/setup_win_$brand"
    start_display 58
    status=0
    (cd "$work/pilot" && QT_QPA_PLATFORM=xcb SETUP_AUTOPILOT_PAGES_ONLY=1 SETUP_AUTOPILOT_SHOTS="$work/screenshots" \
        SETUP_AUTOPILOT_REPORT="$work/pages.txt" "./setup_win_$brand") >"$work/wizard.out" 2>&1 || status=$?
    cat "$work/wizard.out"
    [ "$status" -eq 0 ] || fail "the walk-through exited with $status"
    for shot in 1-choices 2-directory; do
        [ -s "$work/screenshots/$shot.png" ] || fail "no picture $shot.png"
    done
    [ -s "$work/pages.txt" ] || fail "no page report"
    cat "$work/pages.txt"
    ;;
*)
    echo "unknown step: $step" >&2
    exit 2
    ;;
esac
