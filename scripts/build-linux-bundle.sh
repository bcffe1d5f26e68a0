#!/bin/sh
# Makes the Linux installer that runs without Qt installed: one file that a
# user runs (a POSIX sh stub followed by a gzip-compressed tar), holding the
# built Setup, every library it needs that is not a system library, and the Qt
# plug-ins it loads, all with RPATH $ORIGIN. It is the build's program linked
# with an embedded qt.conf that points Qt at the bundle's own libraries and
# plug-ins only (target SetupBundled, BUILD_DIR/bundled/Setup).
#
#   scripts/build-linux-bundle.sh [--no-build] [--brand STEM]... [BUILD_DIR]
#
# BUILD_DIR (default build) is configured and its Setup built when needed
# (--no-build: use the Setup that is there). Writes into BUILD_DIR/release/linux/:
#   Setup-linux-x86_64      the single file; under this name it finds no brand
#                           (it shows the "OEM" box), so rename it
#                           setup_win_<stem> or put <stem>.cfg beside it
#   setup_win_<STEM>        a copy named for each --brand STEM
#   bundle/                 what the file unpacks (for looking at; not shipped)
#   libraries.txt           the bundled and the system libraries, one a line
# and prints the size. Libraries are taken from the build machine (Debian 12);
# the file runs where glibc is at least the version it prints and the system
# libraries below are installed.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=
build_setup=1
stems=
while [ $# -gt 0 ]; do
    case $1 in
    --no-build) build_setup=0 && shift ;;
    --brand)
        [ $# -ge 2 ] || {
            echo "$0: --brand needs a stem" >&2
            exit 2
        }
        case $2 in
        '' | *[!a-z0-9]*)
            echo "$0: bad stem: $2" >&2
            exit 2
            ;;
        esac
        stems="$stems $2"
        shift 2
        ;;
    -h | --help)
        sed -n '2,/^set -eu$/{/^set -eu$/d;s/^# \{0,1\}//;p}' "$0"
        exit 0
        ;;
    -*)
        echo "$0: unknown option $1" >&2
        exit 2
        ;;
    *)
        [ -z "$build" ] || {
            echo "$0: one build folder only" >&2
            exit 2
        }
        build=$1
        shift
        ;;
    esac
done
build=${build:-$root/build}

say() { printf "[linux bundle %s] %s\n" "$(date +%T)" "$*" >&2; }
die() {
    printf '%s: %s\n' "$0" "$*" >&2
    exit 1
}

for tool in patchelf readelf objdump strip ldd tar gzip; do
    command -v "$tool" >/dev/null 2>&1 || die "$tool not found (scripts/install-deps.sh installs what is missing)"
done

if [ "$build_setup" -eq 1 ]; then
    if [ ! -f "$build/CMakeCache.txt" ]; then
        say "configuring $build"
        cmake -S "$root" -B "$build" >&2
    fi
    say "building the bundled Setup in $build"
    cmake --build "$build" --target SetupBundled -j "$(nproc)" >&2
fi
build=$(cd "$build" && pwd)
program=$build/bundled/Setup
[ -x "$program" ] || die "no $program (build the target SetupBundled, or leave out --no-build)"

# Libraries every system that runs the installer has, taken from the system
# and never bundled: glibc; libstdc++ and libgcc_s (present wherever glibc
# is; Debian 12's own libstdc++ would raise the glibc needed from 2.35 to
# 2.36, and a system with glibc 2.35 has GCC 12's, e.g. Ubuntu 22.04); the X11
# client libraries (libX11 and libxcb themselves, with the few extensions
# every X11 desktop has); fontconfig and FreeType, which must read the
# system's own font configuration. What only they need (libexpat, brotli...)
# comes with them. Everything else is bundled: Qt, QuaZip, libsodium,
# OpenSSL, ICU, GLib, D-Bus, the xcb utility and extension libraries,
# xkbcommon, and libglvnd's libGL (the installer never makes a GL context, so
# no driver is ever loaded; headless machines have no libGL).
SYSTEM_LIBS="ld-linux-x86-64.so.2 libc.so.6 libm.so.6 libdl.so.2 libpthread.so.0 librt.so.1
 libresolv.so.2 libutil.so.1 libanl.so.1 libmvec.so.1 libstdc++.so.6 libgcc_s.so.1
 libX11.so.6 libX11-xcb.so.1 libxcb.so.1 libXau.so.6 libXdmcp.so.6 libXext.so.6 libXrender.so.1
 libfontconfig.so.1 libfreetype.so.6"

