#!/bin/sh
# Checks, as root in a post hook of scripts/sandbox/run-in-sandbox.sh, that
# the sandbox user's password is in no file the run wrote: not in a log, a
# shell's output or history, a script or a record. The password is read from
# the file the sandbox made for the user and is never an argument here.
#
#   tests/e2e/check-secret.sh
set -u
: "${SANDBOX_CHANGES:?run as a post hook of run-in-sandbox.sh}"
: "${SANDBOX_PASSWORD_FILE:?run as a post hook of run-in-sandbox.sh}"
[ -s "$SANDBOX_PASSWORD_FILE" ] || {
    echo "FAIL: no password to look for"
    exit 1
}
# The project's own checkout is left out: it may lie below /tmp, and the test
# scripts in it name the password they give the sandbox user.
checkout=$(cd "$(dirname "$0")/../.." && pwd -P)
searched=$(find "$SANDBOX_CHANGES" /tmp -path "$checkout" -prune -o -type f -print 2>/dev/null | wc -l)
found=$(find "$SANDBOX_CHANGES" /tmp -path "$checkout" -prune -o -type f \
    -exec grep -l -F -f "$SANDBOX_PASSWORD_FILE" {} + 2>/dev/null)
if [ -n "$found" ]; then
    echo "FAIL: the password is written in:"
    printf '%s\n' "$found"
    exit 1
fi
echo "the password is in none of the $searched files the run wrote"
