#!/bin/sh
# shellcheck disable=SC2086 # the flag lists are split on purpose
# Builds the static 64-bit Windows libraries the installer is linked with:
# OpenSSL, libsodium, Qt 5 (qtbase) and QuaZip, from Debian's source packages,
# with Debian's mingw-w64 compilers (the POSIX-thread variant) and Debian's
# mingw-w64 zlib. Nothing is downloaded from anywhere but Debian.
#
#   build-windows-toolchain.sh            builds what is missing, prints the prefix
#   build-windows-toolchain.sh --print    prints the prefix only (empty if not built)
#
# The result lives outside the checkout, in a folder keyed by this recipe (this
# file and the source versions), $SETUP_TOOLCHAIN_CACHE (default
# ${XDG_CACHE_HOME:-$HOME/.cache}/setup-toolchains). A complete prefix has a
# file ".complete"; a build that stops half-way is resumed at the library it
# stopped in. Progress goes to stderr, the build logs into the cache.
set -eu

cache=${SETUP_TOOLCHAIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/setup-toolchains}
jobs=${JOBS:-$(nproc)}
triple=x86_64-w64-mingw32

# The recipe: what decides the libraries' content. A change here makes a new
# prefix; messages and the script's other lines do not.
# No engine, module or DSO: nothing that a configuration file could make the
# installer load. The configuration folder is one only administrators can
# write (the default would be this build's prefix, a path that any user may
# create on the Windows drive).
OPENSSL_FLAGS="mingw64 no-shared no-tests no-engine no-module no-dso"
OPENSSL_DIR="C:/Program Files/Common Files/SSL"
SODIUM_FLAGS="--disable-shared --enable-static --disable-pie --with-pic=no"
# Debian's Qt source leaves out the tablet header the Windows platform plug-in
# includes, hence no tablet events; no direct2d plug-in either.
QT_FLAGS="-xplatform win32-g++ -device-option CROSS_COMPILE=$triple- \
 -static -static-runtime -release -opensource -confirm-license \
 -nomake examples -nomake tests -make libs -make tools \
 -no-opengl -no-dbus -no-icu -no-fontconfig -no-direct2d \
 -no-feature-tabletevent -no-feature-sql -no-feature-printer \
 -no-feature-bearermanagement -no-feature-vulkan \
 -system-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-harfbuzz -qt-freetype \
 -openssl-linked -no-pch -silent"
# The prefix compiled into Qt, where it looks for plug-ins at run time: a
# folder below the Windows folder, which only administrators may create (this
# build's own path would be one any user may create on the Windows drive).
# The installer sets no plug-in path anyway; its plug-ins are linked in.
QT_RUNTIME_PREFIX="C:/Windows/Setup-Qt5"
QUAZIP_FLAGS="-DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DQUAZIP_QT_MAJOR_VERSION=5 \
 -DQUAZIP_BZIP2=OFF -DQUAZIP_FETCH_LIBS=OFF -DQUAZIP_ENABLE_TESTS=OFF"
RECIPE_VERSION=1
recipe=$(printf '%s\n' "$RECIPE_VERSION" "$OPENSSL_FLAGS" "$OPENSSL_DIR" "$SODIUM_FLAGS" "$QT_FLAGS" "$QT_RUNTIME_PREFIX" "$QUAZIP_FLAGS" \
    "$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix libz-mingw-w64-dev 2>/dev/null)" |
    sha256sum | cut -c1-16)
prefix="$cache/win64-$recipe"

say() { printf '[toolchain %s] %s\n' "$(date +%H:%M:%S)" "$*" >&2; }

if [ "${1:-}" = "--print" ]; then
    [ -f "$prefix/.complete" ] && echo "$prefix"
    exit 0
fi
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo

# Source packages need a deb-src entry for every deb entry of the system.
ensure_deb_src() {
    # shellcheck disable=SC2016
    if apt-get indextargets --format '$(IDENTIFIER)' 2>/dev/null | grep -qx 'Sources'; then
        return
    fi
    say "adding deb-src entries beside the system's deb entries"
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        case $f in *setup-deb-src.sources) continue ;; esac
        grep -q 'deb.debian.org\|debian' "$f" || continue
        sed -e 's/^Types:.*/Types: deb-src/' "$f"
        echo
    done > /tmp/setup-deb-src.$$
    if [ -f /etc/apt/sources.list ]; then
        grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' > /tmp/setup-deb-src-list.$$ || true
        if [ -s /tmp/setup-deb-src-list.$$ ]; then
            $SUDO cp /tmp/setup-deb-src-list.$$ /etc/apt/sources.list.d/setup-deb-src.list
        fi
        rm -f /tmp/setup-deb-src-list.$$
    fi
    if [ -s /tmp/setup-deb-src.$$ ]; then
        $SUDO cp /tmp/setup-deb-src.$$ /etc/apt/sources.list.d/setup-deb-src.sources
    fi
    rm -f /tmp/setup-deb-src.$$
    $SUDO apt-get update -qq
}

