#!/bin/sh
# Checks, as root in a post hook of scripts/sandbox/run-in-sandbox.sh, every
# file the run wrote to the system (the overlays' upper layers in
# $SANDBOX_CHANGES): an installation of brand "oem" writes only to its own
# places, every write went through sudo (root owns the files), and udev was
# restarted as root.
#
#   tests/e2e/check-changes.sh
set -u
: "${SANDBOX_CHANGES:?run as a post hook of run-in-sandbox.sh}"
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The installation's places, then the sandbox's own files (its recorders,
# its log, the user it created).
allowed='^usr/local/bin/Oem/
^usr/local/lib/Qt/
^usr/local/lib/libftd2xx\.so
^usr/local/lib/libusb-0\.1\.so\.4
^usr/local/Oem\.(log|files|release)$
^usr/bin/(Player|Pro|Pro2|Korvex|SkyDome)\.sh$
^usr/share/applications/(player|pro|pro2|korvex|skydome)\.desktop$
^usr/share/doc/Oem/Manuals$
^etc/udev/rules\.d/60-Oem\.rules$
^usr/sbin/(service|invoke-rc\.d)$
^usr/bin/(systemctl|udevadm)$
^var/log/run-in-sandbox/services\.log$
^etc/sudoers\.d/run-in-sandbox$
^etc/(passwd|group|shadow|gshadow|subuid|subgid)-?$
^etc/\.pwd\.lock$'

cd "$SANDBOX_CHANGES" || exit 1
written=$(find usr etc var opt srv root -mindepth 1 ! -type d 2>/dev/null | sort)
unexpected=$(printf '%s\n' "$written" | grep -v -E -e "$(printf '%s' "$allowed" | tr '\n' '|' | sed 's/|$//')" | grep -v '^$')
[ -z "$unexpected" ] || fail "written outside the installation's places:
$unexpected"

# Everything the installation put in place must belong to root.
owned=$(find usr etc var opt srv root -mindepth 1 -uid "$SANDBOX_UID" 2>/dev/null | sort)
[ -z "$owned" ] || fail "owned by the installing user $SANDBOX_USER instead of root:
$owned"

grep -qx '0 service udev restart' "$SANDBOX_SERVICES_LOG" || fail "udev was not restarted as root"
others=$(grep -v '^0 ' "$SANDBOX_SERVICES_LOG")
[ -z "$others" ] || fail "services touched without root: $others"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) of the written files failed"
    exit 1
fi
echo "written files checked: $(printf '%s\n' "$written" | wc -l) files, all in their places"
