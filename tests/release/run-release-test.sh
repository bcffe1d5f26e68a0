#!/bin/sh
# scripts/release.sh end to end, as a vendor runs it: throwaway minisign keys
# whose secret key has a password, a throwaway code-signing certificate
# whose key has one too (tests/make-test-certs.sh), both passwords given
# through the environment and a file, and the demo tree as the staging copy
# of what was served until now (release 1, signed with the demo key). Checks
# that
#   - no password ever appears on a command line while it runs;
#   - the installers carry the vendor's address and key, not the demo's;
#   - Lin/Setup.zip and Win/Setup.zip hold the single file and the signed
#     Setup.exe (its signature verifies against the test CA);
#   - the tree is release 2, signed with the vendor's key, and passes
#     scripts/check-repo.sh --key against the release served before;
#   - the Linux single file, served the tree at the vendor's address, reads
#     the brand's settings from it (a choice the brand does not offer ends
#     with exit code 3), and refuses the tree signed with another key (4).
#
#   tests/release/run-release-test.sh SOURCE_DIR MAIN_BUILD_DIR
#
# The release build folder MAIN_BUILD_DIR/release-build is kept between runs
# (a second run builds only what changed); everything else is made anew in
# MAIN_BUILD_DIR/release-test. Without the Windows toolchain
# (scripts/build-windows-toolchain.sh --print) the release is made with
# --no-windows, checked as far as it goes, and the test ends as skipped (77).
set -eu
[ $# -eq 2 ] || { echo "usage: $0 SOURCE_DIR MAIN_BUILD_DIR" >&2; exit 2; }
src=$(cd "$1" && pwd)
main=$(cd "$2" && pwd)
work=$main/release-test
build=$main/release-build
port=8763
url=http://127.0.0.1:$port/Setup_install/
started=$(date +%s)
say() { printf '[%4ss] %s\n' "$(($(date +%s) - started))" "$*"; }
fail() {
    printf 'FAIL: %s\n' "$*" >&2
    exit 1
}
[ -x "$main/Setup" ] || fail "no $main/Setup: build the target Setup"

server=0
watcher=""
cleanup() {
    [ -z "$watcher" ] || kill "$watcher" 2>/dev/null || true
    if [ "$server" -eq 1 ]; then
        SERVER_BASE_URL=$url DEMO_SERVER_RUN_DIR=$work/server sh "$src/scripts/demo-server.sh" stop >/dev/null 2>&1 || true
    fi
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM
rm -rf "$work"
mkdir -p "$work"

# --- what a vendor has ------------------------------------------------------------

repo_password='vendor repository pass'
say "throwaway keys and certificate"
# minisign -G reads the new password twice from its input.
printf '%s\n%s\n' "$repo_password" "$repo_password" |
    minisign -G -p "$work/vendor.pub" -s "$work/vendor.key" >"$work/keys.log" 2>&1 ||
    { cat "$work/keys.log" >&2; fail "minisign -G"; }
sh "$src/tests/make-test-certs.sh" "$work/certs"
vendor_key=$(tail -n 1 "$work/vendor.pub")
demo_key=$(sed -n 's/^REPOSITORY_PUBLIC_KEYS:[A-Z]*=//p' "$main/CMakeCache.txt")
[ -n "$demo_key" ] || fail "the main build has no repository key"

say "the staging tree: the demo tree as served until now"
sh "$src/scripts/make-demo-repo.sh" "$work/staging" "$main/Setup" >/dev/null
repo=$work/staging/Setup_install
cp "$repo/SHA256SUMS" "$work/served-SHA256SUMS"

windows=1
if [ -z "$(sh "$src/scripts/build-windows-toolchain.sh" --print)" ]; then
    windows=0
    say "no Windows toolchain: the release is made without Windows (--no-windows)"
fi
set -- --url "$url" --public-key "$work/vendor.pub" --secret-key "$work/vendor.key" --build "$build" \
    --brand lumenor --previous "$work/served-SHA256SUMS"
if [ "$windows" -eq 1 ]; then
    set -- "$@" --cert "$work/certs/codesign.pem" --cert-key "$work/certs/codesign.key" --ca "$work/certs/ca.pem"
else
    set -- "$@" --no-windows
fi

# --- the release, watched for passwords on command lines ---------------------------

# The patterns live in a file, so that the watcher's own grep does not
# carry them.
{
    printf '%s\n' "$repo_password"
    cat "$work/certs/codesign.pass"
    echo
} >"$work/secrets"
(
    while [ ! -e "$work/released" ]; do
        cat /proc/[0-9]*/cmdline 2>/dev/null | tr '\0' '\n' | grep -F -f "$work/secrets" >>"$work/seen" || true
        sleep 0.5
    done
) &
watcher=$!
say "scripts/release.sh $*"
status=0
SETUP_REPO_PASSWORD=$repo_password SETUP_SIGN_PASSWORD_FILE=$work/certs/codesign.pass JOBS=2 \
    sh "$src/scripts/release.sh" "$@" "$work/staging" >"$work/release.log" 2>&1 || status=$?
touch "$work/released"
wait "$watcher" || true
watcher=""
sed 's/^/    /' "$work/release.log"
[ "$status" -eq 0 ] || fail "scripts/release.sh ended with $status"
say "released"
[ ! -s "$work/seen" ] || fail "a password appeared on a command line"

# --- what it made -----------------------------------------------------------------

out=$build/release/vendor
# utf16 TEXT: a grep -P pattern for TEXT in UTF-16LE (how QStringLiteral stores it).
utf16() { printf '%s' "$1" | od -An -tx1 -v | tr -d ' \n' | sed 's/\(..\)/\\x\1\\x00/g'; }
compiled_in() { # PROGRAM: the vendor's key and address, neither of the demo's
    LC_ALL=C grep -qaF "$vendor_key" "$1" || fail "$1 does not carry the vendor's key"
    ! LC_ALL=C grep -qaF "$demo_key" "$1" || fail "$1 carries the demo key"
    LC_ALL=C grep -qaP "$(utf16 "$url")" "$1" || fail "$1 does not carry the vendor's address"
    ! LC_ALL=C grep -qaP "$(utf16 http://127.0.0.1:8717/Setup_install/)" "$1" || fail "$1 carries the demo address"
}
compiled_in "$build/release/linux/bundle/Setup"
unzip -p "$repo/Lin/Setup.zip" Setup >"$work/Lin-Setup"
cmp -s "$work/Lin-Setup" "$out/Setup-linux-x86_64" || fail "Lin/Setup.zip does not hold the single file"
cmp -s "$out/setup_win_lumenor" "$out/Setup-linux-x86_64" || fail "no setup_win_lumenor"
if [ "$windows" -eq 1 ]; then
    compiled_in "$build/windows/Setup.exe"
    unzip -p "$repo/Win/Setup.zip" Setup.exe >"$work/Win-Setup.exe"
    cmp -s "$work/Win-Setup.exe" "$out/Setup.exe" || fail "Win/Setup.zip does not hold the signed Setup.exe"
    cmp -s "$out/setup_win_lumenor.exe" "$out/Setup.exe" || fail "no setup_win_lumenor.exe"
    osslsigncode verify -CAfile "$work/certs/ca.pem" -in "$out/Setup.exe" >"$work/verify.log" 2>&1 ||
        { cat "$work/verify.log" >&2; fail "the signature of Setup.exe does not verify"; }
fi
[ "$(sed -n 's/^release=//p' "$repo/SHA256SUMS")" = 2 ] || fail "the tree is not release 2"
minisign -V -q -p "$work/vendor.pub" -m "$repo/SHA256SUMS" || fail "SHA256SUMS is not signed with the vendor's key"
sh "$src/scripts/check-repo.sh" -q --key "$work/vendor.pub" --previous "$work/served-SHA256SUMS" "$repo" >"$work/check.log" ||
    { cat "$work/check.log" >&2; fail "check-repo.sh finds the released tree wrong"; }

# --- the installer with the tree at the vendor's address ---------------------------

say "the single file against the tree at $url"
SERVER_BASE_URL=$url DEMO_SERVER_RUN_DIR=$work/server sh "$src/scripts/demo-server.sh" start "$work/staging" >/dev/null
server=1
mkdir -p "$work/home" "$work/tmp" "$work/run"
cp "$out/setup_win_lumenor" "$work/run/setup_win_lumenor"
# probe LOG: lumenor offers no Korvex: the installer says so (exit 3) only
# once it has read the brand's settings from a tree it verified.
probe() {
    code=0
    (cd "$work/run" && env HOME="$work/home" TMPDIR="$work/tmp" QT_QPA_PLATFORM=offscreen \
        ./setup_win_lumenor --unattended --applications Korvex --log "$work/$1.log" </dev/null >"$work/$1.out" 2>&1) ||
        code=$?
    echo "$code"
}
code=$(probe vendor)
if [ "$code" -ne 3 ] || ! grep -q "does not offer the application Korvex" "$work/vendor.out"; then
    cat "$work/vendor.out" >&2
    fail "the installer did not read the vendor's tree (exit $code, expected 3)"
fi
# The same tree signed with the demo key, which the installer does not trust.
sh "$src/scripts/sign-repo.sh" "$repo" "$main/demo-keys/repository.key" >/dev/null
code=$(probe other-key)
[ "$code" -eq 4 ] || { cat "$work/other-key.out" >&2; fail "the installer accepted a tree signed with another key (exit $code, expected 4)"; }

if [ "$windows" -eq 0 ]; then
    say "passed without Windows (no toolchain): skipped"
    exit 77
fi
say "passed"
