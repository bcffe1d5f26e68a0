#!/bin/sh
# Signs the Windows installer with the vendor's Authenticode certificate
# (osslsigncode, SHA-256), and checks the signature it made.
#
#   scripts/sign-windows.sh [--cert FILE] [--key FILE] [--pkcs12 FILE]
#       [--ca FILE] [--timestamp URL] [--name TEXT] IN.exe OUT.exe
#
# The certificate and key are read from files, never from the repository:
#   --cert FILE --key FILE   PEM (or DER/SPC) certificate chain and private key
#                            (environment: SETUP_SIGN_CERT, SETUP_SIGN_KEY)
#   --pkcs12 FILE            both in one PKCS#12 file (SETUP_SIGN_PKCS12)
# The key's password, if it has one, comes from the environment
# (SETUP_SIGN_PASSWORD) or a file (SETUP_SIGN_PASSWORD_FILE); it is handed to
# osslsigncode in a private file, never on a command line.
#   --ca FILE        check the new signature against this CA bundle
#                    (default: the system's certificate store)
#   --timestamp URL  a time-stamping server (RFC 3161), so that the signature
#                    outlives the certificate
#   --name TEXT      the program's description in the signature
set -eu

cert=${SETUP_SIGN_CERT:-}
key=${SETUP_SIGN_KEY:-}
pkcs12=${SETUP_SIGN_PKCS12:-}
ca=""
timestamp=""
name="Setup"
while [ $# -gt 0 ]; do
    case $1 in
    --cert) cert=$2 && shift 2 ;;
    --key) key=$2 && shift 2 ;;
    --pkcs12) pkcs12=$2 && shift 2 ;;
    --ca) ca=$2 && shift 2 ;;
    --timestamp) timestamp=$2 && shift 2 ;;
    --name) name=$2 && shift 2 ;;
    -h | --help)
        sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'
        exit 0
        ;;
    *) break ;;
    esac
done
[ $# -eq 2 ] || { echo "usage: $0 [--cert FILE --key FILE | --pkcs12 FILE] [--ca FILE] IN.exe OUT.exe" >&2; exit 2; }
in=$1
out=$2
command -v osslsigncode >/dev/null 2>&1 || { echo "$0: osslsigncode is missing (apt-get install osslsigncode)" >&2; exit 1; }
[ -f "$in" ] || { echo "$0: no such program: $in" >&2; exit 1; }
if [ -n "$pkcs12" ]; then
    [ -f "$pkcs12" ] || { echo "$0: no PKCS#12 file: $pkcs12" >&2; exit 1; }
    set -- -pkcs12 "$pkcs12"
else
    if [ -z "$cert" ] || [ -z "$key" ]; then
        echo "$0: give --cert and --key, or --pkcs12" >&2
        exit 1
    fi
    [ -f "$cert" ] || { echo "$0: no certificate file: $cert" >&2; exit 1; }
    [ -f "$key" ] || { echo "$0: no key file: $key" >&2; exit 1; }
    set -- -certs "$cert" -key "$key"
fi

private=$(mktemp -d)
trap 'rm -rf "$private"' EXIT
chmod 700 "$private"
if [ -n "${SETUP_SIGN_PASSWORD_FILE:-}" ]; then
    set -- "$@" -readpass "$SETUP_SIGN_PASSWORD_FILE"
elif [ -n "${SETUP_SIGN_PASSWORD:-}" ]; then
    (umask 077 && printf '%s' "$SETUP_SIGN_PASSWORD" >"$private/pass")
    set -- "$@" -readpass "$private/pass"
fi
[ -z "$timestamp" ] || set -- "$@" -ts "$timestamp"

rm -f "$out"
osslsigncode sign "$@" -h sha256 -n "$name" -in "$in" -out "$out" >"$private/sign.log" 2>&1 ||
    { cat "$private/sign.log" >&2; rm -f "$out"; exit 1; }
if [ -n "$ca" ]; then
    set -- -CAfile "$ca"
else
    set --
fi
osslsigncode verify "$@" -in "$out" >"$private/verify.log" 2>&1 ||
    { cat "$private/verify.log" >&2; echo "$0: the new signature does not verify" >&2; rm -f "$out"; exit 1; }
echo "signed: $out ($(stat -c %s "$out") bytes)"
