#!/bin/sh
# Figures of the single-file Linux installer (scripts/build-linux-bundle.sh)
# against the normal build, measured in one run on this machine:
#   - the file's size (and what it unpacks to);
#   - the start of `--version` (no window, no server: the unpacking's cost);
#   - the time from the start until the wizard's first page is on the screen
#     (its window "Install Tool" mapped; xwininfo asked every 20 ms) on a
#     virtual display, the configuration fetched from the demo server; the
#     bundle unpacking into a tmpfs and into a folder on disk;
#   - the time of an unattended default installation (brand veltraxon) from
#     the demo server, password through sudo (each one uninstalled again,
#     not timed).
# Both programs run natively (this Debian 12 with its Qt; the bundle with its
# own libraries), as the user of scripts/sandbox/run-in-sandbox.sh with the
# demo server in its private network, taking turns; the medians of ROUNDS
# rounds (default 5) are printed.
#
#   sudo bench/run-bench-bundle.sh BUILD_DIR [ROUNDS]
#
# BUILD_DIR holds the built Setup; the bundle is made there when missing
# (BUILD_DIR/release/linux), the demo server's tree is written to
# BUILD_DIR/bench-bundle-repo and the on-disk unpacking goes to
# BUILD_DIR/bench-bundle-tmp.
set -eu

# --- inside the sandbox, as its user -----------------------------------------

now() { echo $(($(date +%s%N) / 1000000)); }
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