# The Qt plug-ins: the X11 platform, offscreen and minimal (the unattended
# run and tests), the image formats a brand logo may have besides the
# built-in PNG and BMP (docs/download-server.md: JPEG, GIF, ICO, TIFF, WebP),
# and the input methods (compose keys, IBus). No OpenGL integration.
PLUGINS="platforms/libqxcb.so platforms/libqoffscreen.so platforms/libqminimal.so
 imageformats/libqjpeg.so imageformats/libqgif.so imageformats/libqico.so
 imageformats/libqtiff.so imageformats/libqwebp.so
 platforminputcontexts/libcomposeplatforminputcontextplugin.so
 platforminputcontexts/libibusplatforminputcontextplugin.so"

# The plug-ins of the Qt the program is linked with.
qt_plugins=${QT_PLUGIN_SOURCE:-$(QT_SELECT=qt5 qmake -query QT_INSTALL_PLUGINS 2>/dev/null || true)}
[ -n "$qt_plugins" ] || qt_plugins=/usr/lib/$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)/qt5/plugins
[ -d "$qt_plugins/platforms" ] || die "no Qt plug-ins in $qt_plugins (set QT_PLUGIN_SOURCE)"

out=$build/release/linux
stage=$out/bundle
work=$out/work
rm -rf "$stage" "$work"
mkdir -p "$stage/lib" "$work"

say "program and plug-ins"
strip --strip-unneeded -o "$stage/Setup" "$program"
chmod 755 "$stage/Setup"
for plugin in $PLUGINS; do
    [ -f "$qt_plugins/$plugin" ] || die "missing Qt plug-in $qt_plugins/$plugin (scripts/packages.txt)"
    mkdir -p "$stage/plugins/$(dirname "$plugin")"
    cp "$qt_plugins/$plugin" "$stage/plugins/$plugin"
    chmod 755 "$stage/plugins/$plugin"
done

# Where the build machine finds each library the program and the plug-ins
# need (name, path).
# shellcheck disable=SC2046 # file names without spaces
ldd "$program" $(for plugin in $PLUGINS; do echo "$qt_plugins/$plugin"; done) >"$work/ldd" 2>&1 ||
    die "ldd failed: $(cat "$work/ldd")"
! grep 'not found' "$work/ldd" >&2 || die "a library of the program or a plug-in is missing on this machine"
sed -n 's/^[[:space:]]*\([^[:space:]]*\) => \(\/[^[:space:]]*\) .*/\1 \2/p' "$work/ldd" | sort -u >"$work/resolved"
is_system() {
    for s in $SYSTEM_LIBS; do
        [ "$1" != "$s" ] || return 0
    done
    return 1
}
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }

# Walks the NEEDED entries from the program and the plug-ins; stops at a
# system library (what only it needs is the system's too).
say "libraries"
: >"$work/bundled"
: >"$work/system"
queue=$(
    needed "$stage/Setup"
    for plugin in $PLUGINS; do needed "$stage/plugins/$plugin"; done
)
while [ -n "$queue" ]; do
    next=
    for name in $queue; do
        if is_system "$name"; then
            grep -qx "$name" "$work/system" || echo "$name" >>"$work/system"
            continue
        fi
        grep -qx "$name" "$work/bundled" && continue
        path=$(awk -v n="$name" '$1 == n { print $2; exit }' "$work/resolved")
        [ -n "$path" ] || die "cannot find $name"
        cp -L "$path" "$stage/lib/$name"
        chmod 755 "$stage/lib/$name"
        echo "$name" >>"$work/bundled"
        next="$next $(needed "$stage/lib/$name" | tr '\n' ' ')"
    done
    queue=$next
