#!/bin/sh
# Writes the next release of a signed demo server tree, for update tests: a
# copy of REPO's tree in which
#   - Lin/Player.zip holds a new Player program (version 2.4.2 in Versions.ini,
#     so that an installation of the earlier release is out of date),
#   - Common.zip has a changed file (Readme.txt), an added one
#     (System/Effects.txt) and one fewer (System/Gobos.txt),
#   - Profiles.zip brings a new profile (Generic/Spot 300.zkp) and a new
#     profile folder (Beams/, with Beams/Beam 5R.zkp),
# signed again with the same key as the next release number.
#
#   tests/e2e/make-update-repo.sh REPO COPY SETUP_BINARY
#
# The key is $REPOSITORY_SECRET_KEY, by default the demo key beside
# SETUP_BINARY (demo-keys/repository.key), as scripts/make-demo-repo.sh has it.
set -eu
[ $# -eq 3 ] || { echo "usage: $0 REPO COPY SETUP_BINARY" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
[ -f "$1/Setup_install/SHA256SUMS.minisig" ] || { echo "$0: no signed tree in $1" >&2; exit 1; }
key=${REPOSITORY_SECRET_KEY:-$(dirname "$3")/demo-keys/repository.key}
[ -f "$key" ] || { echo "$0: no secret key at $key" >&2; exit 1; }

TZ=UTC
LC_ALL=C
export TZ LC_ALL
umask 022
rm -rf "$2"
mkdir -p "$2"
cp -a "$1/Setup_install" "$2/"
out=$(cd "$2/Setup_install" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/update-repo.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' HUP INT TERM

# repack ARCHIVE: unpacks ARCHIVE into $work/stage, runs the rest of the
# arguments there, packs it again as make-demo-repo.sh does.
repack() {
    archive=$1
    shift
    rm -rf "$work/stage"
    mkdir "$work/stage"
    unzip -q "$archive" -d "$work/stage"
    (cd "$work/stage" && "$@")
    find "$work/stage" -exec touch -t 202401010000 {} +
    rm -f "$archive"
    (cd "$work/stage" && find . ! -name . | sed 's|^\./||' | sort | zip -q -X -@ "$archive")
}

# Bytes after the end of an ELF program are never loaded: it still runs.
new_player() {
    printf '\nPlayer of release 2\n' >>Player
}
new_common() {
    printf '%s\n' "Demo installation of the DMX lighting-control suite, release 2." >Readme.txt
    printf '%s\n' "[Effects]" "Chase=1" "Fade=2" "Strobe=3" "Rainbow=4" >System/Effects.txt
    rm System/Gobos.txt
}
new_profiles() {
    printf '%s\n' "Name=Spot 300" "Channels=5" "1=Pan" "2=Tilt" "3=Intensity" "4=Gobo" "5=Focus" >"Profiles/Generic/Spot 300.zkp"
    mkdir Profiles/Beams
    printf '%s\n' "Name=Beam 5R" "Channels=3" "1=Pan" "2=Tilt" "3=Prism" >"Profiles/Beams/Beam 5R.zkp"
}
repack "$out/Lin/Player.zip" new_player
repack "$out/Common.zip" new_common
repack "$out/Profiles.zip" new_profiles
sed 's/^Player=2\.4\.1$/Player=2.4.2/' "$out/Versions.ini" >"$work/Versions.ini"
cmp -s "$work/Versions.ini" "$out/Versions.ini" && { echo "$0: no Player version in $out/Versions.ini" >&2; exit 1; }
cat "$work/Versions.ini" >"$out/Versions.ini"

find "$out" -exec touch -t 202401010000 {} +
"$root/scripts/sign-repo.sh" --comment "demo repository, update" "$out" "$key" >/dev/null
touch -t 202401010000 "$out/SHA256SUMS" "$out/SHA256SUMS.minisig"
echo "Update of the demo server tree written to $out ($(sed -n 's/^release=//p' "$out/SHA256SUMS" | head -1))"
