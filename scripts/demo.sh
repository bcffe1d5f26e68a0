#!/bin/sh
# Builds the installer, serves the demo download server on this machine and
# starts the installer under a brand's name.
#
#   ./scripts/demo.sh [OPTIONS] [STEM]
#
# STEM (in any case): veltraxon (default), oem or lumenor, or with --repo a
# brand of that tree.
#
# By default the installation happens inside a throwaway copy of the system
# (scripts/sandbox/run-in-sandbox.sh, with its own network in which the demo
# server runs), so this machine is never changed. The installer asks for the
# administrator password: inside the sandbox it is "demo".
#
# With a display (DISPLAY set and reachable) you click through the wizard.
# Without one, a virtual display (Xvfb) is started and an autopilot
# (tools/demo-autopilot.cpp: the installer's own start-up with a driver that
# presses Next and types the password) makes a default installation and saves
# a picture of each page in build/demo/screenshots/STEM/.
#
# Options:
#   --auto     walk through by itself and save the pictures, even with a display
#   --real     install on this machine for real, as the user running this
#              script, with the real sudo: writes /usr/local/bin/<Brand>,
#              /usr/local/lib, /usr/bin, /usr/share/applications, /etc/udev
#              (the installer's "Uninstall" removes most of it again)
#   --shell    (sandbox, on a terminal) open a root shell inside the sandbox
#              after the installer has ended, to look around
#   --repo DIR serve the download server tree DIR (the folder holding
#              Setup_install/) instead of the demo tree, for instance your own
#              brand's tree (docs/download-server.md)
#   --key PUB  (with --repo) the tree is signed with your own minisign key,
#              PUB its public key file: the installer is built with that key
#              instead of the demo key, in its own build folder (BUILD_DIR
#              with "-vendor" appended, default build-vendor), and with the
#              demo server's address
#   --lang LL  start the installer with the locale LL (zh_CN, ko_KR, ja_JP,
#              fr_FR...), which chooses its language
#   --no-deps  do not check the Debian packages (scripts/install-deps.sh)
#   -h, --help this text
#
# Environment: BUILD_DIR (default build). With --real and --auto as another
# user than root, SETUP_AUTOPILOT_PASSWORD_FILE names a file holding your
# password for the autopilot to type.
set -eu
cd "$(dirname "$0")/.."

usage() {
    sed -n '2,/^set -eu$/{/^set -eu$/d;s/^# \{0,1\}//;p}' "$0"
    exit "${1:-0}"
}
say() { printf '%s\n' "demo: $*"; }
die() {
    printf '%s\n' "demo: $*" >&2
    exit 1
}

auto=0
real=0
shell=0
deps=1
own_repo=""
own_key=""
lang=""
STEM=veltraxon
while [ $# -gt 0 ]; do
    case $1 in
    --auto) auto=1 ;;
    --real) real=1 ;;
    --shell) shell=1 ;;
    --no-deps) deps=0 ;;
    --repo | --lang | --key)
        [ $# -ge 2 ] || { printf '%s\n' "demo: $1 needs a value; ./scripts/demo.sh -h lists the options" >&2; exit 64; }
        case $1 in
        --repo) own_repo=$2 ;;
        --key) own_key=$2 ;;
        *) lang=$2 ;;
        esac
        shift
        ;;
    -h | --help) usage 0 ;;
    -*)
        printf '%s\n' "demo: unknown option: $1" "demo: ./scripts/demo.sh -h lists the options" >&2
        exit 64
        ;;
    *) STEM=$1 ;;
    esac
    shift
done
# The brand's stem is its folder on the server, always in lower case.
STEM=$(printf '%s' "$STEM" | tr '[:upper:]' '[:lower:]')
case $STEM in
'' | *[!a-z0-9]*) die "a brand stem is letters and digits: $STEM" ;;
esac
case $lang in
*[!A-Za-z_.0-9@-]*) die "not a locale name: $lang" ;;
esac
BRAND=$(printf '%s' "$STEM" | cut -c1 | tr '[:lower:]' '[:upper:]')$(printf '%s' "$STEM" | cut -c2-)
if [ -n "$own_key" ]; then
    [ -n "$own_repo" ] || die "--key is the key of your own tree: give the tree with --repo DIR"
    [ -f "$own_key" ] || die "--key $own_key: no such file"
    vendor_key=$(tr -d '\r' <"$own_key" | grep -v -e '^untrusted comment:' -e '^[[:space:]]*$' | tail -n 1)
    printf '%s' "$vendor_key" | grep -Eq '^RW[A-Za-z0-9+/]{54}$' || die "--key $own_key is not a minisign public key file"
fi

# --- build ----------------------------------------------------------------------

