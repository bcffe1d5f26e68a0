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
# (minisign -G); minisign asks for its password when it has one, on the
# terminal or from standard input (sign-repo.sh ... <password-file: its first
# line). --legacy writes minisign's legacy signature form instead of the
# prehashed one.
# --release N: the release number (default: one more than that of the
# SHA256SUMS already in REPO_DIR, else 1); installers refuse a release older
# than one they accepted, so it may not be lower than the one in REPO_DIR.
# --expires DAYS: installers refuse the manifest DAYS days from now (default
# 90); sign again (a new release) before then, even if nothing changed.
# Run it after every change to the repository, as the last step of a release:
# the installer uses no file that the manifest does not list as it is.
# REPO_DIR's SHA256SUMS and SHA256SUMS.minisig change only once the new
# signature is made; a wrong password, a missing key or an interrupted run
# leaves them as they were.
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

# Nothing in REPO_DIR changes until the signature is made: the new list and
# its signature are written into a private folder inside REPO_DIR (the same
# file system, so that a rename moves them) and renamed into place only once
# minisign succeeded. A wrong password, a missing key, a failure or a signal
# (HUP, INT, TERM) removes that folder and leaves REPO_DIR as it was. A run
# killed outright (SIGKILL, a power cut) may leave the folder behind; the
# served pair is still the old one, and the next run removes the folder.
for stale in "$repo"/.sign-repo.*; do
    [ -d "$stale" ] || continue
    echo "$0: removing $stale, left by an interrupted run" >&2
    rm -rf "$stale"
done
work=$(mktemp -d "$repo/.sign-repo.XXXXXX")
signer=""
# minisign turns the terminal's echo off while it reads the password; a
# signal that ends it then must not leave it off.
terminal=""
if [ -t 0 ]; then
    terminal=$(stty -g 2>/dev/null) || terminal=""
fi
cleanup() {
    if [ -n "$signer" ]; then
        kill "$signer" 2>/dev/null || true
        [ -z "$terminal" ] || stty "$terminal" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

# Symbolic links are not followed and not listed: the server may serve them
# differently from what they point at here. Installers take a file name
# with a backslash for none.
(cd "$repo" && find . -path './.sign-repo.*' -prune -o -type f ! -path ./SHA256SUMS ! -path ./SHA256SUMS.minisig -print) |
    sed 's|^\./||' | sort >"$work/paths"
[ -s "$work/paths" ] || { echo "$0: no files in $repo" >&2; exit 1; }
odd=$(printf '[\r\\]')
if grep -q "$odd" "$work/paths"; then
    printf '%s\n' "$0: file names with a carriage return or a backslash: $(grep "$odd" "$work/paths" | head -n 3 | tr '\n' ' ')" >&2
    exit 1
fi
# One sha256sum and one stat for all files, in the order of the list (GNU
# stat, else BSD stat).
tr '\n' '\0' <"$work/paths" | (cd "$repo" && xargs -0 sha256sum --) | cut -c1-64 >"$work/sums"
if stat -c %s -- "$work/paths" >/dev/null 2>&1; then
    tr '\n' '\0' <"$work/paths" | (cd "$repo" && xargs -0 stat -c %s --) >"$work/sizes"
else
    tr '\n' '\0' <"$work/paths" | (cd "$repo" && xargs -0 stat -f %z --) >"$work/sizes"
fi
count=$(wc -l <"$work/paths")
if [ "$(wc -l <"$work/sums")" -ne "$count" ] || [ "$(wc -l <"$work/sizes")" -ne "$count" ]; then
    echo "$0: could not read every file of $repo" >&2
    exit 1
fi
paste -d ' ' "$work/sums" "$work/sizes" "$work/paths" >"$work/list"

files=$(wc -l <"$work/list" | tr -d ' ')
{
    printf 'release=%s\nexpires=%s\n' "$release" "$expires"
    cat "$work/list"
} >"$work/SHA256SUMS"
[ -n "$comment" ] || comment="release $release, $files files, signed $(date -u +%Y-%m-%dT%H:%M:%SZ), expires $expires"
# minisign asks for the password on its standard input (the terminal, or a
# file: sign-repo.sh ... <password-file). It runs in the background with
# this script's input so that a signal to this script ends the wait at once
# (a shell runs its traps only after a foreground command has ended).
exec 3<&0
# shellcheck disable=SC2086 # $legacy is one flag or nothing
minisign -S $legacy -s "$key" -m "$work/SHA256SUMS" -x "$work/SHA256SUMS.minisig" -t "$comment" <&3 >/dev/null &
signer=$!
status=0
wait "$signer" || status=$?
signer=""
exec 3<&-
if [ "$status" -ne 0 ] || [ ! -s "$work/SHA256SUMS.minisig" ]; then
    echo "$0: minisign failed (status $status): $repo is unchanged" >&2
    exit 1
fi
chmod a+r "$work/SHA256SUMS" "$work/SHA256SUMS.minisig" # published as they are
sync "$work/SHA256SUMS" "$work/SHA256SUMS.minisig" 2>/dev/null || sync

# The two renames are not one step. The list goes first, then its
# signature, with nothing between them but the second system call (both in
# one perl process) and with HUP, INT and TERM ignored. In between, the tree
# holds the new list with the old signature, which matches nothing.
# Installers fetch the list first and then the signature, so one gets a
# mismatched pair (and refuses the repository like a lost connection, until
# its next start) only when both of its requests fall between the renames,
# or its first comes before them and its second after them; requests that
# merely overlap the renames get a matching pair.
trap '' HUP INT TERM
if command -v perl >/dev/null 2>&1; then
    perl -e 'rename($ARGV[0], $ARGV[1]) && rename($ARGV[2], $ARGV[3]) or die "$!\n"' \
        "$work/SHA256SUMS" "$repo/SHA256SUMS" "$work/SHA256SUMS.minisig" "$repo/SHA256SUMS.minisig"
else
    mv -f "$work/SHA256SUMS" "$repo/SHA256SUMS" && mv -f "$work/SHA256SUMS.minisig" "$repo/SHA256SUMS.minisig"
fi
echo "Signed release $release (expires $expires): $files files in $repo/SHA256SUMS"
