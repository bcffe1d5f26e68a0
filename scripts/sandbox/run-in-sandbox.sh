#!/bin/bash
# Runs a command as a throwaway unprivileged user inside a private copy of the
# system, so that it may use the real sudo and write to /usr, /etc, /var as root
# without changing the host.
#
#   scripts/sandbox/run-in-sandbox.sh [OPTIONS] [--] COMMAND [ARGS...]
#
# Must be started as root. The sandbox is a private mount and PID namespace:
#   /usr /etc /var /opt /srv /root /home (and /bin /sbin /lib* where they are
#       real directories): overlays whose changes live in memory only;
#   /tmp, /run: empty tmpfs (a checkout or command below the host's /tmp keeps
#       its /tmp/NAME, read-only); /dev: a minimal private /dev with its own ptys;
#   everything else (the rest of "/", e.g. /work): the host's files, read-only;
#   /sys and /proc/sys: read-only.
# Inside it creates the user (with a password, a home /home/USER, a sudoers
# entry that requires the password unless --nopasswd, no cached credentials),
# makes sure the group plugdev, /etc/udev/rules.d and /usr/share/applications
# exist, and
# replaces service, systemctl, invoke-rc.d and udevadm by recorders that only
# append "<uid> <command line>" to $SANDBOX_SERVICES_LOG. The network is the
# host's unless --private-net is given. When COMMAND and the post hooks are done
# the namespace ends: every process left in it is killed and every change is
# gone. Nothing is written to the host.
#
# Options:
#   --user NAME          user to create (default sandbox); must not exist on the host
#   --password PW        its password (default sandbox); no line feed
#   --bind SRC[:DEST]    make SRC visible read-only at DEST (default SRC)
#   --bind-rw SRC[:DEST] the same, writable (the host's files then change)
#   --pre CMD            run "sh -c CMD" as root before COMMAND (repeatable)
#   --post CMD           run "sh -c CMD" as root after COMMAND, even when it
#                        failed (repeatable); SANDBOX_STATUS holds its status
#   --cwd DIR            working directory of COMMAND (default the user's home)
#   --env NAME=VALUE     set a variable for COMMAND (repeatable)
#   --pass-env NAME      pass the caller's variable to COMMAND (repeatable)
#   --private-net        own network namespace with only loopback (own ports)
#   --nopasswd           the sudoers entry asks for no password (NOPASSWD)
#   -v, --verbose        say what is mounted
#   -h, --help           this text
#
# COMMAND runs with a clean environment: HOME, USER, LOGNAME, SHELL=/bin/sh,
# PATH=/usr/local/bin:/usr/bin:/bin, LANG (default C.UTF-8), XDG_RUNTIME_DIR,
# SANDBOX_USER, SANDBOX_PASSWORD and SANDBOX_PASSWORD_FILE (a file only the user
# can read), plus the caller's QT_QPA_PLATFORM, DISPLAY, XAUTHORITY (copied to
# the user's home), SERVER_BASE_URL, TERM and LC_ALL when set. A relative
# COMMAND path is taken from the caller's directory.
# Hooks run with the caller's environment (without TMPDIR) in the caller's
# directory, plus SANDBOX_USER, SANDBOX_UID, SANDBOX_HOME, SANDBOX_PASSWORD_FILE,
# SANDBOX_SERVICES_LOG and SANDBOX_CHANGES (the overlays' upper folders, one per
# directory: $SANDBOX_CHANGES/usr holds what was written to /usr).
#
# Exit status: that of COMMAND; 64 bad usage; 69 the sandbox cannot be made
# (not root, a tool missing, namespaces or overlayfs unavailable, user setup
# failed); 70 a pre hook failed (COMMAND not run); 71 COMMAND succeeded but a
# post hook failed.
#
# Examples:
#   # end-to-end test of the installer, demo server inside the sandbox:
#   scripts/sandbox/run-in-sandbox.sh --private-net --user zkuser --password 'S3cret pw' \
#       --pre 'scripts/demo-server.sh start build/demo-repo' \
#       --post 'scripts/demo-server.sh stop' \
#       --post 'test -x /usr/bin/Player.sh && test -f /etc/udev/rules.d/60-Oem.rules' \
#       -- build/tests/tst_e2e
#   # demo on the caller's display, then a root shell to look around:
#   scripts/sandbox/run-in-sandbox.sh --private-net --user demo --password demo \
#       --pre 'scripts/demo-server.sh start build/demo-repo' \
#       --post 'scripts/demo-server.sh stop' --post 'bash -i' -- build/demo/setup_win_veltraxon
set -eu