[ "$deps" -eq 0 ] || ./scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
if [ -n "$own_key" ]; then
    # An installer that trusts your key only, at the demo server's address
    # (the default SERVER_BASE_URL); the demo build keeps its demo key.
    BUILD_DIR=$BUILD_DIR-vendor
    say "building an installer that trusts $own_key in $BUILD_DIR"
    cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
        -DSERVER_BASE_URL=http://127.0.0.1:8717/Setup_install/ -DREPOSITORY_PUBLIC_KEYS="$vendor_key" >/dev/null
else
    cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD_DIR" -j "$(nproc)" --target Setup demo-autopilot
BUILD_DIR=$(cd "$BUILD_DIR" && pwd)

# The download server's tree holds the installer itself (Setup.zip), so it is
# written again whenever the installer is newer.
REPO=$BUILD_DIR/demo-repo
if [ -n "$own_repo" ]; then
    [ -d "$own_repo/Setup_install" ] || die "--repo $own_repo: no Setup_install/ folder in it"
    REPO=$(cd "$own_repo" && pwd)
    say "serving your tree $REPO"
    if [ -n "$own_key" ]; then
        ./scripts/check-repo.sh -q --key "$own_key" "$REPO" "$STEM" ||
            say "WARNING: the installer will refuse what check-repo.sh reports above"
    elif [ -f "$REPO/Setup_install/SHA256SUMS" ]; then
        say "NOTE: the demo installer trusts only the demo key: a tree signed with your own key needs --key PUB"
    fi
elif [ ! -f "$REPO/.written" ] || [ -n "$(find "$BUILD_DIR/Setup" -newer "$REPO/.written")" ]; then
    say "writing the demo download server's tree to $REPO"
    ./scripts/make-demo-repo.sh "$REPO" "$BUILD_DIR/Setup" >/dev/null
    touch "$REPO/.written"
fi
if [ ! -d "$REPO/Setup_install/OEM/$STEM" ]; then
    die "the server tree has no brand $STEM; it has: $(cd "$REPO/Setup_install/OEM" && echo *)"
fi

# --- display --------------------------------------------------------------------

