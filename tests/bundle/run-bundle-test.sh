#!/bin/sh
# Runs one test of the single-file Linux installer (scripts/build-linux-bundle.sh)
# on the minimal Debian system of tests/bundle/make-rootfs.sh: inside the
# throwaway system of scripts/sandbox/run-in-sandbox.sh (private network with
# the demo server, private mounts), whose root hook tests/bundle/in-sandbox.sh
# chroots into an overlay of that system (no Qt, no QuaZip there).
#
#   tests/bundle/run-bundle-test.sh MODE RELEASE_DIR REPO OUT_DIR
#
# MODE         libraries | launcher | unattended | wizard (in-sandbox.sh says what each checks)
# RELEASE_DIR  the output of build-linux-bundle.sh (BUILD_DIR/release/linux)
# REPO         the demo server's tree (scripts/make-demo-repo.sh; CTest fixture e2e_repo)
# OUT_DIR      where the wizard's screenshot and the logs of a failed run go
#
# The wizard's mode starts a virtual display (Xvfb) of its own in the sandbox. Needs root;
# fails, never skips, without it or without the test system.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
[ $# -eq 4 ] || fail "usage: $0 libraries|launcher|unattended|wizard RELEASE_DIR REPO OUT_DIR"
mode=$1
release=$(cd "$2" 2>/dev/null && pwd) || fail "no folder $2"
repo=$3
out=$4
case $mode in
libraries | launcher | unattended | wizard) ;;
*) fail "unknown mode: $mode" ;;
esac

[ "$(id -u)" -eq 0 ] ||
    fail "the bundle tests chroot into a minimal Debian system inside the sandbox, which needs root: run ctest as root"
rootfs=$(sh "$here/make-rootfs.sh" --print)
[ -n "$rootfs" ] || fail "no minimal test system (CTest fixture bundle_rootfs makes it: tests/bundle/make-rootfs.sh)"
if [ ! -f "$release/Setup-linux-x86_64" ] || [ ! -f "$release/libraries.txt" ]; then
    fail "no single-file installer in $release (CTest fixture bundle_build: scripts/build-linux-bundle.sh)"
fi
[ -d "$repo/Setup_install" ] || fail "no demo server tree in $repo (CTest fixture e2e_repo writes it)"
repo=$(cd "$repo" && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)

unset DISPLAY XAUTHORITY QT_QPA_PLATFORM WAYLAND_DISPLAY
if [ "$mode" = wizard ]; then
    # The display is started inside the sandbox (tests/bundle/in-sandbox.sh).
    command -v Xvfb >/dev/null 2>&1 || fail "Xvfb not found (package xvfb)"
fi

if [ "$mode" = wizard ]; then
    # The brands' logos in the formats that need a plug-in: veltraxon's in
    # JPEG (the wizard shows it), lumenor's in WebP and oem's in TIFF (read
    # by the configuration step); signed again with the build's demo key.
    build=$(cd "$release/../.." && pwd)
    key=${REPOSITORY_SECRET_KEY:-$build/demo-keys/repository.key}
    [ -f "$key" ] || fail "no demo key $key to sign the repository with logos in other formats"
    logos=$out/logo-repo
    rm -rf "$logos"
    mkdir -p "$logos"
    cp -a "$repo/Setup_install" "$logos/"
    for case in veltraxon:veltraxon_logo.png:jpg lumenor:lumenor_logo.png:webp oem:logo.png:tiff; do
        stem=${case%%:*}
        png=${case#*:}
        png=${png%:*}
        format=${case##*:}
        brand=$logos/Setup_install/OEM/$stem
        convert "$brand/$png" "$brand/${png%.png}.$format" || fail "convert cannot write $format"
        rm "$brand/$png"
        sed -i "s/^Logo=.*/Logo=${png%.png}.$format/" "$brand/$stem.ini"
    done
    sh "$root/scripts/sign-repo.sh" "$logos/Setup_install" "$key" >/dev/null || fail "cannot sign $logos"
    repo=$logos
fi

set -- --private-net --user "bundle$mode" --password 'Bundle pw' --bind-rw "$out"
case $mode in
unattended | wizard) set -- "$@" --pre "scripts/demo-server.sh start '$repo'" ;;
esac
set -- "$@" --pre "sh '$here/in-sandbox.sh' '$mode' '$rootfs' '$release' '$repo' '$out'" -- true

status=0
(cd "$root" && scripts/sandbox/run-in-sandbox.sh "$@") || status=$?
case $status in
0) echo "bundle test $mode passed" ;;
69) fail "the sandbox could not be made (exit 69; its reason is above): root, mount and PID namespaces, overlayfs, sudo, util-linux and iproute2 are needed" ;;
70) fail "bundle test $mode failed (see the FAIL lines above)" ;;
*) fail "bundle test $mode: the sandbox ended with $status" ;;
esac