# The compilers of the POSIX-thread variant under the plain names, for the
# build systems that only take a prefix.
tools="$cache/win64-$recipe.tools"
make_tool_links() {
    mkdir -p "$tools"
    for t in gcc g++ cpp; do
        ln -sf "/usr/bin/$triple-$t-posix" "$tools/$triple-$t"
    done
    for t in ar ranlib windres strip nm objdump ld dlltool; do
        ln -sf "/usr/bin/$triple-$t" "$tools/$triple-$t"
    done
}

fetch_source() { # source package → unpacked folder
    mkdir -p "$src"
    dir=$(find "$src" -maxdepth 1 -mindepth 1 -type d -name "$2-*" | head -n 1)
    if [ -z "$dir" ]; then
        # The newest version first; a mirror may lack one (the security
        # archive serves no sources here), then the next one is taken.
        for v in $(apt-cache showsrc "$1" | sed -n 's/^Version: //p' | sort -u -r -V); do
            say "apt-get source $1=$v"
            if (cd "$src" && apt-get source -qq "$1=$v" >"$logs/source-$1.log" 2>&1); then
                break
            fi
        done
        dir=$(find "$src" -maxdepth 1 -mindepth 1 -type d -name "$2-*" | head -n 1)
        [ -n "$dir" ] || { echo "apt-get source $1 failed (deb-src entries?)" >&2; exit 1; }
    fi
    echo "$dir"
}

stage_done() { [ -f "$prefix/.stage-$1" ]; }
stage_mark() { touch "$prefix/.stage-$1"; }

mkdir -p "$prefix" "$cache"
src="$cache/win64-$recipe.src"
logs="$prefix/logs"
mkdir -p "$logs"
ensure_deb_src
make_tool_links
PATH="$tools:$PATH"
export PATH
start=$(date +%s)

if ! stage_done openssl; then
    d=$(fetch_source openssl openssl)
    say "OpenSSL (static, mingw64) from $(basename "$d")"
    (
        cd "$d" &&
        ./Configure $OPENSSL_FLAGS --cross-compile-prefix=$triple- --prefix="$prefix" \
            --openssldir="$OPENSSL_DIR" --libdir=lib &&
        make -j "$jobs" build_libs &&
        make install_dev
    ) > "$logs/openssl.log" 2>&1 || { tail -n 40 "$logs/openssl.log" >&2; exit 1; }
    stage_mark openssl
fi

if ! stage_done qt; then
    d=$(fetch_source qtbase-opensource-src qtbase-opensource-src)
    say "Qt (static qtbase with the Windows platform plug-in) from $(basename "$d"): the long one"
    b="$cache/win64-$recipe.qtbuild"
    rm -rf "$b"
    mkdir -p "$b"
    (
        cd "$b" &&
        OPENSSL_LIBS="-L$prefix/lib -lssl -lcrypto -lws2_32 -lcrypt32 -luser32 -ladvapi32" \
        "$d/configure" -prefix "$QT_RUNTIME_PREFIX" -extprefix "$prefix" $QT_FLAGS \
            -I "$prefix/include" -L "$prefix/lib" &&
        make -j "$jobs" &&
        make install
    ) > "$logs/qt.log" 2>&1 || { tail -n 60 "$logs/qt.log" >&2; exit 1; }
    rm -rf "$b"
    stage_mark qt
fi

if ! stage_done sodium; then
    d=$(fetch_source libsodium libsodium)
    say "libsodium (static) from $(basename "$d")"
    (
        cd "$d" &&
        { [ -x configure ] || autoreconf -fi; } &&
        ./configure --host=$triple --prefix="$prefix" $SODIUM_FLAGS &&
        make -j "$jobs" &&
        make install
    ) > "$logs/sodium.log" 2>&1 || { tail -n 40 "$logs/sodium.log" >&2; exit 1; }
    stage_mark sodium
fi

if ! stage_done quazip; then
    d=$(fetch_source libquazip1-qt5 libquazip1-qt5)
    say "QuaZip (static) from $(basename "$d")"
    b="$cache/win64-$recipe.quazipbuild"
    rm -rf "$b"
    (
        cmake -S "$d" -B "$b" -DCMAKE_SYSTEM_NAME=Windows \
            -DCMAKE_C_COMPILER=$triple-gcc -DCMAKE_CXX_COMPILER=$triple-g++ \
            -DCMAKE_RC_COMPILER=$triple-windres \
            -DCMAKE_FIND_ROOT_PATH="$prefix;/usr/$triple" \
            -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
            -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY \
            -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
            -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY \
            -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" \
            -DZLIB_LIBRARY=/usr/$triple/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$triple/include \
            $QUAZIP_FLAGS &&
        cmake --build "$b" -j "$jobs" &&
        cmake --install "$b"
    ) > "$logs/quazip.log" 2>&1 || { tail -n 40 "$logs/quazip.log" >&2; exit 1; }
    rm -rf "$b"
    stage_mark quazip
fi

rm -rf "$src"
say "built in $(( $(date +%s) - start )) s: $prefix"
touch "$prefix/.complete"
echo "$prefix"
