#!/bin/sh
# The measuring part of bench/run-bench-release.sh, run inside the sandbox as
# its user (the demo server listens; SANDBOX_PASSWORD_FILE holds the
# password for sudo).
#
#   release-figures.sh BUILD_DIR ROUNDS
set -eu
build=$1
rounds=$2
work=$(mktemp -d)
trap 'kill "$xvfb" 2>/dev/null || true; wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT

Xvfb :71 -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
i=0
while [ ! -e /tmp/.X11-unix/X71 ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
DISPLAY=:71
export DISPLAY
unset QT_QPA_PLATFORM

WINEPREFIX=$work/prefix
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml="
WINEARCH=win64
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES WINEARCH
wineboot --init >/dev/null 2>&1
wineserver -w

now_ms() { date +%s%3N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# kind: native | bundle | wine; each gets its copies under the brand's name.
program_for() { # KIND ROLE(setup|pilot) → command prefix
    case $1 in
    native) [ "$2" = setup ] && echo "$build/Setup" || echo "$build/demo-autopilot" ;;
    bundle) echo "$bundle" ;;
    wine) [ "$2" = setup ] && echo "$build/release/windows/Setup.exe" || echo "$build/release/windows/demo-autopilot.exe" ;;
    esac
}

run_kind() { # KIND ARGS... (in the kind's folder)
    kind=$1
    shift
    case $kind in
    wine)
        wine "$work/$kind/setup_win_veltraxon.exe" "$@"
        status=$?
        wineserver -w
        return $status
        ;;
    *) "$work/$kind/setup_win_veltraxon" "$@" ;;
    esac
}

bundle=""
for f in "$build"/release/linux/*; do
    [ -f "$f" ] && [ -x "$f" ] && bundle=$f && break
done
kinds="native wine"
[ -n "$bundle" ] && kinds="native bundle wine"

printf '%-8s %12s %18s %22s\n' program "size (bytes)" "first page (ms)" "unattended install (ms)"
for kind in $kinds; do
    mkdir -p "$work/$kind" "$work/$kind-pilot"
    suffix=""
    [ "$kind" = wine ] && suffix=.exe
    cp "$(program_for "$kind" setup)" "$work/$kind/setup_win_veltraxon$suffix"
    size=$(stat -c %s "$work/$kind/setup_win_veltraxon$suffix")
    # The first page: the walk-through program closes the wizard when it shows;
    # the single file has no walk-through of its own, so it is started
    # plainly and the page is found on the display.
    pages=""
    r=0
    while [ $r -lt "$rounds" ]; do
        t0=$(now_ms)
        case $kind in
        bundle)
            "$work/$kind/setup_win_veltraxon" >/dev/null 2>&1 &
            pid=$!
            until xwininfo -root -tree 2>/dev/null | grep -q '"Install Tool"'; do sleep 0.02; done
            t1=$(now_ms)
            kill "$pid"
            wait "$pid" 2>/dev/null || true
            ;;
        wine)
            cp "$(program_for wine pilot)" "$work/$kind-pilot/setup_win_veltraxon.exe"
            SETUP_AUTOPILOT_FIRST_PAGE=1 wine "$work/$kind-pilot/setup_win_veltraxon.exe" >/dev/null 2>&1
            t1=$(now_ms)
            wineserver -w
            ;;
        native)
            cp "$(program_for native pilot)" "$work/$kind-pilot/setup_win_veltraxon"
            SETUP_AUTOPILOT_FIRST_PAGE=1 "$work/$kind-pilot/setup_win_veltraxon" >/dev/null 2>&1
            t1=$(now_ms)
            ;;
        esac
        pages="$pages $((t1 - t0))"
        r=$((r + 1))
    done
    installs=""
    r=0
    while [ $r -lt "$rounds" ]; do
        t0=$(now_ms)
        if [ "$kind" = wine ]; then
            run_kind "$kind" --unattended --default >/dev/null 2>&1 || { echo "$kind: installation failed" >&2; exit 1; }
        else
            run_kind "$kind" --unattended --default --password-stdin <"$SANDBOX_PASSWORD_FILE" >/dev/null 2>&1 ||
                { echo "$kind: installation failed" >&2; exit 1; }
        fi
        t1=$(now_ms)
        installs="$installs $((t1 - t0))"
        if [ "$kind" = wine ]; then
            run_kind "$kind" --unattended --uninstall >/dev/null 2>&1 || true
        else
            run_kind "$kind" --unattended --uninstall --password-stdin <"$SANDBOX_PASSWORD_FILE" >/dev/null 2>&1 || true
        fi
        r=$((r + 1))
    done
    printf '%-8s %12s %18s %22s\n' "$kind" "$size" \
        "$(echo "$pages" | tr ' ' '\n' | grep . | median)" "$(echo "$installs" | tr ' ' '\n' | grep . | median)"
    echo "  rounds: first page$pages; installation$installs"
done
