#!/bin/sh
# Writes the signed manifest of a download repository: REPO_DIR/SHA256SUMS,
# the release number and the expiry, then one line per file below REPO_DIR
# ("SHA-256 size path", the path relative to REPO_DIR, sorted):
#
#     release=12
#     expires=2025-12-31T23:59:59Z
#     <sha256> <size> <path>
#
# and its minisign signature REPO_DIR/SHA256SUMS.minisig.
#
#   scripts/sign-repo.sh [--legacy] [--comment TEXT] [--release N] [--expires DAYS]
#                        REPO_DIR SECRET_KEY
#
# REPO_DIR is the folder the installer's ServerBaseUrl points at (the one that
# holds Versions.ini and OEM/). SECRET_KEY is a minisign secret key file
# (minisign -G); minisign asks for its password when it has one. --legacy
# writes minisign's legacy signature form instead of the prehashed one.
# --release N: the release number (default: one more than that of the
# SHA256SUMS already in REPO_DIR, else 1); installers refuse a release older
# than one they accepted, so it may not be lower than the one in REPO_DIR.
# --expires DAYS: installers refuse the manifest DAYS days from now (default
# 90); sign again (a new release) before then, even if nothing changed.
# Run it after every change to the repository, as the last step of a release:
# the installer uses no file that the manifest does not list as it is.
set -eu

usage() {
    echo "usage: $0 [--legacy] [--comment TEXT] [--release N] [--expires DAYS] REPO_DIR SECRET_KEY" >&2
    exit 2
}

legacy=""
comment=""
release=""
days=90
while [ $# -gt 0 ]; do
    case $1 in
    --legacy) legacy=-l && shift ;;
    --comment | --release | --expires)
        [ $# -ge 2 ] || usage
        case $1 in
        --comment) comment=$2 ;;
        --release) release=$2 ;;
        --expires) days=$2 ;;
        esac
        shift 2
        ;;
    -h | --help)
        sed -n '2,/^set -eu$/{/^set -eu$/d;s/^# \{0,1\}//;p}' "$0"
        exit 0
        ;;
    -*) echo "$0: unknown option: $1" >&2 && usage ;;
    *) break ;;
    esac
done
[ $# -eq 2 ] || usage
repo=$1
key=$2
[ -d "$repo" ] || { echo "$0: not a folder: $repo" >&2; exit 1; }
[ -f "$key" ] || { echo "$0: no secret key file: $key" >&2; exit 1; }
command -v minisign >/dev/null 2>&1 || { echo "$0: minisign is missing (apt-get install minisign)" >&2; exit 1; }
command -v sha256sum >/dev/null 2>&1 || { echo "$0: sha256sum is missing" >&2; exit 1; }

# The release of the manifest already in the folder: its first lines up to
# the first file line.
previous=0
if [ -f "$repo/SHA256SUMS" ]; then
    previous=$(awk '!/^[a-z][a-z0-9_-]*=/ { exit } /^release=/ { print substr($0, 9); exit }' "$repo/SHA256SUMS" | tr -d '\r')
    case $previous in
    '' | *[!0-9]* | 0*) previous=0 ;;
    esac
fi
if [ -z "$release" ]; then
    release=$((previous + 1))
fi
case $release in
'' | *[!0-9]* | 0*) echo "$0: --release needs a whole number from 1 on: $release" >&2 && exit 2 ;;
esac
[ ${#release} -le 18 ] || { echo "$0: --release $release is too large" >&2; exit 2; }
if [ "$release" -lt "$previous" ]; then
    echo "$0: release $release is older than release $previous of $repo/SHA256SUMS: installers that accepted $previous refuse it" >&2
    exit 1
fi
case $days in
'' | *[!0-9]* | 0*) echo "$0: --expires needs a number of days from 1 on: $days" >&2 && exit 2 ;;
esac
[ ${#days} -le 5 ] || { echo "$0: --expires $days is too far off" >&2; exit 2; }
until=$(($(date -u +%s) + days * 86400))
# GNU date, else BSD date (macOS).
expires=$(date -u -d "@$until" +%Y-%m-%dT%H:%M:%SZ 2>/dev/null || date -u -r "$until" +%Y-%m-%dT%H:%M:%SZ)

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

files=$(wc -l <"$list" | tr -d ' ')
{
    printf 'release=%s\nexpires=%s\n' "$release" "$expires"
    cat "$list"
} >"$repo/SHA256SUMS"
chmod a+r "$repo/SHA256SUMS" # published as it is
rm -f "$repo/SHA256SUMS.minisig"
[ -n "$comment" ] || comment="release $release, $files files, signed $(date -u +%Y-%m-%dT%H:%M:%SZ), expires $expires"
# shellcheck disable=SC2086 # $legacy is one flag or nothing
minisign -S $legacy -s "$key" -m "$repo/SHA256SUMS" -x "$repo/SHA256SUMS.minisig" -t "$comment" >/dev/null
echo "Signed release $release (expires $expires): $files files in $repo/SHA256SUMS"
