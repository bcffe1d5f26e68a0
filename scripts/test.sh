#!/bin/sh
# Installs what is missing, builds everything and runs every test.
#
# The builds: the native one in build/ (BUILD_DIR), and the Windows installer
# (scripts/build-windows.sh: its static libraries are built once into a
# cache outside the checkout, which takes long the first time), that the
# tests under Wine install with.
#
# Every compiler call goes through ccache (its cache, ~/.cache/ccache, lives
# outside the checkout like the toolchains, and serves any clone): the builds
# that the tests make again from scratch (the vendor's release in
# release_e2e) then compile only what changed since the cache was filled.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
if command -v ccache >/dev/null 2>&1; then
    CMAKE_C_COMPILER_LAUNCHER=ccache
    CMAKE_CXX_COMPILER_LAUNCHER=ccache
    # Paths below the checkout count relative to it: another clone of the
    # same sources finds the same entries.
    CCACHE_BASEDIR=$(pwd)
    CCACHE_NOHASHDIR=1
    export CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER CCACHE_BASEDIR CCACHE_NOHASHDIR
fi
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD_DIR" -j "$(nproc)"
./scripts/build-windows.sh "$BUILD_DIR"
cd "$BUILD_DIR"
ctest --output-on-failure -j "$(nproc)"
