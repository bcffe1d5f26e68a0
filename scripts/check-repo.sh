#!/bin/sh
# Checks a download server tree before it is published: lists, for each brand
# and each platform, every file the installer fetches on a full installation
# (every application the brand offers, the device tool and every extra) and
# reports each one that is missing, empty or not a readable zip archive.
# When the tree is signed (SHA256SUMS), it also reports a manifest without a
# valid release number or expiry, and one that has expired.
#
#   scripts/check-repo.sh [-q] [-p PLATFORMS] TREE [STEM...]
#
# TREE is the folder that holds Setup_install/ (or Setup_install/ itself).
# Without STEM every brand folder below Setup_install/OEM/ is checked.
#   -q             print only the problems and the summary
#   -p PLATFORMS   only these platforms, comma-separated: Win,Mac,Lin
#                  (default all three)
#
# Exit status: 0 when every file is in place, 1 when something is missing or
# broken, 2 on wrong usage. Needs unzip to test the archives (without it they
# are only checked to exist).
set -eu

usage() {
    echo "usage: $0 [-q] [-p Win,Mac,Lin] TREE [STEM...]" >&2
    exit 2
}

quiet=0
platforms="Win Mac Lin"
while [ $# -gt 0 ]; do
    case $1 in
    -q) quiet=1 ;;
    -p)
        [ $# -ge 2 ] || usage
        platforms=$(printf '%s' "$2" | tr ',' ' ')
        for p in $platforms; do
            case $p in
            Win | Mac | Lin) ;;
            *) echo "$0: not a platform folder: $p (Win, Mac or Lin)" >&2; usage ;;
            esac
        done
        shift
        ;;
    -h | --help)
        sed -n '2,/^set -eu$/{/^set -eu$/d;s/^# \{0,1\}//;p}' "$0"
        exit 0
        ;;
    --) shift; break ;;
    -*) echo "$0: unknown option: $1" >&2; usage ;;
    *) break ;;
    esac
    shift
