#!/bin/sh
# Installs what is missing, builds everything and runs every test.
#
# The builds: the native one in build/ (BUILD_DIR), and the Windows installer
# (scripts/build-windows.sh: its static libraries are built once into a
# cache outside the checkout, which takes long the first time), that the
# tests under Wine install with.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD_DIR" -j "$(nproc)"
./scripts/build-windows.sh "$BUILD_DIR"
cd "$BUILD_DIR"
ctest --output-on-failure -j "$(nproc)"
