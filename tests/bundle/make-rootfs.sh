#!/bin/sh
# Makes the minimal Debian system the single-file Linux installer is tested
# on, when it is missing, and prints its folder: mmdebstrap --variant=minbase
# plus the X11 client libraries, fontconfig and sudo (the installer runs its
# root steps through sudo), and nothing of Qt or QuaZip.
#
#   tests/bundle/make-rootfs.sh [--print]
#
# It is downloaded from Debian's mirror (DEBIAN_MIRROR, default
# http://deb.debian.org/debian) once, and kept outside the checkout, in a
# folder keyed by the recipe below: $SETUP_TOOLCHAIN_CACHE (default
# ${XDG_CACHE_HOME:-$HOME/.cache}/setup-toolchains)/linux-rootfs-<key>. A
# complete one has a file ".complete"; tests never change it (they run on an
# overlay of it). --print prints the folder only (empty if not made). Needs
# root (mmdebstrap's root mode); fails, never skips, without it.
set -eu

cache=${SETUP_TOOLCHAIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/setup-toolchains}
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}

# The recipe: what decides the system's content.
SUITE=bookworm
VARIANT=minbase
PACKAGES=sudo,libx11-6,libx11-xcb1,libxcb1,libxext6,libxrender1,libfontconfig1
RECIPE_VERSION=1
key=$(printf '%s\n' "$RECIPE_VERSION" "$SUITE" "$VARIANT" "$PACKAGES" | sha256sum | cut -c1-16)
rootfs=$cache/linux-rootfs-$key

if [ "${1:-}" = --print ]; then
    [ ! -f "$rootfs/.complete" ] || echo "$rootfs"
    exit 0
fi
if [ -f "$rootfs/.complete" ]; then
    echo "$rootfs"
    exit 0
fi

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
[ "$(id -u)" -eq 0 ] || fail "making the test system needs root (mmdebstrap); run as root"
command -v mmdebstrap >/dev/null 2>&1 || fail "mmdebstrap not found (scripts/install-deps.sh installs what is missing)"
command -v flock >/dev/null 2>&1 || fail "flock not found (package util-linux)"

mkdir -p "$cache"
# One maker at a time; a second waits and then finds it made.
exec 9>"$rootfs.lock"
flock 9
if [ ! -f "$rootfs/.complete" ]; then
    echo "making the minimal Debian $SUITE system in $rootfs (from $mirror, a few minutes, once)" >&2
    rm -rf "$rootfs" "$rootfs.partial"
    mmdebstrap --quiet --variant="$VARIANT" --include="$PACKAGES" "$SUITE" "$rootfs.partial" "$mirror" >&2 ||
        fail "mmdebstrap could not make the system (is $mirror reachable?)"
    for lib in libQt5Core.so.5 libquazip1-qt5.so.1; do
        [ ! -e "$rootfs.partial/usr/lib/x86_64-linux-gnu/$lib" ] || fail "the minimal system has $lib"
    done
    date -u +%Y-%m-%dT%H:%M:%SZ >"$rootfs.partial/.complete"
    mv "$rootfs.partial" "$rootfs"
fi
echo "$rootfs"
