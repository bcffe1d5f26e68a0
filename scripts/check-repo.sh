#!/bin/sh
# Checks a download server tree before it is published, as an installer will
# check it: lists, for each brand and each platform, every file the installer
# fetches on a full installation (every application the brand offers, the
# device tool and every extra) and reports each one that is missing, empty or
# not a readable zip archive, and each brand's marker file (<stem>.cfg) whose
# first line does not decode to the brand's marker phrase. When the tree is
# signed (SHA256SUMS), it also reports a manifest without a valid release
# number or expiry, one that has expired, and warns 14 days before the expiry.
#
# With the public key an installer is built with (--key or --build), it also
# checks the minisign signature of SHA256SUMS (both of minisign's forms, and
# the trusted comment), the manifest's lines, every listed file's size and
# SHA-256, and reports files in the tree that the manifest does not list
# (installers never fetch them: the tree was changed after signing).
#
#   scripts/check-repo.sh [-q] [-p PLATFORMS] [--key FILE]... [--build DIR]
#                         [--previous FILE|N] TREE [STEM...]
#   scripts/check-repo.sh --markers
#
# TREE is the folder that holds Setup_install/ (or Setup_install/ itself).
# Without STEM every brand folder below Setup_install/OEM/ is checked.
#   -q                 print only the problems and the summary
#   -p PLATFORMS       only these platforms, comma-separated: Win,Mac,Lin
#                      (default all three)
#   --key FILE         a minisign public key file (minisign -G's .pub); may
#                      be given more than once (any of them may have signed)
#   --build DIR        the keys compiled into that build folder's installer
#                      (REPOSITORY_PUBLIC_KEYS in DIR/CMakeCache.txt)
#   --previous FILE|N  the SHA256SUMS served until now, or its release
#                      number: the new release must be higher (installers
#                      that accepted the old one refuse an older one, and two
#                      different lists under one number cannot be told apart)
#   --markers          print each brand's stem and marker phrase and exit
#
# Exit status: 0 when every check passed (warnings allowed), 1 when something
# is missing, broken or wrongly signed, 2 on wrong usage. Needs unzip to test
# the archives (without it they are only checked to exist), minisign and
# sha256sum for the signature and the listed files.
set -eu

usage() {
    echo "usage: $0 [-q] [-p Win,Mac,Lin] [--key FILE]... [--build DIR] [--previous FILE|N] TREE [STEM...]" >&2
    exit 2
}

# The brands the installer knows, by their index, each with its marker
# phrase (OemStems and OemMarkers in branding/OemBrand.cpp; the tests hold
# this table to them).
BRANDS='oem This copy of the installer belongs to no particular brand.
veltraxon Veltraxon builds the lighting desks that this installer sets up.
lumenor Lumenor fixtures shine on every stage from Lyon to Montréal.
stagebeam Stagebeam moving heads are tuned for touring crews and their rigs.
spectrix Spectrix brings calibrated colour mixing to small theatres.
photonix Photonix lasers and washes are controlled from one compact desk.
arcadialux Arcadialux lights the halls where the whole town comes to dance.
beamcraft Beamcraft makes rugged spots that survive the festival season.
lucentia Lucentia führt Bühnenlicht für Theater und Konzertsäle im ganzen Land.
nordlicht Nordlicht bringt das Polarlicht in jede Halle, große wie kleine.
prismatek Prismatek splits white light into every colour of the rainbow.
strobelia Strobelia strobes keep the beat on dance floors around the world.
voltalux Voltalux drivers deliver flicker-free dimming down to zero percent.
auroratek Auroratek paints the sky above open-air stages after sunset.
glowforge Glowforge hand-builds LED bars for studios and touring acts alike.
luxmundi Luxmundi éclaire les scènes du monde entier depuis trente ans.
rayline Rayline pixel strips draw sharp lines of light across any truss.
chromaset Chromaset colour changers are the quiet workhorses of the theatre.
fotonika Fotonika освещает сцены театров и концертных залов по всей стране.
starlume Starlume creates starry ceilings for planetariums and ballrooms.
ledvista Ledvista panels turn every wall into a canvas of moving colour.
kinetiq Kinetiq winches lift glowing spheres in choreographed motion.
solaris Solaris floodlights bring daylight quality to night-time stadiums.
helioset Helioset follows the performer with silent motorised spotlights.
lucerna Lucerna ilumina los escenarios de España con luces de colores vivos.
brightek Brightek fog and haze make every beam of light visible in the air.'

