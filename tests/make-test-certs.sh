#!/bin/sh
# Writes a throwaway test CA and server certificates into DIR for the HTTPS
# tests: good (localhost and 127.0.0.1, signed by the CA), wronghost (signed
# by the CA for another name), expired (signed by the CA, no longer valid)
# and selfsigned (localhost, not signed by the CA). Each NAME.pem has its
# NAME.key; ca.pem is the CA that only the test trusts. Also codesign, a
# code-signing certificate signed by the CA (for scripts/sign-windows.sh),
# whose key is encrypted with the password in codesign.pass.
#
#   tests/make-test-certs.sh DIR
set -eu
[ $# -eq 1 ] || { echo "usage: $0 DIR" >&2; exit 2; }
command -v openssl >/dev/null 2>&1 || { echo "$0: openssl is missing (apt-get install openssl)" >&2; exit 1; }
mkdir -p "$1"
cd "$1"

openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
    -subj "/CN=Setup test CA" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null

# signed NAME DAYS SAN
signed() {
    openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$1" 2>/dev/null
    printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$3" >"$1.ext"
    openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -out "$1.pem" \
        -days "$2" -extfile "$1.ext" 2>/dev/null
    rm -f "$1.csr" "$1.ext"
}

signed good 2 "DNS:localhost,IP:127.0.0.1"
signed wronghost 2 "DNS:wrong.example"
# A negative validity puts the end of the certificate in the past.
signed expired -1 "DNS:localhost,IP:127.0.0.1"
openssl req -x509 -newkey rsa:2048 -nodes -keyout selfsigned.key -out selfsigned.pem -days 2 \
    -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" 2>/dev/null

# A code-signing certificate as a vendor has one: its key has a password.
printf '%s' 'test signing pass' >codesign.pass
openssl req -newkey rsa:2048 -sha256 -subj "/CN=Setup test vendor" -passout file:codesign.pass \
    -keyout codesign.key -out codesign.csr 2>/dev/null
printf 'extendedKeyUsage=codeSigning\nkeyUsage=critical,digitalSignature\nbasicConstraints=CA:FALSE\n' >codesign.ext
openssl x509 -req -in codesign.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out codesign.pem \
    -days 2 -sha256 -extfile codesign.ext 2>/dev/null
rm -f codesign.csr codesign.ext
