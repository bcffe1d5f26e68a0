#!/bin/sh
# The real Windows layer under Wine, for CTest (tests/CMakeLists.txt).
#
#   run-wine-tests.sh build  SOURCE_DIR WORK_DIR   cross-compiles the case runner
#   run-wine-tests.sh prefix SOURCE_DIR WORK_DIR   makes the Wine prefix (once)
#   run-wine-tests.sh cases  SOURCE_DIR WORK_DIR   runs the cases of tests/WinPlatformCases.cpp
#                                                  (with a signed copy of the runner)
#   run-wine-tests.sh trust  SOURCE_DIR WORK_DIR   signs test programs and checks their signatures
#   run-wine-tests.sh setup-signature SOURCE_DIR WORK_DIR SETUP_EXE
#                                                  signs the installer as a release is signed
#                                                  (scripts/sign-windows.sh) and checks it
#
# Everything stays in WORK_DIR (inside the build folder): the user's own Wine
# prefix is never used, and no window is opened. A missing tool fails the
# test; it never skips.
set -eu

[ $# -eq 3 ] || [ $# -eq 4 ] || { echo "usage: $0 build|prefix|cases|trust|setup-signature SOURCE_DIR WORK_DIR [SETUP_EXE]" >&2; exit 2; }
step=$1
src=$2
work=$3

WINEPREFIX="$work/prefix"
# No messages of Wine's own, no download of Mono or Gecko, no menu entries
# or desktop files of the host made for the shell links saved (Wine's
# winemenubuilder), 64-bit only.
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
WINEARCH=win64
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES WINEARCH
unset DISPLAY WAYLAND_DISPLAY

runner="$work/winplatform_wine.exe"

need() {
    command -v "$1" >/dev/null 2>&1 || {
        echo "$1 not found: install $2 (scripts/install-deps.sh)" >&2
        exit 1
    }
}

# Runs a program of the prefix and waits until Wine has ended.
in_wine() {
    status=0
    wine "$@" || status=$?
    wineserver -w
    return "$status"
}

case $step in
build)
    need x86_64-w64-mingw32-g++ g++-mingw-w64-x86-64
    mkdir -p "$work"
    x86_64-w64-mingw32-g++ -std=c++17 -O1 -Wall -Wextra -Werror -DUNICODE -D_UNICODE \
        -I"$src" -I"$src/tests" \
        "$src/tests/wine/winplatform_wine.cpp" "$src/tests/WinPlatformCases.cpp" \
        "$src/engine/win/WinPlatform_win.cpp" \
        -static -ladvapi32 -lshell32 -lwintrust -lcrypt32 -lole32 -luuid -o "$runner"
    ;;
prefix)
    need wine "wine and wine64"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        rm -rf "$WINEPREFIX"
        mkdir -p "$work"
        wineboot --init
        wineserver -w
    fi
    [ -f "$WINEPREFIX/system.reg" ] || { echo "wineboot made no prefix in $WINEPREFIX" >&2; exit 1; }
    ;;
cases)
    need wine "wine and wine64"
    need osslsigncode osslsigncode
    need openssl openssl
    # A copy of the runner signed with a throwaway certificate, for the case
    # that reads a signer; the case gets it and the certificate's name and
    # SHA-256 through the environment.
    dir="$work/cases"
    rm -rf "$dir"
    mkdir -p "$dir"
    openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj "/CN=Setup case signer/O=Setup tests" \
        -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null
    osslsigncode sign -certs "$dir/cert.pem" -key "$dir/key.pem" -h sha256 -n "Setup case" \
        -in "$runner" -out "$dir/signed.exe" >/dev/null
    WINCASES_SIGNED="Z:$dir/signed.exe"
    WINCASES_SIGNER_NAME="Setup case signer"
    WINCASES_SIGNER_SHA256=$(openssl x509 -in "$dir/cert.pem" -outform DER | sha256sum | cut -c1-64 | tr a-f A-F)
    export WINCASES_SIGNED WINCASES_SIGNER_NAME WINCASES_SIGNER_SHA256
    in_wine "$runner" cases
    ;;