quiet=0
platforms="Win Mac Lin"
keyfiles=""
build=""
previous=""
nl='
'
while [ $# -gt 0 ]; do
    case $1 in
    -q) quiet=1 ;;
    -p | --key | --build | --previous)
        [ $# -ge 2 ] || usage
        case $1 in
        -p)
            platforms=$(printf '%s' "$2" | tr ',' ' ')
            for p in $platforms; do
                case $p in
                Win | Mac | Lin) ;;
                *) echo "$0: not a platform folder: $p (Win, Mac or Lin)" >&2; usage ;;
                esac
            done
            ;;
        --key)
            [ -f "$2" ] || { echo "$0: no public key file: $2" >&2; exit 2; }
            keyfiles="$keyfiles$2$nl"
            ;;
        --build)
            [ -f "$2/CMakeCache.txt" ] || { echo "$0: not a configured build folder: $2" >&2; exit 2; }
            build=$2
            ;;
        --previous) previous=$2 ;;
        esac
        shift
        ;;
    --markers)
        printf '%s\n' "$BRANDS" | awk '{ i = index($0, " "); print substr($0, 1, i - 1) "\t" substr($0, i + 1) }'
        exit 0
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

STEMS=$(printf '%s\n' "$BRANDS" | cut -d' ' -f1)
LC_ALL=C
export LC_ALL

# The public keys, one base64 line each: those of the key files (the lines
# that are not comments) and those compiled into the build.
keys=""
if [ -n "$keyfiles" ]; then
    keys=$(printf '%s' "$keyfiles" | while IFS= read -r file; do
        tr -d '\r' <"$file" | grep -v -e '^untrusted comment:' -e '^[[:space:]]*$'
    done)
    [ -n "$keys" ] || { echo "$0: no minisign public key in $(printf '%s' "$keyfiles" | tr '\n' ' ')" >&2; exit 2; }
fi
if [ -n "$build" ]; then
    compiled=$(sed -n 's/^REPOSITORY_PUBLIC_KEYS:[A-Z]*=//p' "$build/CMakeCache.txt" | tr -c 'A-Za-z0-9+/=' '\n' | grep -v '^$' || true)
    [ -n "$compiled" ] || {
        echo "$0: the installer of $build is built without repository keys (REPOSITORY_PUBLIC_KEYS): it checks no signature" >&2
        exit 2
    }
    keys=$keys${keys:+$nl}$compiled
fi
if [ -n "$keys" ]; then
    for tool in minisign sha256sum; do
        command -v "$tool" >/dev/null 2>&1 || { echo "$0: $tool is missing (apt-get install $tool)" >&2; exit 2; }
    done
fi
previous_release=""
previous_list=""
if [ -n "$previous" ]; then
    if [ -f "$previous" ]; then
        previous_list=$previous
        previous_release=$(tr -d '\r' <"$previous" | awk '!/^[a-z][a-z0-9_-]*=/ { exit } /^release=/ { print substr($0, 9); exit }')
        printf '%s' "$previous_release" | grep -Eq '^[1-9][0-9]{0,17}$' || {
            echo "$0: --previous $previous: no release number in it" >&2
            exit 2
        }
    elif printf '%s' "$previous" | grep -Eq '^[1-9][0-9]{0,17}$'; then
        previous_release=$previous
    else
        echo "$0: --previous needs the SHA256SUMS served until now or its release number: $previous" >&2
        exit 2
    fi
fi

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

