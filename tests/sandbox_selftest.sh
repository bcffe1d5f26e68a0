#!/bin/sh
# Proves scripts/sandbox/run-in-sandbox.sh: inside, an unprivileged user gets
# root through the real sudo only with the right password and so changes /usr,
# /etc and /var; afterwards the host shows none of it.
#
#   tests/sandbox_selftest.sh path/to/run-in-sandbox.sh
# shellcheck disable=SC2016 # single-quoted texts expand inside the sandbox
set -eu
sandbox=${1:?usage: $0 path/to/run-in-sandbox.sh}
cd "$(dirname "$0")/.."

user=sbxselftest
token=sbx-selftest-$$
# Spaces, quotes, a dollar sign, a semicolon and a colon must reach sudo unchanged.
password='S3cret pw "$HOME;'\'':x'
tmp=$(mktemp -d "${TMPDIR:-/tmp}/$token.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
touch "$tmp/stamp"
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
expect_status() { # expected actual what
    [ "$2" -eq "$1" ] || fail "$3: exit status $2, expected $1"
}
absent_on_host() {
    for path in "$@"; do
        if [ -e "$path" ] || [ -L "$path" ]; then
            fail "left on the host: $path"
        fi
    done
}

if getent passwd "$user" >/dev/null; then
    echo "user $user exists on this host; the test needs a name that does not" >&2
    exit 1
fi
udev_dir_before=no
[ ! -d /etc/udev ] || udev_dir_before=yes
service_sum=$(sha256sum /usr/sbin/service)
sudoers_d=$(ls -A /etc/sudoers.d)
root_options=$(findmnt -n -o OPTIONS / || true)

# --- 1. sudo with the password changes the system inside --------------------------

cat >"$tmp/as-user.sh" <<EOF
set -u
token=$token
EOF
cat >>"$tmp/as-user.sh" <<'EOF'
pw=$(cat "$SANDBOX_PASSWORD_FILE")
[ "$pw" = "$SANDBOX_PASSWORD" ] || { echo "password file and variable differ"; exit 10; }
[ "$(id -u)" -ne 0 ] || { echo "runs as root"; exit 10; }
if mkdir /usr/local/bin/NoRoot 2>/dev/null; then echo "wrote /usr without sudo"; exit 11; fi
printf '%s\n' "$pw" | sudo -S sh -c "mkdir -p /usr/local/bin/SandboxProbe &&
    touch /etc/udev/rules.d/99-probe.rules /var/tmp/$token && chgrp plugdev /etc/udev/rules.d/99-probe.rules" ||
    { echo "sudo with the right password failed"; exit 12; }
# Right after a success: credentials are not cached, so a wrong password is refused.
if printf 'wrong\n' | sudo -S touch /etc/wrong-password-accepted; then echo "wrong password accepted"; exit 13; fi
if sudo -S touch /etc/no-password-accepted </dev/null; then echo "missing password accepted"; exit 14; fi
printf '%s\n' "$pw" | sudo -S service udev restart || exit 15
touch "/tmp/$token" "$HOME/$token"
echo "uid=$(id -u)"
EOF

cat >"$tmp/post.sh" <<'EOF'
set -u
ok=0
check() { "$@" || { echo "post check failed: $*"; ok=1; }; }
check test -d /usr/local/bin/SandboxProbe
check test "$(stat -c %U:%G /usr/local/bin/SandboxProbe)" = root:root
check test "$(stat -c %U:%G /etc/udev/rules.d/99-probe.rules)" = root:plugdev
check test -d "$SANDBOX_CHANGES/usr/local/bin/SandboxProbe"
check test -f "$SANDBOX_CHANGES/etc/udev/rules.d/99-probe.rules"
check test ! -e /etc/wrong-password-accepted
check test ! -e /etc/no-password-accepted
check grep -qx '0 service udev restart' "$SANDBOX_SERVICES_LOG"
check test "$(stat -c %a:%U /etc/sudoers.d/run-in-sandbox)" = 440:root
check grep -q "^$SANDBOX_USER:" /etc/passwd
check test "$SANDBOX_STATUS" -eq 0
exit $ok
EOF

start=$(date +%s.%N)
status=0
"$sandbox" --user "$user" --password "$password" \
    --bind "$tmp/as-user.sh:/opt/selftest/as-user.sh" --bind "$tmp/post.sh:/opt/selftest/post.sh" \
    --pre "setsid sleep 3600.$$ </dev/null >/dev/null 2>&1 &" \
    --post 'sh /opt/selftest/post.sh' \
    -- sh /opt/selftest/as-user.sh >"$tmp/out" 2>"$tmp/err" || status=$?
end=$(date +%s.%N)
expect_status 0 "$status" "sudo run"
if [ "$status" -ne 0 ]; then
    cat "$tmp/out" "$tmp/err" >&2
fi
echo "sudo run took $(awk "BEGIN { printf \"%.1f\", $end - $start }") s"
uid=$(sed -n 's/^uid=//p' "$tmp/out")

# --- 2. the host is unchanged -----------------------------------------------------

absent_on_host /usr/local/bin/SandboxProbe /usr/local/bin/NoRoot /etc/udev/rules.d/99-probe.rules \
    /etc/wrong-password-accepted /etc/no-password-accepted /etc/sudoers.d/run-in-sandbox \
    "/var/tmp/$token" "/tmp/$token" "/home/$user" /var/log/run-in-sandbox /run/run-in-sandbox
[ "$udev_dir_before" = yes ] || absent_on_host /etc/udev
for f in /etc/passwd /etc/group /etc/shadow /etc/gshadow; do
    ! grep -q "^$user:" "$f" || fail "$user is in the host's $f"
done
[ "$(sha256sum /usr/sbin/service)" = "$service_sum" ] || fail "the host's /usr/sbin/service changed"
[ "$(ls -A /etc/sudoers.d)" = "$sudoers_d" ] || fail "the host's /etc/sudoers.d changed"
if [ -z "$uid" ]; then
    fail "the user's uid was not reported"
else
    found=$(find /tmp /var/tmp /etc /usr/local /home /root /opt /srv /run -xdev -newer "$tmp/stamp" -uid "$uid" 2>/dev/null | head -5)
    [ -z "$found" ] || fail "files of the sandbox user (uid $uid) on the host: $found"
fi
[ "$(findmnt -n -o OPTIONS / || true)" = "$root_options" ] || fail "the host's / changed its mount options"
if findmnt -rn -o SOURCE | grep -q '^sandbox-'; then
    fail "a sandbox mount is left on the host: $(findmnt -rn -o TARGET,SOURCE | grep ' sandbox-')"
fi
if pgrep -fx "sleep 3600\.$$" >/dev/null; then
    fail "a process started inside outlived the sandbox"
fi

# --- 3. own network: a server started inside serves only inside, and is gone -----

status=0
SERVER_BASE_URL=http://127.0.0.1:8717/Setup_install/ DEMO_SERVER_RUN_DIR=/tmp/$token-server \
    "$sandbox" --private-net --user "$user" \
    --pre 'mkdir -p /tmp/repo/Setup_install && echo "[Versions]" >/tmp/repo/Setup_install/Versions.ini' \
    --pre 'scripts/demo-server.sh start /tmp/repo' \
    --post 'scripts/demo-server.sh stop' --post 'echo "post saw $SANDBOX_STATUS"' \
    -- sh -c 'curl -fsS "${SERVER_BASE_URL}Versions.ini" && exit 7' >"$tmp/out" 2>"$tmp/err" || status=$?
expect_status 7 "$status" "server run (status of the command)"
grep -qx '\[Versions\]' "$tmp/out" || fail "the server inside did not answer the user"
grep -qx 'post saw 7' "$tmp/out" || fail "the post hook did not see the command's status"
grep -q '^Stopped the server' "$tmp/out" || fail "the server was not stopped by the post hook"
if pgrep -f "$token-server" >/dev/null; then
    fail "the server outlived the sandbox"
fi
if [ "$failures" -ne 0 ]; then
    cat "$tmp/out" "$tmp/err" >&2
fi

# --- 4. exit statuses ---------------------------------------------------------------

status=0
"$sandbox" --user "$user" --post false -- true 2>"$tmp/err" || status=$?
expect_status 71 "$status" "failed post hook"
status=0
"$sandbox" --user "$user" --pre false -- touch /tmp/never 2>"$tmp/err" || status=$?
expect_status 70 "$status" "failed pre hook"
status=0
# The checkout may lie below a folder only root can enter (such as /root):
# give nobody a copy it can run.
mkdir "$tmp/public" && cp "$sandbox" "$tmp/public/run-in-sandbox.sh"
chmod 755 "$tmp" "$tmp/public" "$tmp/public/run-in-sandbox.sh"
setpriv --reuid=nobody --regid=nogroup --clear-groups "$tmp/public/run-in-sandbox.sh" -- true 2>"$tmp/err" || status=$?
expect_status 69 "$status" "not root"
grep -q 'must run as root' "$tmp/err" || fail "no clear message when not root"

# --- 5. from a checkout below /tmp, which the sandbox's fresh /tmp covers ----------

clone=$(mktemp -d "/tmp/$token-clone.XXXXXX")
trap 'rm -rf "$tmp" "$clone"' EXIT
mkdir -p "$clone/scripts/sandbox" "$clone/build"
cp "$sandbox" "$clone/scripts/sandbox/run-in-sandbox.sh"
cat >"$clone/build/probe" <<EOF
#!/bin/sh
echo "probe ran in \$(pwd)"
touch /tmp/$token-probe || echo "the fresh /tmp is not usable"
if touch "$clone/build/written" 2>/dev/null; then echo "the checkout is writable inside"; fi
EOF
chmod -R go+rX "$clone"
chmod 755 "$clone/build/probe"
status=0
(cd "$clone" && ./scripts/sandbox/run-in-sandbox.sh --user "$user" --cwd build \
    --pre 'test -x build/probe' --post "test -f /tmp/$token-probe && echo 'post saw the probe'" \
    -- build/probe >"$tmp/out" 2>"$tmp/err") || status=$?
expect_status 0 "$status" "run from a checkout below /tmp"
grep -qx "probe ran in $clone/build" "$tmp/out" || fail "the command did not run in the checkout below /tmp"
grep -qx 'post saw the probe' "$tmp/out" || fail "the user's /tmp was not the sandbox's own"
! grep -q 'usable\|writable' "$tmp/out" || fail "$(grep 'usable\|writable' "$tmp/out")"
absent_on_host "/tmp/$token-probe" "$clone/build/written"
if [ "$status" -ne 0 ] || [ "$failures" -ne 0 ]; then
    cat "$tmp/out" "$tmp/err" >&2
fi

absent_on_host "/home/$user"
if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "sandbox self-test passed"
