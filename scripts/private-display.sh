# shellcheck shell=sh
# Sourced by the scripts that need a virtual display of their own:
#
#   start_private_display WORK_DIR
#
# starts Xvfb on a display number it picks itself, reachable only through
# its socket and with a fresh cookie in WORK_DIR/Xauthority; sets and exports
# DISPLAY and XAUTHORITY and sets xvfb_pid (the caller stops it). Returns 1,
# with Xvfb's log on stderr, when the display does not come up.
start_private_display() {
    auth=$1/Xauthority
    : >"$auth"
    xauth -q -f "$auth" add ":0" . "$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -auth "$auth" 3>"$1/display" >"$1/xvfb.log" 2>&1 &
    xvfb_pid=$!
    tries=0
    until [ -s "$1/display" ]; do
        tries=$((tries + 1))
        if [ "$tries" -gt 100 ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
            cat "$1/xvfb.log" >&2
            return 1
        fi
        sleep 0.1
    done
    # The cookie, now for the display Xvfb chose.
    n=$(tr -dc 0-9 <"$1/display")
    cookie=$(xauth -f "$auth" list | awk '{ print $3; exit }')
    : >"$auth"
    xauth -q -f "$auth" add ":$n" . "$cookie"
    DISPLAY=:$n
    XAUTHORITY=$auth
    export DISPLAY XAUTHORITY
}