display_works() {
    [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1
}
if [ "$auto" -eq 0 ] && ! display_works; then
    if [ -n "${DISPLAY:-}" ]; then
        say "the display $DISPLAY cannot be reached: walking through by itself"
    else
        say "no display: walking through by itself"
    fi
    auto=1
fi

if [ "$real" -eq 1 ]; then
    if [ "$auto" -eq 1 ] && [ "$(id -u)" -ne 0 ] && [ -z "${SETUP_AUTOPILOT_PASSWORD_FILE:-}" ]; then
        die "as $(id -un) the autopilot needs your password: set SETUP_AUTOPILOT_PASSWORD_FILE to a file holding it"
    fi
    say "WARNING: --real installs on THIS machine as $(id -un), with the real sudo:"
    say "  /usr/local/bin/$BRAND, /usr/local/lib, /usr/bin/*.sh, /usr/share/applications,"
    say "  /usr/share/doc/$BRAND, /etc/udev/rules.d/60-$BRAND.rules and /usr/local/$BRAND.log"
    if [ -t 0 ]; then
        printf 'demo: continue? [y/N] '
        read -r answer
        case $answer in
        y | Y | yes) ;;
        *) die "nothing done" ;;
        esac
    fi
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/setup-demo.XXXXXX")
chmod 755 "$work"
xvfb_pid=""
server_started=0
cleanup() {
    if [ "$server_started" -eq 1 ]; then
        ./scripts/demo-server.sh stop "$REPO" >/dev/null || true
    fi
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# A virtual display of our own: the first free number from 99 on, reachable
# only through its socket and with a cookie.
start_xvfb() {
    n=99
    while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do
        n=$((n + 1))
    done
    auth=$work/Xauthority
    : >"$auth"
    xauth -q -f "$auth" add ":$n" . "$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
    chmod 644 "$auth"
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp -auth "$auth" >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    DISPLAY=:$n
    XAUTHORITY=$auth
    export DISPLAY XAUTHORITY
    tries=0
    until xdpyinfo >/dev/null 2>&1; do
        tries=$((tries + 1))
        if [ "$tries" -gt 100 ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
            cat "$work/xvfb.log" >&2
            die "the virtual display (Xvfb :$n) did not start"
        fi
        sleep 0.1
    done
    say "virtual display :$n"
}

# The brand is read from the program's own path, so it runs as a copy named
# after the brand (a symbolic link would resolve to the real name).
DEMO_DIR=$BUILD_DIR/demo
# One folder per brand: a run replaces only its own brand's pictures.
SHOTS=$DEMO_DIR/screenshots/$STEM
if [ "$auto" -eq 1 ]; then
    start_xvfb
    mkdir -p "$DEMO_DIR/autopilot"
    program=$DEMO_DIR/autopilot/setup_win_$STEM
    cp "$BUILD_DIR/demo-autopilot" "$program"
    rm -rf "$SHOTS"
    mkdir -p "$SHOTS"
else
    mkdir -p "$DEMO_DIR"
    program=$DEMO_DIR/setup_win_$STEM
    cp "$BUILD_DIR/Setup" "$program"
fi
chmod 755 "$DEMO_DIR" "$(dirname "$program")" "$program"

report_shots() {
    [ "$auto" -eq 1 ] || return 0
    say "pictures of the walk-through:"
    for shot in "$SHOTS"/*.png; do
        if [ -e "$shot" ]; then
            echo "    $shot"
        else
            echo "    (none were written)"
        fi
    done
}

# --- on this machine, for real ----------------------------------------------------

if [ "$real" -eq 1 ]; then
    ./scripts/demo-server.sh start "$REPO"
    server_started=1
    status=0
    if [ -n "$lang" ]; then
        LANG=$lang.UTF-8
        LC_ALL=$LANG
        export LANG LC_ALL
    fi
    if [ "$auto" -eq 1 ]; then
        (cd "$work" && SETUP_AUTOPILOT_SHOTS=$SHOTS "$program") || status=$?
        report_shots
    else
        say "starting $program; type your own password into its prompt"
        (cd "$work" && "$program") || status=$?
    fi
    exit "$status"
fi

# --- in the sandbox (default) -----------------------------------------------------

password=demo
user=setupdemo
sudo_cmd=""
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || die "the sandbox needs root: run as root or install sudo"
    sudo_cmd="sudo env DISPLAY=${DISPLAY:-} XAUTHORITY=${XAUTHORITY:-}"
fi

# What the installation left, shown from inside before the copy is dropped.
summary="[ -d /usr/local/bin/$BRAND ] || exit 0
echo; echo 'Installed inside the sandbox (gone when it ends):'
echo '  /usr/local/bin/$BRAND:'; ls -C -w 100 /usr/local/bin/$BRAND | sed 's/^/    /'
echo '  /usr/local/$BRAND.log:' \"\$(cat /usr/local/$BRAND.log)\"
cd \"\$SANDBOX_CHANGES\" && find usr/bin usr/share/applications usr/share/doc usr/local/lib etc/udev/rules.d \\
    -mindepth 1 -maxdepth 1 -newer /etc/sudoers.d/run-in-sandbox 2>/dev/null | sort | sed 's|^|  /|'
cd /
[ ! -x /usr/bin/Player.sh ] || echo '  /usr/bin/Player.sh says:' \"\$(/usr/bin/Player.sh 2>&1)\""

set -- --private-net --user "$user" --password "$password" \
    --pre "scripts/demo-server.sh start '$REPO' >/dev/null" \
    --post "scripts/demo-server.sh stop >/dev/null" --post "$summary"
# Your tree may lie anywhere, /tmp too, which the sandbox replaces: it is
# shown there read-only at its own path.
if [ -n "$own_repo" ]; then
    set -- "$@" --bind "$REPO"
fi
if [ -n "$lang" ]; then
    set -- "$@" --env "LANG=$lang.UTF-8" --env "LC_ALL=$lang.UTF-8"
fi
if [ "$auto" -eq 1 ]; then
    # Written inside, copied out at the end; the program names the pictures
    # by their place on this machine.
    set -- "$@" --bind-rw "$SHOTS" --env "SETUP_AUTOPILOT_SHOTS=/tmp/screenshots" \
        --env "SETUP_AUTOPILOT_SHOTS_SHOWN=$SHOTS" \
        --post "cp /tmp/screenshots/*.png '$SHOTS'/ && chown $(id -u):$(id -g) '$SHOTS'/*.png || true"
    say "walking through a default installation of $STEM inside the sandbox"
else
    say "starting $(basename "$program") inside the sandbox; when it asks for the"
    say "administrator password, type: $password"
fi
if [ "$shell" -eq 1 ] && [ -t 0 ]; then
    set -- "$@" --post 'echo "root shell inside the sandbox; exit to end it"; bash -i'
fi
# The sandbox user must reach the program: a build folder that others cannot
# enter (under /root, say) is shown to it elsewhere.
program_in=$program
if ! setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$program" 2>/dev/null; then
    program_in=/opt/setup-demo/$(basename "$program")
    set -- "$@" --bind "$(dirname "$program"):/opt/setup-demo"
fi
status=0
# shellcheck disable=SC2086 # sudo_cmd is a command and its arguments
$sudo_cmd ./scripts/sandbox/run-in-sandbox.sh "$@" -- "$program_in" || status=$?
report_shots
case $status in
0) say "done; this machine was not changed" ;;
69) die "the sandbox cannot be made here (see above); --real installs on this machine instead" ;;
*) die "the installer ended with status $status" ;;
esac
