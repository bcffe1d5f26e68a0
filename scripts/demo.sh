#!/bin/sh
# Builds the installer and starts it under a brand's name.
#   ./scripts/demo.sh [STEM]      STEM defaults to "veltraxon"
set -eu
cd "$(dirname "$0")/.."
STEM=${1:-veltraxon}
./scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target Setup
# The brand is read from the executable's own path, so the demo runs a copy
# named after the brand (a symbolic link would resolve to the real name).
DEMO_DIR="$BUILD_DIR/demo"
mkdir -p "$DEMO_DIR"
rm -f "$DEMO_DIR/setup_win_$STEM"
cp "$BUILD_DIR/Setup" "$DEMO_DIR/setup_win_$STEM"
echo "Starting $DEMO_DIR/setup_win_$STEM"
exec "$DEMO_DIR/setup_win_$STEM"
