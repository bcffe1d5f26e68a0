#!/bin/sh
# Figures of the release programs, in one run and on the same machine: for the
# Linux Setup of the build, the Linux single file (when built) and the Windows
# Setup.exe under Wine, the size, the time from start to the wizard's first
# page, and the time of an unattended default installation from the local
# demo server. Runs inside the throwaway system of
# scripts/sandbox/run-in-sandbox.sh (root needed), on a virtual display.
#
#   bench/run-bench-release.sh BUILD_DIR [ROUNDS]
#
# BUILD_DIR holds the native build (Setup, demo-autopilot), release/windows
# (scripts/build-windows.sh) and, if present, release/linux
# (scripts/build-linux-bundle.sh). Medians of ROUNDS (default 3) are printed.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
[ $# -ge 1 ] || { echo "usage: $0 BUILD_DIR [ROUNDS]" >&2; exit 2; }
build=$(cd "$1" && pwd)
rounds=${2:-3}
[ "$(id -u)" -eq 0 ] || { echo "$0: needs root (the sandbox)" >&2; exit 1; }
for f in Setup demo-autopilot release/windows/Setup.exe release/windows/demo-autopilot.exe; do
    [ -f "$build/$f" ] || { echo "$0: no $build/$f" >&2; exit 1; }
done
repo=$build/bench-release-repo
sh "$root/scripts/make-demo-repo.sh" "$repo" "$build/Setup" "$build/release/windows/Setup.exe" >/dev/null
unset DISPLAY
cd "$root"
scripts/sandbox/run-in-sandbox.sh --private-net --user benchrel --password 'Bench pw' \
    --pre "scripts/demo-server.sh start '$repo'" --post "scripts/demo-server.sh stop" \
    -- sh "$here/release-figures.sh" "$build" "$rounds"