# The marker phrase of a brand, and its UTF-8 bytes in lower-case hexadecimal.
marker_phrase() {
    printf '%s\n' "$BRANDS" | while IFS= read -r line; do
        [ "${line%% *}" != "$1" ] || printf '%s\n' "${line#* }"
    done
}
phrase_hex() {
    marker_phrase "$1" | tr -d '\n' | od -An -tx1 -v | tr -d ' \n'
}
# What the installer reads from a marker file (OemDecodeMarkerLine): the
# first line's hexadecimal digits in pairs, everything else skipped, an odd
# last digit dropped, cut at the first zero byte; in lower case.
marker_hex() {
    head -n 1 "$1" | tr -cd '0-9A-Fa-f' | tr 'A-F' 'a-f' | awk '
        { digits = digits $0 }
        END {
            n = length(digits) - length(digits) % 2
            for (i = 1; i < n; i += 2)
                if (substr(digits, i, 2) == "00") { n = i - 1; break }
            print substr(digits, 1, n)
        }'
}

# ini_value INI KEY: the value of the last line KEY=... (CR LF or LF).
ini_value() {
    tr -d '\r' <"$1" | awk -v key="$2" 'index($0, "=") > 1 && substr($0, 1, index($0, "=") - 1) == key { v = substr($0, index($0, "=") + 1) } END { print v }'
}

work=$(mktemp -d "${TMPDIR:-/tmp}/check-repo.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 2' HUP INT TERM

warnings=0
warn() {
    warnings=$((warnings + 1))
    printf '%s\n' "$*"
}

# The UTC time SECONDS from now, written as in the manifest (GNU date, else
# BSD date).
utc_after() {
    t=$(($(date -u +%s) + $1))
    date -u -d "@$t" +%Y-%m-%dT%H:%M:%SZ 2>/dev/null || date -u -r "$t" +%Y-%m-%dT%H:%M:%SZ
}

# A real date and time in the manifest's form YYYY-MM-DDTHH:MM:SSZ, as the
# installer reads it (no 30 February, no second 60).
valid_expiry() {
    printf '%s' "$1" | grep -Eq '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$' || return 1
    awk -v t="$1" 'BEGIN {
        y = substr(t, 1, 4) + 0; m = substr(t, 6, 2) + 0; d = substr(t, 9, 2) + 0
        split("31 28 31 30 31 30 31 31 30 31 30 31", days, " ")
        if (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) days[2] = 29
        ok = y >= 1 && m >= 1 && m <= 12 && d >= 1 && d <= days[m] &&
            substr(t, 12, 2) + 0 <= 23 && substr(t, 15, 2) + 0 <= 59 && substr(t, 18, 2) + 0 <= 59
        exit !ok
    }'
}

# The manifest's lines as the installer reads them (download/RepositoryManifest:
# the key=value lines first, release and expires once each, then
# "<64 hexadecimal digits> <size> <path>" with a path that does not start
# with "/" and has no empty, "." or ".." part). Writes "E size sha256 path"
# for each file and "P problem" for each fault.
parse_manifest() {
    awk '
    function problem(text) { print "P " text }
    { sub(/\r$/, "") }
    $0 == "" { next }
    header && /^[a-z][a-z0-9_-]*=/ {
        key = substr($0, 1, index($0, "=") - 1)
        if ((key == "release" || key == "expires") && seen[key]++)
            problem("SHA256SUMS: line " NR " gives the " (key == "release" ? "release" : "expiry") " twice")
        next
    }
    {
        header = 0
        hash = substr($0, 1, 64); rest = substr($0, 66); space = index(rest, " ")
        size = substr(rest, 1, space - 1); path = substr(rest, space + 1)
        ok = length($0) > 66 && substr($0, 65, 1) == " " && hash ~ /^[0-9A-Fa-f]+$/ && space > 1 &&
            size ~ /^[0-9]+$/ && length(size) <= 18 && path != "" && path !~ /^\// && index(path, "\\") == 0
        n = split(path, parts, "/")
        for (i = 1; ok && i <= n; i++)
            ok = parts[i] != "" && parts[i] != "." && parts[i] != ".."
        if (!ok) { problem("SHA256SUMS: line " NR " is malformed"); next }
        if (path in listed) { problem("SHA256SUMS: line " NR " lists " path " twice"); next }
        listed[path] = 1
        files++
        print "E " size " " tolower(hash) " " path
    }
    BEGIN { header = 1 }
    END { if (!files) problem("SHA256SUMS: lists no file") }
    ' "$1"
}

