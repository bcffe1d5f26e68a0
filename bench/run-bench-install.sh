#!/bin/sh
# Runs bench_install inside the throwaway system of
# scripts/sandbox/run-in-sandbox.sh (root needed), against the demo server
# with a package of 1 GiB (tests/e2e/make-hostile-repo.sh ... gig).
#
#   bench/run-bench-install.sh BUILD_DIR [ROUNDS]
#
# BUILD_DIR holds the built Setup, bench/bench_install and tests/e2e/zipfill. The server's tree
# is written to BUILD_DIR/bench-repo (about 1 GiB). The sandbox keeps its
# changes in memory: an update beside the installation and curl's copy in
# /tmp take about 3 GiB of it at their peak.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
[ $# -ge 1 ] || {
    echo "usage: $0 BUILD_DIR [ROUNDS]" >&2
    exit 2
}
build=$(cd "$1" && pwd)
rounds=${2:-3}
[ "$(id -u)" -eq 0 ] || {
    echo "$0: needs root (the sandbox)" >&2
    exit 1
}
[ -x "$build/bench/bench_install" ] || {
    echo "$0: no $build/bench/bench_install" >&2
    exit 1
}
sh "$root/scripts/make-demo-repo.sh" "$build/bench-repo/demo" "$build/Setup" >/dev/null
ZIPFILL=$build/tests/e2e/zipfill sh "$root/tests/e2e/make-hostile-repo.sh" "$build/bench-repo/demo" "$build/bench-repo/gig" gig
# Signed again over the new 3D_Data.zip, with the build's key: the
# installation checks every download as the installer does.
if [ -f "$build/demo-keys/repository.key" ]; then
    sh "$root/scripts/sign-repo.sh" "$build/bench-repo/gig/Setup_install" "$build/demo-keys/repository.key" >/dev/null
fi
unset DISPLAY
cd "$root"
QT_QPA_PLATFORM=offscreen scripts/sandbox/run-in-sandbox.sh --private-net --user benchuser --password 'Bench pw' \
    --pre "scripts/demo-server.sh start '$build/bench-repo/gig'" --post "scripts/demo-server.sh stop" \
    -- "$build/bench/bench_install" "$rounds"
