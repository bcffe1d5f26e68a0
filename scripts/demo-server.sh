#!/bin/sh
# Serves the demo download server tree of scripts/make-demo-repo.sh with nginx,
# on 127.0.0.1 only, at the address SERVER_BASE_URL (default
# http://127.0.0.1:8717/Setup_install/, the installer's default).
#
#   scripts/demo-server.sh start|stop|status [ROOT]
#
# ROOT is the folder that holds Setup_install/ (default build/demo-repo).
# Configuration, pid file, logs and temporary files live in a private run
# folder: DEMO_SERVER_RUN_DIR, default ${TMPDIR:-/tmp}/setup-demo-server-<uid>-<port>.
# Neither /etc/nginx nor the system's nginx service is used.
set -eu

usage() {
    echo "usage: $0 start|stop|status [ROOT]" >&2
    exit 2
}
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    usage
fi
cmd=$1
here=$(cd "$(dirname "$0")" && pwd)
root=${2:-$here/../build/demo-repo}

fail() {
    echo "$0: $*" >&2
    exit 1
}

# --- address --------------------------------------------------------------------

url=${SERVER_BASE_URL:-http://127.0.0.1:8717/Setup_install/}
case $url in
http://*) rest=${url#http://} ;;
*) fail "SERVER_BASE_URL must be an http:// address: $url" ;;
esac
case $rest in
*/*)
    hostport=${rest%%/*}
    path=/${rest#*/}
    ;;
*)
    hostport=$rest
    path=/
    ;;
esac
case $path in
*/) ;;
*) path=$path/ ;;
esac
case $hostport in
*:*)
    host=${hostport%:*}
    port=${hostport##*:}
    ;;
*)
    host=$hostport
    port=80
    ;;
esac
case $host in
127.0.0.1 | localhost) ;;
*) fail "the demo server listens on 127.0.0.1 only; SERVER_BASE_URL names $host" ;;
esac
case $port in
'' | *[!0-9]*) fail "bad port in SERVER_BASE_URL: $port" ;;
esac
case $path in
*[!A-Za-z0-9._~/-]*) fail "unsupported characters in the path of SERVER_BASE_URL: $path" ;;
esac
base="http://$host:$port$path"

run=${DEMO_SERVER_RUN_DIR:-${TMPDIR:-/tmp}/setup-demo-server-$(id -u)-$port}
pidfile="$run/nginx.pid"
conf="$run/nginx.conf"

# --- state ----------------------------------------------------------------------

# The pid of the nginx master started with this run folder, or nothing.
running_pid() {
    [ -f "$pidfile" ] || return 0
    pid=$(cat "$pidfile" 2>/dev/null || true)
    case $pid in
    '' | *[!0-9]*) return 0 ;;
    esac
    kill -0 "$pid" 2>/dev/null || return 0
    if [ -r "/proc/$pid/cmdline" ]; then
        args=$(tr '\000' ' ' <"/proc/$pid/cmdline")
    else
        args=$(ps -p "$pid" -o args= 2>/dev/null || true)
    fi
    case $args in
    *"$conf"*) echo "$pid" ;;
    esac
}

find_nginx() {
    for candidate in "$(command -v nginx 2>/dev/null || true)" /usr/sbin/nginx /usr/local/sbin/nginx; do
        if [ -n "$candidate" ] && [ -x "$candidate" ]; then
            echo "$candidate"
            return 0
        fi
    done
    fail "nginx is not installed (scripts/install-deps.sh installs it)"
}

# --- commands -------------------------------------------------------------------

start() {
    [ -d "$root/Setup_install" ] ||
        fail "no tree at $root/Setup_install; write it with scripts/make-demo-repo.sh $root <path of Setup>"
    root=$(cd "$root" && pwd)
    case $root in
    *[\"\\\$\;{}]*) fail "unsupported characters in the folder name: $root" ;;
    esac
    nginx=$(find_nginx)

    pid=$(running_pid)
    if [ -n "$pid" ]; then
        if [ "$(cat "$run/root" 2>/dev/null)" = "$root" ] && [ "$(cat "$run/url" 2>/dev/null)" = "$base" ]; then
            echo "Already serving $root/Setup_install at $base (pid $pid)"
            return 0
        fi
        fail "another tree is served from $run (pid $pid); stop it first"
    fi

    mkdir -p "$run/tmp"
    chmod 700 "$run"
    rm -f "$pidfile"
    printf '%s\n' "$root" >"$run/root"
    printf '%s\n' "$base" >"$run/url"

    # As root, the workers take the identity of the tree's owner, who can read it.
    user_line=""
    if [ "$(id -u)" -eq 0 ]; then
        owner=$(stat -c %U "$root/Setup_install")
        group=$(stat -c %G "$root/Setup_install")
        [ "$owner" = UNKNOWN ] && owner=root
        [ "$group" = UNKNOWN ] && group=root
        user_line="user $owner $group;"
    fi

    cat >"$conf" <<EOF
$user_line
daemon on;
worker_processes 1;
pid "$pidfile";
error_log "$run/error.log" warn;

events {
    worker_connections 64;
}

http {
    access_log "$run/access.log";
    client_body_temp_path "$run/tmp/body";
    proxy_temp_path "$run/tmp/proxy";
    fastcgi_temp_path "$run/tmp/fastcgi";
    uwsgi_temp_path "$run/tmp/uwsgi";
    scgi_temp_path "$run/tmp/scgi";

    types {
        text/plain ini cfg;
        image/png png;
        image/x-icon ico;
        image/icns icns;
        application/zip zip;
    }
    default_type application/octet-stream;
    charset utf-8;
    charset_types text/plain;
    sendfile on;

    server {
        listen 127.0.0.1:$port;
        server_name localhost;

        location $path {
            alias "$root/Setup_install/";
            autoindex on;
        }
        location / {
            return 404;
        }
    }
}
EOF

    "$nginx" -p "$run/" -c "$conf" -e "$run/error.log" || fail "nginx did not start"
    # The master writes its pid file once it has gone to the background.
    tries=0
    while [ -z "$(running_pid)" ]; do
        tries=$((tries + 1))
        if [ "$tries" -gt 100 ]; then
            tail -n 5 "$run/error.log" >&2 2>/dev/null || true
            fail "nginx did not come up"
        fi
        sleep 0.1
    done
    echo "Serving $root/Setup_install at $base (pid $(running_pid), run folder $run)"
}

stop() {
    pid=$(running_pid)
    if [ -z "$pid" ]; then
        echo "Not running ($base)"
        return 0
    fi
    kill -TERM "$pid"
    tries=0
    while kill -0 "$pid" 2>/dev/null; do
        tries=$((tries + 1))
        [ "$tries" -gt 100 ] && fail "nginx (pid $pid) did not stop"
        sleep 0.1
    done
    rm -f "$pidfile"
    echo "Stopped the server at $base"
}

status() {
    pid=$(running_pid)
    if [ -z "$pid" ]; then
        echo "Not running ($base)"
        return 3
    fi
    echo "Serving $(cat "$run/root" 2>/dev/null)/Setup_install at $base (pid $pid, run folder $run)"
}

case $cmd in
start) start ;;
stop) stop ;;
status) status ;;
*) usage ;;
esac
