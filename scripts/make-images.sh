#!/bin/sh
# Redraws the embedded pictures under resources/Setup/Images.
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build >/dev/null
cmake --build build --target mkimages
./build/tools/mkimages resources/Setup/Images
