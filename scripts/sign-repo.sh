#!/bin/sh
# Writes the signed manifest of a download repository: REPO_DIR/SHA256SUMS,
# one line per file below REPO_DIR ("SHA-256 size path", the path relative to
# REPO_DIR, sorted), and its minisign signature REPO_DIR/SHA256SUMS.minisig.
#
#   scripts/sign-repo.sh [--legacy] [--comment TEXT] REPO_DIR SECRET_KEY
#
# REPO_DIR is the folder the installer's ServerBaseUrl points at (the one that
# holds Versions.ini and OEM/). SECRET_KEY is a minisign secret key file
# (minisign -G); minisign asks for its password when it has one. --legacy
# writes minisign's legacy signature form instead of the prehashed one.
# Run it after every change to the repository, as the last step of a release:
# the installer uses no file that the manifest does not list as it is.
set -eu

legacy=""
comment=""
while [ $# -gt 0 ]; do
    case $1 in
    --legacy) legacy=-l && shift ;;
    --comment) comment=$2 && shift 2 ;;
    -h | --help)
        sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'
        exit 0
        ;;
    *) break ;;
    esac
done
if [ $# -ne 2 ]; then
    echo "usage: $0 [--legacy] [--comment TEXT] REPO_DIR SECRET_KEY" >&2
    exit 2
fi
repo=$1
key=$2
[ -d "$repo" ] || { echo "$0: not a folder: $repo" >&2; exit 1; }
[ -f "$key" ] || { echo "$0: no secret key file: $key" >&2; exit 1; }
command -v minisign >/dev/null 2>&1 || { echo "$0: minisign is missing (apt-get install minisign)" >&2; exit 1; }
command -v sha256sum >/dev/null 2>&1 || { echo "$0: sha256sum is missing" >&2; exit 1; }

LC_ALL=C
export LC_ALL
list=$(mktemp "${TMPDIR:-/tmp}/SHA256SUMS.XXXXXX")
trap 'rm -f "$list"' EXIT
trap 'exit 1' HUP INT TERM

# Symbolic links are not followed and not listed: the server may serve them
# differently from what they point at here.
(cd "$repo" && find . -type f ! -path ./SHA256SUMS ! -path ./SHA256SUMS.minisig) | sed 's|^\./||' | sort |
    while IFS= read -r path; do
        case $path in
        *"$(printf '\r')"*) echo "$0: file name with a carriage return: $path" >&2 && exit 1 ;;
        esac
        sum=$(sha256sum <"$repo/$path" | cut -c1-64)
        size=$(wc -c <"$repo/$path" | tr -d ' ')
        printf '%s %s %s\n' "$sum" "$size" "$path"
    done >"$list"
[ -s "$list" ] || { echo "$0: no files in $repo" >&2; exit 1; }

cat "$list" >"$repo/SHA256SUMS"
chmod a+r "$repo/SHA256SUMS" # published as it is
rm -f "$repo/SHA256SUMS.minisig"
[ -n "$comment" ] || comment="$(wc -l <"$list" | tr -d ' ') files, signed $(date -u +%Y-%m-%dT%H:%M:%SZ)"
# shellcheck disable=SC2086 # $legacy is one flag or nothing
minisign -S $legacy -s "$key" -m "$repo/SHA256SUMS" -x "$repo/SHA256SUMS.minisig" -t "$comment" >/dev/null
echo "Signed $(wc -l <"$list" | tr -d ' ') files in $repo/SHA256SUMS"