# The signed manifest (scripts/sign-repo.sh): installers refuse a manifest
# without release and expiry, an expired one and, with keys, one that is not
# signed by one of their keys or does not match the files.
manifest=$root/SHA256SUMS
signature=$root/SHA256SUMS.minisig
if [ -f "$manifest" ]; then
    header=$(tr -d '\r' <"$manifest" | awk '!/^[a-z][a-z0-9_-]*=/ { exit } { print }')
    release=$(printf '%s\n' "$header" | sed -n 's/^release=//p' | head -n 1)
    expires=$(printf '%s\n' "$header" | sed -n 's/^expires=//p' | head -n 1)
    echo "manifest SHA256SUMS: release ${release:-none}, expires ${expires:-never}"
    release_ok=0
    if [ -z "$release" ]; then
        problem "    NO RELEASE  SHA256SUMS has no release=N line at its top: installers refuse it (sign it with scripts/sign-repo.sh)"
    elif ! printf '%s' "$release" | grep -Eq '^[1-9][0-9]{0,17}$'; then
        problem "    BAD RELEASE  SHA256SUMS: \"$release\" is not a whole number from 1 on"
    else
        release_ok=1
    fi
    if [ -z "$expires" ]; then
        problem "    NO EXPIRY  SHA256SUMS has no expires=... line at its top: installers refuse it (sign it with scripts/sign-repo.sh)"
    elif ! valid_expiry "$expires"; then
        problem "    BAD EXPIRY  SHA256SUMS: \"$expires\" is not a UTC time such as 2025-12-31T23:59:59Z"
    elif awk -v a="$expires" -v b="$(date -u +%Y-%m-%dT%H:%M:%SZ)" 'BEGIN { exit !(a "" <= b "") }'; then
        problem "    EXPIRED  SHA256SUMS expired on $expires: installers refuse it; sign the tree again"
    elif awk -v a="$expires" -v b="$(utc_after $((14 * 86400)))" 'BEGIN { exit !(a "" <= b "") }'; then
        warn "    WARNING  SHA256SUMS expires on $expires, within 14 days: installers refuse it from then on; sign the tree again before"
    fi

    if [ -n "$previous_release" ] && [ "$release_ok" -eq 1 ]; then
        if [ "$release" -lt "$previous_release" ]; then
            problem "    OLD RELEASE  SHA256SUMS: release $release is older than release $previous_release, served before: installers that accepted it refuse this one (sign again: scripts/sign-repo.sh --release $((previous_release + 1)))"
        elif [ "$release" -gt "$previous_release" ]; then
            say "    release $release follows release $previous_release, served before"
        elif [ -n "$previous_list" ] && cmp -s "$manifest" "$previous_list"; then
            say "    release $release: the list served now, unchanged"
        else
            problem "    SAME RELEASE  SHA256SUMS: release $release was served before with another list: installers cannot tell the two apart (sign again: scripts/sign-repo.sh numbers it $((previous_release + 1)))"
        fi
    fi

    if [ -n "$keys" ]; then
        # The signature: one of the keys, either of minisign's forms, and the
        # trusted comment's own signature (minisign -V checks both).
        if [ ! -f "$signature" ]; then
            problem "    NO SIGNATURE  SHA256SUMS.minisig is missing: installers refuse the tree (scripts/sign-repo.sh)"
        elif [ "$(tr -d '\r' <"$signature" | awk '{ line[NR] = $0 } END { n = NR; while (n > 0 && line[n] == "") n--; print n }')" -ne 4 ]; then
            problem "    BAD SIGNATURE  SHA256SUMS.minisig: not the four lines minisign writes: installers refuse it"
        else
            verified=0
            why=""
            for key in $keys; do
                if comment=$(minisign -V -Q -P "$key" -m "$manifest" -x "$signature" 2>"$work/minisign"); then
                    verified=1
                    say "    signature: good, by key $key; trusted comment: $comment"
                    break
                fi
                why="$why $(tr '\n' ' ' <"$work/minisign")"
            done
            [ "$verified" -eq 1 ] ||
                problem "    BAD SIGNATURE  SHA256SUMS.minisig: not a valid signature of SHA256SUMS by the key(s) given:$why"
        fi

        # Every listed file as it is in the tree, and every file of the tree
        # listed: installers fetch nothing else.
        parse_manifest "$manifest" >"$work/parsed"
        sed -n 's/^P /    BAD LIST  /p' "$work/parsed" >"$work/faults"
        while IFS= read -r fault; do
            problem "$fault: installers refuse the whole list"
        done <"$work/faults"
        sed -n 's/^E //p' "$work/parsed" >"$work/entries"
        : >"$work/readable"
        while read -r _ _ path; do
            if [ ! -e "$root/$path" ]; then
                problem "    NOT IN TREE  $path: SHA256SUMS lists it, the tree does not hold it"
            elif [ ! -f "$root/$path" ]; then
                problem "    NOT A FILE  $path: SHA256SUMS lists it as a file"
            else
                printf '%s\n' "$path" >>"$work/readable"
            fi
        done <"$work/entries"
        # One sha256sum for all files; the paths whose SHA-256 differs.
        : >"$work/sums"
        if [ -s "$work/readable" ]; then
            tr '\n' '\0' <"$work/readable" | (cd "$root" && xargs -0 sha256sum --) >"$work/sums"
        fi
        awk 'NR == FNR { actual[substr($0, 67)] = substr($0, 1, 64); next }
            { path = $0; sub(/^[^ ]* [^ ]* /, "", path) }
            (path in actual) && actual[path] != $2 { print $1 " " path }' "$work/sums" "$work/entries" >"$work/changed"
        while read -r size path; do
            actual=$(wc -c <"$root/$path" | tr -d ' ')
            if [ "$actual" != "$size" ]; then
                problem "    CHANGED  $path: $actual bytes, SHA256SUMS says $size: changed after signing (sign the tree again)"
            else
                problem "    CHANGED  $path: its SHA-256 is not the one in SHA256SUMS: changed after signing (sign the tree again)"
            fi
        done <"$work/changed"
        cut -d' ' -f3- "$work/entries" | sort >"$work/listed"
        (cd "$root" && find . ! -type d ! -path ./SHA256SUMS ! -path ./SHA256SUMS.minisig) | sed 's|^\./||' | sort >"$work/present"
        comm -23 "$work/present" "$work/listed" >"$work/unlisted"
        while IFS= read -r path; do
            if [ -L "$root/$path" ]; then
                problem "    UNLISTED  $path: a symbolic link, which scripts/sign-repo.sh does not list: installers never fetch it"
            else
                problem "    UNLISTED  $path: not in SHA256SUMS: installers never fetch it (added after signing? sign the tree again)"
            fi
        done <"$work/unlisted"
        say "    $(wc -l <"$work/entries" | tr -d ' ') files listed, $(wc -l <"$work/present" | tr -d ' ') in the tree"
    else
        say "    signature and listed files not checked: give the public key (--key FILE or --build DIR)"
    fi
elif [ -n "$keys" ]; then
    echo "manifest: none"
    problem "    NOT SIGNED  SHA256SUMS is missing: an installer built with the key refuses the tree (scripts/sign-repo.sh)"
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
    if [ -s "$cfg" ] && [ "$(marker_hex "$cfg")" != "$(phrase_hex "$stem")" ]; then
        problem "    BAD MARKER  $oem/$stem.cfg: its first line is not the brand's marker phrase, \"$(marker_phrase "$stem")\", in hexadecimal (docs/download-server.md)"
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
if [ "$warnings" -gt 0 ]; then
    echo "all $checked checked files are in place; $warnings warning(s)"
else
    echo "all $checked checked files are in place"
fi