readonly EX_USAGE=64 EX_UNAVAILABLE=69 EX_PRE=70 EX_POST=71
readonly STATE=/run/run-in-sandbox
readonly OVERLAID="usr etc var opt srv root home bin sbin lib lib32 lib64 libx32"

self=$(readlink -f "$0")
args=("$@")
prog=run-in-sandbox

say() { printf '%s: %s\n' "$prog" "$*" >&2; }
die() {
    code=$1
    shift
    say "$*"
    exit "$code"
}
usage() {
    sed -n '2,/^set -eu$/{/^set -eu$/d;s/^# \{0,1\}//;p}' "$self"
    exit "${1:-0}"
}

user=sandbox
password=sandbox
binds=()
pres=()
posts=()
cwd=
envs=()
passenvs=()
private_net=0
nopasswd=0
verbose=0

while [ $# -gt 0 ]; do
    case $1 in
    --user | --password | --bind | --bind-rw | --pre | --post | --cwd | --env | --pass-env)
        [ $# -ge 2 ] || die $EX_USAGE "$1 needs a value"
        case $1 in
        --user) user=$2 ;;
        --password) password=$2 ;;
        --bind) binds+=("ro:$2") ;;
        --bind-rw) binds+=("rw:$2") ;;
        --pre) pres+=("$2") ;;
        --post) posts+=("$2") ;;
        --cwd) cwd=$2 ;;
        --env) envs+=("$2") ;;
        --pass-env) passenvs+=("$2") ;;
        esac
        shift 2
        ;;
    --private-net) private_net=1 && shift ;;
    --nopasswd) nopasswd=1 && shift ;;
    -v | --verbose) verbose=1 && shift ;;
    -h | --help) usage 0 ;;
    --) shift && break ;;
    -*) die $EX_USAGE "unknown option $1 (see --help)" ;;
    *) break ;;
    esac
done
[ $# -gt 0 ] || die $EX_USAGE "no command given (see --help)"

case $user in
[a-z_]*) ;;
*) die $EX_USAGE "bad user name: $user" ;;
esac
case $user in
*[!a-z0-9_-]*) die $EX_USAGE "bad user name: $user" ;;
esac
[ ${#user} -le 32 ] || die $EX_USAGE "user name too long: $user"
[ -n "$password" ] || die $EX_USAGE "the password must not be empty"
case $password in
*$'\n'* | *$'\r'*) die $EX_USAGE "the password must be one line" ;;
esac
for e in "${envs[@]}"; do
    case $e in
    [A-Za-z_]*=*) ;;
    *) die $EX_USAGE "--env wants NAME=VALUE: $e" ;;
    esac