trust)
    need wine "wine and wine64"
    need osslsigncode osslsigncode
    need openssl openssl
    dir="$work/trust"
    rm -rf "$dir"
    mkdir -p "$dir"
    # A signer whose certificate no one trusts.
    openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj "/CN=Setup test signer" \
        -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null
    cp "$runner" "$dir/unsigned.exe"
    osslsigncode sign -certs "$dir/cert.pem" -key "$dir/key.pem" -h sha256 -n "Setup test" \
        -in "$dir/unsigned.exe" -out "$dir/signed.exe" >/dev/null
    # One byte of the code changed after signing.
    cp "$dir/signed.exe" "$dir/changed.exe"
    offset=4096
    old=$(od -An -tu1 -j "$offset" -N1 "$dir/changed.exe" | tr -d ' ')
    # shellcheck disable=SC2059
    printf "\\$(printf '%03o' $(((old + 1) % 256)))" | dd of="$dir/changed.exe" bs=1 seek="$offset" conv=notrunc 2>/dev/null
    cmp -s "$dir/signed.exe" "$dir/changed.exe" && { echo "the byte was not changed" >&2; exit 1; }
    # The signature itself is sound: osslsigncode verifies it against the
    # test certificate, and finds the changed copy's digest wrong.
    osslsigncode verify -CAfile "$dir/cert.pem" -in "$dir/signed.exe" >/dev/null
    if osslsigncode verify -CAfile "$dir/cert.pem" -in "$dir/changed.exe" >/dev/null 2>&1; then
        echo "osslsigncode accepts the changed copy" >&2
        exit 1
    fi

    failed=0
    # TRUST_E_BAD_DIGEST, TRUST_E_NOSIGNATURE
    in_wine "$runner" trust 80096010 'Z:'"$dir/changed.exe" || failed=1
    in_wine "$runner" trust 800B0100 'Z:'"$dir/unsigned.exe" || failed=1
    # Windows refuses the untrusted signer with CERT_E_UNTRUSTEDROOT. Wine
    # does not judge the certificate chain (it accepts this file), so that
    # outcome is tested against the simulation only (tst_winplatform,
    # tst_winengine); here it is shown.
    in_wine "$runner" trust 800B0109 'Z:'"$dir/signed.exe" \
        || echo "NOTE: Wine does not judge the signer's trust; the simulation's test covers it"
    exit "$failed"
    ;;
setup-signature)
    need wine "wine and wine64"
    need osslsigncode osslsigncode
    need openssl openssl
    if [ $# -ne 4 ] || [ ! -f "$4" ]; then
        echo "no installer to sign: ${4:-} (scripts/build-windows.sh)" >&2
        exit 1
    fi
    dir="$work/setup-signature"
    rm -rf "$dir"
    mkdir -p "$dir"
    # A throwaway vendor: a CA and a code-signing certificate it issued,
    # whose key has a password, given as a release step gives it.
    openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj "/CN=Setup test CA" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" \
        -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null
    printf '%s' 'vendor pass "x' >"$dir/pass"
    openssl req -newkey rsa:2048 -sha256 -subj "/CN=Setup test vendor" -passout "file:$dir/pass" \
        -keyout "$dir/vendor.key" -out "$dir/vendor.csr" 2>/dev/null
    printf 'extendedKeyUsage=codeSigning\nkeyUsage=critical,digitalSignature\n' >"$dir/ext"
    openssl x509 -req -in "$dir/vendor.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
        -days 2 -sha256 -extfile "$dir/ext" -out "$dir/vendor.pem" 2>/dev/null
    SETUP_SIGN_CERT="$dir/vendor.pem" SETUP_SIGN_KEY="$dir/vendor.key" SETUP_SIGN_PASSWORD_FILE="$dir/pass" \
        sh "$src/scripts/sign-windows.sh" --ca "$dir/ca.pem" "$4" "$dir/Setup.exe"
    # One changed byte in the code breaks it, for osslsigncode and for Wine.
    cp "$dir/Setup.exe" "$dir/changed.exe"
    offset=8192
    old=$(od -An -tu1 -j "$offset" -N1 "$dir/changed.exe" | tr -d ' ')
    # shellcheck disable=SC2059
    printf "\\$(printf '%03o' $(((old + 1) % 256)))" | dd of="$dir/changed.exe" bs=1 seek="$offset" conv=notrunc 2>/dev/null
    cmp -s "$dir/Setup.exe" "$dir/changed.exe" && { echo "the byte was not changed" >&2; exit 1; }
    if osslsigncode verify -CAfile "$dir/ca.pem" -in "$dir/changed.exe" >/dev/null 2>&1; then
        echo "osslsigncode accepts the changed installer" >&2
        exit 1
    fi
    failed=0
    # Wine computes the digest: the signed installer passes (ERROR_SUCCESS;
    # Wine does not judge the chain), the changed one is TRUST_E_BAD_DIGEST.
    in_wine "$runner" trust 0 'Z:'"$dir/Setup.exe" || failed=1
    in_wine "$runner" trust 80096010 'Z:'"$dir/changed.exe" || failed=1
    [ "$failed" -eq 0 ] && echo "signed installer verified; one changed byte at $offset breaks the signature"
    exit "$failed"
    ;;
*)
    echo "unknown step: $step" >&2
    exit 2
    ;;
esac