# no_unpacked DIR: waits until the bundle's watcher removed its folder.
no_unpacked() {
    tries=0
    while [ -n "$(find "$1" -maxdepth 1 -name 'setup-bundle.*' 2>/dev/null)" ] && [ "$tries" -lt 100 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
}

# window PROGRAM TMPDIR: milliseconds until the wizard's window is mapped.
window() {
    start=$(now)
    TMPDIR=$2 "$1" >/dev/null 2>&1 &
    pid=$!
    tries=0
    until xwininfo -name 'Install Tool' 2>/dev/null | grep -q 'Map State: IsViewable'; do
        tries=$((tries + 1))
        if [ "$tries" -gt 1500 ] || ! kill -0 "$pid" 2>/dev/null; then
            echo "the wizard of $1 did not show" >&2
            exit 1
        fi
        sleep 0.02
    done
    end=$(now)
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    no_unpacked "$2"
    echo $((end - start))
}

# version PROGRAM: milliseconds of --version.
version() {
    start=$(now)
    "$1" --version >/dev/null 2>&1
    end=$(now)
    no_unpacked /tmp
    echo $((end - start))
}

# installation PROGRAM: milliseconds of an unattended default installation.
installation() {
    start=$(now)
    "$1" --unattended --default --password-stdin <"$SANDBOX_PASSWORD_FILE" >"$HOME/install.out" 2>&1 || {
        cat "$HOME/install.out" >&2
        echo "the installation with $1 failed" >&2
        exit 1
    }
    end=$(now)
    "$1" --unattended --uninstall --password-stdin <"$SANDBOX_PASSWORD_FILE" >/dev/null 2>&1 || {
        echo "the uninstallation with $1 failed" >&2
        exit 1
    }
    # What the uninstallation keeps (the profiles, the log's copy) would make
    # the next installation refuse the folder.
    # shellcheck disable=SC2024 # the password goes to sudo, as the user reads it
    sudo -S -k -p '' rm -rf /usr/local/bin/Veltraxon <"$SANDBOX_PASSWORD_FILE"
    no_unpacked /tmp
    echo $((end - start))
}

# measure WHAT KIND COMMAND...: runs COMMAND, records the milliseconds it printed.
measure() {
    what=$1
    kind=$2
    shift 2
    ms=$("$@") || exit 1
    echo "$what $kind $ms" >>"$results"
}

inside() {
    build=$1
    rounds=$2
    disk=$3
    mkdir -p "$HOME/normal" "$HOME/bundle"
    normal=$HOME/normal/setup_win_veltraxon
    bundle=$HOME/bundle/setup_win_veltraxon
    cp "$build/Setup" "$normal"
    cp "$build/release/linux/Setup-linux-x86_64" "$bundle"
    results=$HOME/results
    : >"$results"
    round=1
    while [ "$round" -le "$rounds" ]; do
        if [ $((round % 2)) -eq 1 ]; then order="normal bundle"; else order="bundle normal"; fi
        for kind in $order; do
            if [ "$kind" = normal ]; then
                measure version normal version "$normal"
                measure window normal window "$normal" /tmp
                measure install normal installation "$normal"
            else
                measure version bundle version "$bundle"
                measure window bundle window "$bundle" /tmp
                measure window bundle-disk window "$bundle" "$disk"
                measure install bundle installation "$bundle"
            fi
        done
        echo "round $round of $rounds done" >&2
        round=$((round + 1))
    done
    get() { awk -v w="$1" -v k="$2" '$1 == w && $2 == k { print $3 }' "$results" | median; }
    row() { # LABEL WHAT
        n=$(get "$2" normal)
        b=$(get "$2" bundle)
        printf '| %s | %s ms | %s ms | %s |\n' "$1" "$n" "$b" \
            "$(awk -v b="$b" -v n="$n" 'BEGIN { printf "%.2f", b / n }')"
    }
    echo
    echo "medians of $rounds rounds (ms):"
    echo "| | normal build | single file | single file / normal |"
    echo "|---|---|---|---|"
    row "--version" version
    row "start to the wizard's first page (unpacked into a tmpfs)" window
    printf '| start to the wizard'"'"'s first page (unpacked on disk) | | %s ms | %s |\n' "$(get window bundle-disk)" \
        "$(awk -v b="$(get window bundle-disk)" -v n="$(get window normal)" 'BEGIN { printf "%.2f", b / n }')"
    row "unattended default installation" install
    echo
    echo "every run (ms):"
    awk '{ k = $1 " " $2; a[k] = a[k] " " $3 } END { for (k in a) print k ":" a[k] }' "$results" | sort
}

if [ "${1:-}" = --inside ]; then
    shift
    inside "$@"
    exit 0
fi

# --- outside: as root ----------------------------------------------------------

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
[ $# -ge 1 ] || {
    echo "usage: $0 BUILD_DIR [ROUNDS]" >&2
    exit 2
}
build=$(cd "$1" && pwd)
rounds=${2:-5}
[ "$(id -u)" -eq 0 ] || {
    echo "$0: needs root (the sandbox)" >&2
    exit 1
}
[ -x "$build/Setup" ] || {
    echo "$0: no $build/Setup" >&2
    exit 1
}
file=$build/release/linux/Setup-linux-x86_64
[ -f "$file" ] || sh "$root/scripts/build-linux-bundle.sh" --no-build "$build" >/dev/null
if [ -n "$(find "$build/Setup" -newer "$file")" ]; then
    echo "note: $file is older than $build/Setup (scripts/build-linux-bundle.sh makes it anew)" >&2
fi
repo=$build/bench-bundle-repo
sh "$root/scripts/make-demo-repo.sh" "$repo" "$build/Setup" >/dev/null
# A folder on disk for the unpacking, as /tmp is (sticky, open to all).
disk=$build/bench-bundle-tmp
mkdir -p "$disk"
chmod 1777 "$disk"

bytes=$(wc -c <"$file")
unpacked=$(du -sk "$build/release/linux/bundle" | cut -f1)
echo "single file: $file"
echo "size: $bytes bytes ($((bytes / 1048576)).$(((bytes % 1048576) * 10 / 1048576)) MiB), unpacked $((unpacked / 1024)) MiB; the normal build's Setup: $(wc -c <"$build/Setup") bytes (with debug information)"

work=$(mktemp -d)
xvfb_pid=
cleanup() {
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=scripts/private-display.sh
. "$root/scripts/private-display.sh"
start_private_display "$work" || exit 1
unset QT_QPA_PLATFORM

cd "$root"
scripts/sandbox/run-in-sandbox.sh --private-net --user benchbundle --password 'Bench pw' --bind-rw "$disk" \
    --pre "scripts/demo-server.sh start '$repo'" --post "scripts/demo-server.sh stop" \
    -- sh "$here/run-bench-bundle.sh" --inside "$build" "$rounds" "$disk"
