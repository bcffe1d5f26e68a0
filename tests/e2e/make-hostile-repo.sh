#!/bin/sh
# Writes a hostile download server tree: a copy of the demo server's tree
# (scripts/make-demo-repo.sh) whose Linux packages attack the installing
# system.
#
#   tests/e2e/make-hostile-repo.sh DEMO_REPO OUTPUT VARIANT
#
# DEMO_REPO holds Setup_install/; OUTPUT/Setup_install is replaced.
# VARIANT:
#   crosslink   Common.zip holds only the link System -> /etc/sudoers.d;
#               Firmwares.zip adds System/zz-evil, a sudoers line that gives
#               every user root. Unpacked one after the other into the same
#               folder, the second archive writes through the first one's link.
#   namedlinks  link entries named as files that root later changes: Player,
#               3D and Setup -> /etc/shadow in their packages; oem.cfg ->
#               /etc/shadow and Firmwares.ini -> /etc/passwd in Qt.zip.
#   dotdot      Common.zip adds ../../../../etc/zz-dotdot; Profiles.zip adds an
#               encrypted entry.
#   big         3D_Data.zip gains a 1 GiB file (random, stored), Profiles.zip
#               200,000 small entries (ZIPFILL names the built zipfill).
#   gig         only the 1 GiB file (bench/run-bench-install.sh).
set -eu

if [ $# -ne 3 ]; then
    echo "usage: $0 DEMO_REPO OUTPUT VARIANT" >&2
    exit 2
fi
src=$(cd "$1" && pwd)/Setup_install
[ -f "$src/Versions.ini" ] || {
    echo "$0: no demo server tree in $1" >&2
    exit 1
}
mkdir -p "$2"
out=$(cd "$2" && pwd)/Setup_install
variant=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/hostile-repo.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' HUP INT TERM
umask 022
export LC_ALL=C TZ=UTC

rm -rf "$out"
cp -a "$src" "$out"

# stage NAME [PACKAGE]: a fresh staging folder in $S, holding PACKAGE's
# entries when given.
stage() {
    S=$work/$1
    rm -rf "$S"
    mkdir -p "$S"
    if [ $# -ge 2 ]; then
        (cd "$S" && unzip -q "$2")
    fi
}
# pack ARCHIVE: zips the staging folder, links stored as links (-y).
pack() {
    rm -f "$1"
    (cd "$S" && find . ! -name . | sed 's|^\./||' | sort | zip -q -y -X -@ "$1")
}
sudoers_line='ALL ALL=(ALL:ALL) NOPASSWD: ALL'

case $variant in
crosslink)
    stage Common
    ln -s /etc/sudoers.d "$S/System"
    pack "$out/Common.zip"
    stage Firmwares "$out/Firmwares.zip"
    mkdir "$S/System"
    printf '%s\n' "$sudoers_line" >"$S/System/zz-evil"
    pack "$out/Firmwares.zip"
    ;;
namedlinks)
    for package in Player 3D Setup; do
        stage "$package"
        ln -s /etc/shadow "$S/$package"
        pack "$out/Lin/$package.zip"
    done
    stage Qt "$out/Lin/Qt.zip"
    ln -s /etc/shadow "$S/oem.cfg"
    ln -s /etc/passwd "$S/Firmwares.ini"
    pack "$out/Lin/Qt.zip"
    ;;
dotdot)
    # From four levels down, zip keeps the name ../../../../etc/zz-dotdot.
    mkdir -p "$work/x/y/z/w" "$work/etc"
    printf '%s\n' "$sudoers_line" >"$work/etc/zz-dotdot"
    (cd "$work/x/y/z/w" && zip -q -X "$out/Common.zip" ../../../../etc/zz-dotdot)
    unzip -Z1 "$out/Common.zip" | grep -qx '\.\./\.\./\.\./\.\./etc/zz-dotdot' || {
        echo "$0: zip did not keep the name ../../../../etc/zz-dotdot" >&2
        exit 1
    }
    printf 'secret\n' >"$work/Locked.zkp"
    (cd "$work" && zip -q -X -P hostile "$out/Profiles.zip" Locked.zkp)
    ;;
big | gig)
    # Written straight into the archives by zipfill (tests/e2e/zipfill.cpp):
    # 200,000 files on disk first would take minutes.
    zipfill=${ZIPFILL:?set ZIPFILL to the built zipfill program}
    "$zipfill" "$out/Lin/3D_Data.zip" random 3D_Data/Big.bin 1073741824
    if [ "$variant" = big ]; then
        "$zipfill" "$out/Profiles.zip" many Profiles/Many 200 1000
        [ "$(unzip -Z1 "$out/Profiles.zip" | grep -c '^Profiles/Many/')" -eq 200000 ] || {
            echo "$0: Profiles.zip does not hold 200,000 new entries" >&2
            exit 1
        }
    fi
    ;;
*)
    echo "$0: unknown variant: $variant" >&2
    exit 2
    ;;
esac
echo "Hostile server tree ($variant) written to $out"