done
for b in "${binds[@]}"; do
    mapping=${b#*:}
    [ -e "${mapping%%:*}" ] || die $EX_USAGE "no such path to bind: ${mapping%%:*}"
done

log() { [ "$verbose" -eq 0 ] || say "$*"; }

# ------------------------------------------------------------------------------
# Outside: check what the sandbox needs, then start the inside in new namespaces.

if [ "${RUN_IN_SANDBOX_STAGE:-}" != inside ]; then
    [ "$(id -u)" -eq 0 ] || die $EX_UNAVAILABLE "must run as root (it builds mount namespaces and overlays)"
    for tool in unshare setpriv mount findmnt useradd groupadd chpasswd sudo visudo; do
        command -v "$tool" >/dev/null 2>&1 ||
            die $EX_UNAVAILABLE "$tool not found (scripts/install-deps.sh installs what is missing)"
    done
    if [ "$private_net" -eq 1 ]; then
        command -v ip >/dev/null 2>&1 || die $EX_UNAVAILABLE "ip not found (package iproute2)"
    fi
    ns=(--mount --propagation private --pid --fork --kill-child --mount-proc)
    [ "$private_net" -eq 0 ] || ns+=(--net)
    if ! err=$(unshare "${ns[@]}" true 2>&1); then
        die $EX_UNAVAILABLE "cannot create namespaces: $err"
    fi
    host_mnt_ns=$(readlink /proc/self/ns/mnt)
    RUN_IN_SANDBOX_STAGE=inside RUN_IN_SANDBOX_HOST_NS=$host_mnt_ns RUN_IN_SANDBOX_CWD=$PWD \
        exec unshare "${ns[@]}" -- /bin/bash "$self" "${args[@]}"
fi

# ------------------------------------------------------------------------------
# Inside: PID 1 of a new PID namespace, in a private copy of the mount table.

# Every mount below would change the host if this ran in the host's namespace.
if [ $$ -ne 1 ] || [ "$(readlink /proc/self/ns/mnt)" = "${RUN_IN_SANDBOX_HOST_NS:-}" ]; then
    die $EX_UNAVAILABLE "refusing to set up outside a private namespace"
fi
caller_cwd=$RUN_IN_SANDBOX_CWD
unset RUN_IN_SANDBOX_STAGE RUN_IN_SANDBOX_HOST_NS RUN_IN_SANDBOX_CWD TMPDIR
trap 'exit 130' INT
trap 'exit 143' TERM HUP

setup() { "$@" || die $EX_UNAVAILABLE "sandbox setup failed: $*"; }

setup mount --make-rprivate /

# State (overlay layers, captured mounts) in a fresh /run, out of the user's reach.
setup mount -t tmpfs -o mode=0755,nosuid,nodev sandbox-run /run
setup mkdir -m 0700 "$STATE"
setup mkdir -m 0755 "$STATE/upper" /run/lock /run/user
chmod 1777 /run/lock

# Capture what must stay reachable before /tmp, /usr... are covered.
n=0
bind_srcs=()
for b in "${binds[@]}"; do
    mapping=${b#*:}
    src=$(readlink -f "${mapping%%:*}")
    n=$((n + 1))
    if [ -d "$src" ]; then
        setup mkdir "$STATE/bind$n"
    else
        setup touch "$STATE/bind$n"
    fi
    setup mount --bind "$src" "$STATE/bind$n"
    bind_srcs+=("$STATE/bind$n")
done
# A checkout, build folder or command below the host's /tmp would be hidden
# by the fresh /tmp: its top folder there (/tmp/NAME) stays visible, read-only.
kept_tmp=()
keep_tmp() { # PATH: keeps /tmp/NAME when PATH lies below it
    p=$(readlink -f "$1" 2>/dev/null) || return 0
    case $p in
    /tmp/?*) ;;
    *) return 0 ;;
    esac
    rest=${p#/tmp/}
    top=/tmp/${rest%%/*}
    [ -d "$top" ] || return 0
    for k in "${kept_tmp[@]}"; do
        [ "$k" != "$top" ] || return 0
    done
    kept_tmp+=("$top")
}
keep_tmp "$caller_cwd"
keep_tmp "$(dirname "$self")"
case $1 in
/*) keep_tmp "$1" ;;
*/*) keep_tmp "$caller_cwd/$1" ;;
esac
n=0
for k in "${kept_tmp[@]}"; do
    n=$((n + 1))
    setup mkdir "$STATE/tmpkeep$n"
    setup mount --bind "$k" "$STATE/tmpkeep$n"
done

if [ -n "${DISPLAY:-}" ] && [ -d /tmp/.X11-unix ]; then
    setup mkdir "$STATE/x11"
    setup mount --bind /tmp/.X11-unix "$STATE/x11"
fi
xauth=${XAUTHORITY:-${HOME:-/root}/.Xauthority}
if [ -n "${DISPLAY:-}" ] && [ -r "$xauth" ]; then
    cp "$xauth" "$STATE/xauthority" 2>/dev/null || true
fi

overlaid=()
layers=()
for d in $OVERLAID; do
    if [ -d "/$d" ] && [ ! -L "/$d" ]; then
        overlaid+=("$d")
        layers+=("$STATE/upper/$d" "$STATE/work/$d")
    fi
done
setup mkdir -p "${layers[@]}"
for d in "${overlaid[@]}"; do
    if ! err=$(mount -t overlay "sandbox-$d" \
        -o "lowerdir=/$d,upperdir=$STATE/upper/$d,workdir=$STATE/work/$d" "/$d" 2>&1); then
        die $EX_UNAVAILABLE "cannot mount an overlay over /$d: $err"
    fi
done
log "overlays (changes kept in memory) over: ${overlaid[*]}"

setup mount -t tmpfs -o mode=1777,nosuid,nodev sandbox-tmp /tmp
if [ -d "$STATE/x11" ]; then
    setup mkdir /tmp/.X11-unix
    setup mount --bind "$STATE/x11" /tmp/.X11-unix
    setup mount -o remount,bind,ro /tmp/.X11-unix
fi
n=0
for k in "${kept_tmp[@]}"; do
    n=$((n + 1))
    setup mkdir "$k"
    setup mount --bind "$STATE/tmpkeep$n" "$k"
    setup mount -o remount,bind,ro "$k"
    log "kept the host's $k (read-only)"
done
log "tmpfs: /run /tmp"

# A minimal /dev: no way to the host's disks, its own pseudo-terminals.
dev=$STATE/dev
setup mkdir "$dev"
setup mount -t tmpfs -o mode=0755,nosuid sandbox-dev "$dev"
setup cp -a /dev/null /dev/zero /dev/full /dev/random /dev/urandom /dev/tty "$dev/"
setup mkdir "$dev/pts" "$dev/shm"
setup mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 sandbox-devpts "$dev/pts"
setup mount -t tmpfs -o mode=1777,nosuid,nodev sandbox-shm "$dev/shm"
setup ln -s pts/ptmx "$dev/ptmx"
setup ln -s /proc/self/fd "$dev/fd"
setup ln -s /proc/self/fd/0 "$dev/stdin"
setup ln -s /proc/self/fd/1 "$dev/stdout"
setup ln -s /proc/self/fd/2 "$dev/stderr"
setup mount --move "$dev" /dev
log "private /dev"

# The rest of the host read-only. A bind remount changes this namespace's
# mount flags only, never the file system itself. The new /sys covers the
# host's cgroup mounts.
setup mount --bind /sys /sys
setup mount -o remount,bind,ro /sys
setup mount --bind /proc/sys /proc/sys
setup mount -o remount,bind,ro /proc/sys
setup mount -o remount,bind,ro /
log "read-only: / (outside the overlays), /sys, /proc/sys"

n=0
for b in "${binds[@]}"; do
    mode=${b%%:*}
    mapping=${b#*:}
    src=${mapping%%:*}
    dest=${mapping#*:}
    [ "$dest" != "$mapping" ] || dest=$src
    case $dest in
    /*) ;;
    *) dest=$caller_cwd/$dest ;;
    esac
    src_in=${bind_srcs[$n]}
    n=$((n + 1))
    if [ -d "$src_in" ]; then
        mkdir -p "$dest" 2>/dev/null || [ -d "$dest" ] ||
            die $EX_UNAVAILABLE "cannot create $dest inside the sandbox (read-only there; choose a place under /tmp, /opt or an overlaid folder)"
    else
        if ! mkdir -p "$(dirname "$dest")" 2>/dev/null || ! { [ -e "$dest" ] || touch "$dest" 2>/dev/null; }; then
            die $EX_UNAVAILABLE "cannot create $dest inside the sandbox (read-only there)"
        fi
    fi
    setup mount --bind "$src_in" "$dest"
    [ "$mode" = rw ] || setup mount -o remount,bind,ro "$dest"
    log "bound $src at $dest ($mode)"
done

if [ "$private_net" -eq 1 ]; then
    setup ip link set lo up
    log "own network namespace, loopback up"
fi

# ------------------------------------------------------------------------------
# The system the installer expects.

services_log=/var/log/run-in-sandbox/services.log
setup mkdir -p /var/log/run-in-sandbox /etc/udev/rules.d /usr/share/applications
: >"$services_log" || die $EX_UNAVAILABLE "cannot write $services_log"
setup chmod 0666 "$services_log"
recorders=(/usr/sbin/service /usr/bin/systemctl /usr/sbin/invoke-rc.d /usr/bin/udevadm)
setup rm -f "${recorders[@]}"
for tool in "${recorders[@]}"; do
    printf '%s\n' '#!/bin/sh' \
        "# Sandbox recorder: the host's services and devices are not touched." \
        "printf '%s %s\\n' \"\$(id -u)\" \"\$(basename \"\$0\") \$*\" >>$services_log" \
        'exit 0' >"$tool" || die $EX_UNAVAILABLE "cannot write $tool"
done
setup chmod 0755 "${recorders[@]}"

groupadd -f plugdev || die $EX_UNAVAILABLE "cannot create the group plugdev"
if getent passwd "$user" >/dev/null; then
    die $EX_UNAVAILABLE "user $user already exists on the host; choose another --user"
fi
homes=/home
if [ ! -d /home ] || [ -L /home ]; then
    homes=/tmp/home
fi
mkdir -p "$homes"
home=$homes/$user
err=$(useradd --create-home --home-dir "$home" --shell /bin/sh --user-group "$user" 2>&1) ||
    die $EX_UNAVAILABLE "useradd failed: $err"
err=$(printf '%s:%s\n' "$user" "$password" | chpasswd 2>&1) ||
    die $EX_UNAVAILABLE "chpasswd failed: $err"
IFS=: read -r _ _ uid gid _ < <(getent passwd "$user")

# The password is always asked (no NOPASSWD, unless --nopasswd) and never
# cached (timestamp_timeout=0), so every sudo the command runs proves it
# passes the password; no lecture or mail on the way.
tag=
[ "$nopasswd" -eq 0 ] || tag="NOPASSWD: "
sudoers=/etc/sudoers.d/run-in-sandbox
cat >"$sudoers" <<EOF
Defaults:$user !lecture, timestamp_timeout=0, !mail_badpass, !mail_no_user
$user ALL=(ALL:ALL) ${tag}ALL
EOF
chown root:root "$sudoers"
chmod 0440 "$sudoers"
err=$(visudo -c -q -f "$sudoers" 2>&1) || die $EX_UNAVAILABLE "bad sudoers entry: $err"
grep -Eq '^[@#]includedir[[:space:]]+/etc/sudoers\.d' /etc/sudoers ||
    die $EX_UNAVAILABLE "/etc/sudoers does not read /etc/sudoers.d"

runtime=/run/user/$uid
setup install -d -m 0700 -o "$uid" -g "$gid" "$runtime"
pwfile=$runtime/sandbox-password
(umask 077 && printf '%s\n' "$password" >"$pwfile")
chown "$uid:$gid" "$pwfile"
if [ -f "$STATE/xauthority" ]; then
    install -m 0600 -o "$uid" -g "$gid" "$STATE/xauthority" "$home/.Xauthority"
fi

export SANDBOX_USER=$user SANDBOX_UID=$uid SANDBOX_HOME=$home SANDBOX_PASSWORD_FILE=$pwfile \
    SANDBOX_SERVICES_LOG=$services_log SANDBOX_CHANGES=$STATE/upper
log "user $user (uid $uid), home $home"

# ------------------------------------------------------------------------------
# Hooks and the command.

run_hook() {
    (cd "$caller_cwd" && sh -c "$1")
}

for hook in "${pres[@]}"; do
    log "pre hook: $hook"
    if ! run_hook "$hook"; then
        say "pre hook failed: $hook"
        exit $EX_PRE
    fi
done

cmd=("$@")
case ${cmd[0]} in
/*) ;;
*/*) cmd[0]=$caller_cwd/${cmd[0]} ;;
esac

user_env=(HOME="$home" USER="$user" LOGNAME="$user" SHELL=/bin/sh
    PATH=/usr/local/bin:/usr/bin:/bin LANG="${LANG:-C.UTF-8}" XDG_RUNTIME_DIR="$runtime"
    SANDBOX_USER="$user" SANDBOX_PASSWORD="$password" SANDBOX_PASSWORD_FILE="$pwfile")
for name in QT_QPA_PLATFORM DISPLAY SERVER_BASE_URL TERM LC_ALL "${passenvs[@]}"; do
    if [ -n "${!name+set}" ]; then
        user_env+=("$name=${!name}")
    fi
done
[ ! -f "$home/.Xauthority" ] || user_env+=(XAUTHORITY="$home/.Xauthority")
user_env+=("${envs[@]}")

workdir=${cwd:-$home}
case $workdir in
/*) ;;
*) workdir=$caller_cwd/$workdir ;;
esac
setpriv=$(command -v setpriv)
log "running as $user in $workdir: ${cmd[*]}"
status=0
(cd "$workdir" && exec env -i "${user_env[@]}" "$setpriv" --reuid="$uid" --regid="$gid" --init-groups \
    -- "${cmd[@]}") || status=$?

export SANDBOX_STATUS=$status
post_failed=0
for hook in "${posts[@]}"; do
    log "post hook: $hook"
    if ! run_hook "$hook"; then
        say "post hook failed: $hook"
        post_failed=1
    fi
done

if [ "$status" -eq 0 ] && [ "$post_failed" -eq 1 ]; then
    exit $EX_POST
fi
exit "$status"
