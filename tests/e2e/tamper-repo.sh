#!/bin/sh
# Copies a demo server tree and changes one byte of one package in the copy,
# leaving its signed manifest as it was: the installer must refuse that
# package.
#
#   tests/e2e/tamper-repo.sh REPO COPY PACKAGE
#
# PACKAGE is a path below Setup_install/ (for example Manuals.zip).
set -eu
[ $# -eq 3 ] || { echo "usage: $0 REPO COPY PACKAGE" >&2; exit 2; }
[ -f "$1/Setup_install/SHA256SUMS.minisig" ] || { echo "$0: no signed tree in $1" >&2; exit 1; }
rm -rf "$2"
mkdir -p "$2"
cp -a "$1/Setup_install" "$2/"
file=$2/Setup_install/$3
byte=$(od -An -tu1 -j 100 -N 1 "$file" | tr -d ' ')
# shellcheck disable=SC2059 # the format is the octal escape of the new byte
printf "\\$(printf '%03o' $(((byte + 1) % 256)))" | dd of="$file" bs=1 seek=100 conv=notrunc 2>/dev/null
if cmp -s "$file" "$1/Setup_install/$3"; then
    echo "$0: $file did not change" >&2
    exit 1
fi
echo "Changed one byte of $file"