done
[ $# -ge 1 ] || usage
root=$1
shift
if [ -d "$root/Setup_install" ]; then
    root=$root/Setup_install
fi
[ -d "$root/OEM" ] || {
    echo "$0: $root holds no OEM/ folder: not a download server tree" >&2
    exit 2
}

# The brands the installer knows, by their index (branding/OemBrand.cpp).
STEMS="oem veltraxon lumenor stagebeam spectrix photonix arcadialux beamcraft lucentia
nordlicht prismatek strobelia voltalux auroratek glowforge luxmundi rayline chromaset
fotonika starlume ledvista kinetiq solaris helioset lucerna brightek"

known_stem() {
    for s in $STEMS; do
        [ "$s" = "$1" ] && return 0
    done
    return 1
}

if [ $# -eq 0 ]; then
    for dir in "$root"/OEM/*/; do
        [ -d "$dir" ] || continue
        set -- "$@" "$(basename "$dir")"
    done
fi
[ $# -gt 0 ] || {
    echo "$0: no brand folder below $root/OEM" >&2
    exit 1
}

have_unzip=0
command -v unzip >/dev/null 2>&1 && have_unzip=1

problems=0
checked=0
say() { [ "$quiet" -eq 1 ] || printf '%s\n' "$*"; }
problem() {
    problems=$((problems + 1))
    printf '%s\n' "$*"
}

# check PATH: one file the installer fetches, relative to the tree. A file
# found sound once is not tested again for the next brand or platform.
sound=" "
check() {
    checked=$((checked + 1))
    f=$root/$1
    case $sound in
    *" $1 "*)
        say "    ok       $1"
        return
        ;;
    esac
    if [ ! -e "$f" ]; then
        problem "    MISSING  $1"
    elif [ ! -f "$f" ]; then
        problem "    NOT A FILE  $1"
    elif [ ! -s "$f" ]; then
        problem "    EMPTY    $1"
    elif [ "$have_unzip" -eq 1 ] && [ "${1%.zip}" != "$1" ] && ! unzip -tqq "$f" >/dev/null 2>&1; then
        problem "    BROKEN   $1 (not a readable zip archive)"
    else
        sound="$sound$1 "
        say "    ok       $1"
    fi
}

# ini_value INI KEY: the value of the last line KEY=... (CR LF or LF).
ini_value() {
    tr -d '\r' <"$1" | awk -v key="$2" 'index($0, "=") > 1 && substr($0, 1, index($0, "=") - 1) == key { v = substr($0, index($0, "=") + 1) } END { print v }'
}

# The signed manifest's header (scripts/sign-repo.sh): installers refuse a
# manifest without release and expiry, and an expired one.
manifest=$root/SHA256SUMS
if [ -f "$manifest" ]; then
    header=$(tr -d '\r' <"$manifest" | awk '!/^[a-z][a-z0-9_-]*=/ { exit } { print }')
    release=$(printf '%s\n' "$header" | sed -n 's/^release=//p' | head -n 1)
    expires=$(printf '%s\n' "$header" | sed -n 's/^expires=//p' | head -n 1)
    echo "manifest SHA256SUMS: release ${release:-none}, expires ${expires:-never}"
    if [ -z "$release" ]; then
        problem "    NO RELEASE  SHA256SUMS has no release=N line at its top: installers refuse it (sign it with scripts/sign-repo.sh)"
    elif ! printf '%s' "$release" | grep -Eq '^[1-9][0-9]{0,17}$'; then
        problem "    BAD RELEASE  SHA256SUMS: \"$release\" is not a whole number from 1 on"
    fi
    if [ -z "$expires" ]; then
        problem "    NO EXPIRY  SHA256SUMS has no expires=... line at its top: installers refuse it (sign it with scripts/sign-repo.sh)"
    elif ! printf '%s' "$expires" | grep -Eq '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$'; then
        problem "    BAD EXPIRY  SHA256SUMS: \"$expires\" is not a UTC time such as 2025-12-31T23:59:59Z"
    elif awk -v a="$expires" -v b="$(date -u +%Y-%m-%dT%H:%M:%SZ)" 'BEGIN { exit !(a "" <= b "") }'; then
        problem "    EXPIRED  SHA256SUMS expired on $expires: installers refuse it; sign the tree again"
    fi
else
    echo "manifest: none (the tree is not signed: only an installer built without repository keys uses it)"
fi

for stem in "$@"; do
    oem=OEM/$stem
    echo "brand $stem"
    if ! known_stem "$stem"; then
        problem "    UNKNOWN BRAND  $oem: no installer looks here; the stems are listed in docs/download-server.md"
        continue
    fi
    ini=$root/$oem/$stem.ini
    if [ ! -f "$ini" ]; then
        problem "    MISSING  $oem/$stem.ini (the brand INI: nothing else of this brand can be checked)"
        continue
    fi
    if ! iconv -f UTF-8 -t UTF-8 "$ini" >/dev/null 2>&1; then
        problem "    NOT UTF-8  $oem/$stem.ini"
    fi
    logo=$(ini_value "$ini" Logo)
    offered=""
    for key in Player Pro Pro2 Korvex Skydome 3D; do
        [ -n "$(ini_value "$ini" "$key")" ] && offered="$offered $key"
    done
    midi=$(ini_value "$ini" Midi)

    say "  configuration"
    check Versions.ini
    check "$oem/$stem.ini"
    if [ -z "$logo" ]; then
        problem "    NO LOGO  $oem/$stem.ini has no Logo= line"
    else
        check "$oem/$logo"
    fi
    if [ -z "$offered" ]; then
        problem "    NO APPLICATION  $oem/$stem.ini names no application: nothing but the device tool can be installed"
    fi
    cfg=$root/$oem/$stem.cfg
    if [ -s "$cfg" ] && ! head -n 1 "$cfg" | tr -d '\r' | grep -Eq '^([0-9A-Fa-f]{2})+$'; then
        problem "    BAD MARKER  $oem/$stem.cfg: its first line must be hexadecimal digits, two per byte"
    fi

    for platform in $platforms; do
        say "  $platform (applications offered:$offered)"
        check Common.zip
        check Firmwares.zip
        check Firmwares.ini
        check "$oem/$stem.cfg"
        check Manuals.zip
        check Profiles.zip
        case $platform in
        Win) for p in Qt.zip Misc.zip; do check "Win/$p"; done ;;
        Mac) for p in ffmpeg.zip fmod.zip Tools.zip Misc.zip; do check "Mac/$p"; done ;;
        Lin) check Lin/Qt.zip ;;
        esac
        for key in $offered; do
            case $key in
            Player) package=Player.zip icon=Player ;;
            Pro) package=Pro.zip icon=Pro ;;
            Pro2) package=Pro2.zip icon=Pro2 ;;
            Korvex) package=KORVEX.zip icon=Korvex ;;
            Skydome) package=SkyDome.zip icon=SkyDome ;;
            3D) continue ;;
            esac
            check "$platform/$package"
            case $platform in
            Mac) check "$oem/$icon.icns" ;;
            Lin) check "$oem/$icon.ico" ;;
            esac
        done
        case " $offered " in
        *" 3D "*)
            check "$platform/3D.zip"
            [ "$platform" = Mac ] || check "$platform/3D_Data.zip"
            ;;
        esac
        [ "$platform" = Lin ] || check "$platform/DeviceTool.zip"
        check "$platform/Setup.zip"
        check "$platform/Drivers.zip"
        if [ "$platform" = Win ] && [ "$midi" = 1 ]; then
            check Win/loopMIDISetup.zip
        fi
    done
done

if [ "$have_unzip" -eq 0 ]; then
    echo "note: unzip not found, the archives were not tested"
fi
if [ "$problems" -gt 0 ]; then
    echo "$problems problem(s) in $checked checked files: fix them before publishing"
    exit 1
fi
echo "all $checked checked files are in place"