done

# RPATH (not RUNPATH: it is searched before LD_LIBRARY_PATH, so another Qt in
# the user's environment is not taken) relative to each file's own folder.
say "RPATH \$ORIGIN"
# shellcheck disable=SC2016 # $ORIGIN is for the dynamic loader
patchelf --force-rpath --set-rpath '$ORIGIN/lib' "$stage/Setup"
for lib in "$stage"/lib/*; do
    # shellcheck disable=SC2016
    [ -z "$(needed "$lib")" ] || patchelf --force-rpath --set-rpath '$ORIGIN' "$lib"
done
for plugin in $PLUGINS; do
    # shellcheck disable=SC2016
    patchelf --force-rpath --set-rpath '$ORIGIN/../../lib' "$stage/plugins/$plugin"
done

# The highest symbol versions of glibc and libstdc++ anything in the bundle
# asks for.
find "$stage" -type f \( -name Setup -o -name '*.so*' \) -exec objdump -T {} + >"$work/symbols" 2>/dev/null
highest() { # PREFIX
    grep -o "$1[0-9][0-9.]*" "$work/symbols" | sed "s/^$1//" | sort -u -t. -k1,1n -k2,2n -k3,3n | tail -n 1
}
glibc=$(highest GLIBC_)
glibcxx=$(highest GLIBCXX_)
cxxabi=$(highest CXXABI_)

{
    echo "# bundled (lib/)"
    sort "$work/bundled"
    echo "# system (not bundled)"
    sort "$work/system"
    echo "# plug-ins (plugins/)"
    for plugin in $PLUGINS; do echo "$plugin"; done
    echo "# highest symbol versions: GLIBC_$glibc GLIBCXX_$glibcxx CXXABI_$cxxabi"
} >"$out/libraries.txt"

say "packing"
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 0)}
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" --mode=go-w \
    -C "$stage" -cf - . | gzip -6 -n >"$work/payload.tar.gz"
size=$(wc -c <"$work/payload.tar.gz")

# The stub with the payload's place and size filled in: both are written
# in ten characters (padded with spaces), so the stub's length does not
# depend on them.
stub_template=$here/linux-bundle-stub.sh
sed -e "s/@OFFSET@/0         /" -e "s/@SIZE@/0         /" "$stub_template" >"$work/stub"
offset=$(wc -c <"$work/stub")
sed -e "s/@OFFSET@/$(printf '%-10d' "$offset")/" -e "s/@SIZE@/$(printf '%-10d' "$size")/" \
    "$stub_template" >"$work/stub"
[ "$(wc -c <"$work/stub")" -eq "$offset" ] || die "the stub's length changed"

file=$out/Setup-linux-x86_64
cat "$work/stub" "$work/payload.tar.gz" >"$file.new"
chmod 755 "$file.new"
mv -f "$file.new" "$file"
for f in "$out"/setup_win_*; do
    [ ! -e "$f" ] || rm -f "$f"
done
for stem in $stems; do
    cp "$file" "$out/setup_win_$stem"
done
count=$(wc -l <"$work/bundled")
rm -rf "$work"

bytes=$(wc -c <"$file")
unpacked=$(du -sk "$stage" | cut -f1)
echo "$file: $bytes bytes ($((bytes / 1048576)).$(((bytes % 1048576) * 10 / 1048576)) MiB; $count libraries bundled, $((unpacked / 1024)) MiB unpacked)"
echo "needs glibc $glibc or later and a libstdc++ with GLIBCXX_$glibcxx"
for stem in $stems; do
    echo "$out/setup_win_$stem: the same, for brand $stem"
done
