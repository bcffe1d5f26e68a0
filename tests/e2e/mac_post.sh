#!/bin/sh
# Run as root inside the sandbox after tst_e2e_mac: what the macOS engine's
# post-install and driver scripts left on disk, and what they told the
# stand-in osascript (its log is the first argument).
set -u

# shellcheck source-path=SCRIPTDIR source=code-rules.sh
. "$(dirname "$0")/code-rules.sh"

dir=/usr/local/Veltraxon
log=$1
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
file() { [ -f "$1" ] || fail "missing file: $1"; }
absent() {
    if [ -e "$1" ] || [ -L "$1" ]; then fail "should be gone: $1"; fi
}
# link LINK TARGET: a symbolic link to TARGET, which is a regular file
link() {
    if [ ! -L "$1" ]; then
        fail "not a link: $1"
    elif [ "$(readlink "$1")" != "$2" ] || [ ! -f "$1" ]; then
        fail "$1 -> $(readlink "$1"), expected $2 (a file)"
    fi
}

# The branded bundles under their display names, completed with the
# generated Info.plist, the brand's file and the icon.
# shellcheck disable=SC2016 # a dollar sign in a display name
for entry in "Veltraxon Player:Player:Player" "Pro:Pro:Pro" "Pro 2:Pro2:Pro2" \
    'Korvex "Max" $HOME:KORVEX:Korvex' "Veltraxon Sky Dome:SkyDome:SkyDome"; do
    name=${entry%%:*}
    rest=${entry#*:}
    executable=${rest%%:*}
    icon=${rest#*:}
    bundle="$dir/$name.app/Contents"
    file "$bundle/Info.plist"
    file "$bundle/MacOS/$executable"
    file "$bundle/MacOS/veltraxon.cfg"
    file "$bundle/Resources/$icon.icns"
    if [ -f "$bundle/Info.plist" ]; then
        grep -qF "<string>$(printf '%s' "$name" | sed 's/&/\&amp;/g; s/</\&lt;/g; s/>/\&gt;/g')</string>" "$bundle/Info.plist" ||
            fail "$bundle/Info.plist does not name \"$name\""
        xmllint --noout --nonet "$bundle/Info.plist" || fail "$bundle/Info.plist does not parse"
    fi
done
file "$dir/3D.app/Contents/MacOS/veltraxon.cfg"
file "$dir/3D.app/Contents/Info.plist"
file "$dir/DeviceTool.app/Contents/MacOS/DeviceTool"
file "$dir/setup_win_veltraxon.app/Contents/MacOS/Setup"
file "$dir/Firmwares.ini"
file "$dir/Tools/zkfwupdate"
file "$dir/libzkmisc.dylib"
for bundle in Player Pro2 KORVEX SkyDome Setup; do
    absent "$dir/$bundle.app"
done
[ "$(stat -c %U:%a "$dir/Pro 2.app")" = root:755 ] || fail "$dir/Pro 2.app is not root's with mode 755"
[ "$(stat -c %U:%a "$dir")" = root:755 ] || fail "$dir, which holds the programs, is not root's with mode 755"
absent /tmp/ZkSetupTemp

# The libraries and their links (post-install and driver scripts).
cellar=/usr/local/Cellar
link /usr/local/lib/libfaac.dylib $cellar/faac/1.28/lib/libfaac.0.0.0.dylib
link $cellar/faac/1.28/lib/libfaac.0.dylib $cellar/faac/1.28/lib/libfaac.0.0.0.dylib
for lib in libavcodec.55.39.101 libavutil.52.48.101 libswscale.2.5.101; do
    link "/usr/local/lib/${lib%%.*}.dylib" "$cellar/ffmpeg/2.1.3/lib/$lib.dylib"
done
link /usr/local/lib/libmp3lame.dylib $cellar/lame/3.99.5/lib/libmp3lame.0.dylib
link /usr/local/lib/libssl.dylib $cellar/openssl/1.0.1f/lib/libssl.1.0.0.dylib
file $cellar/openssl/1.0.1f/lib/engines/libgost.dylib
link /usr/local/lib/libx264.dylib $cellar/x264/r2197.4/lib/libx264.125.dylib
link /usr/local/lib/libxvidcore.4.dylib $cellar/xvid/1.3.2/lib/libxvidcore.4.dylib
file /usr/local/lib/libfmod.dylib
link /usr/local/lib/libftd2xx.dylib /usr/local/lib/libftd2xx.1.2.2.dylib
link /usr/local/lib/libusb.dylib /usr/local/lib/libusb-0.1.4.dylib
link /usr/local/lib/libusb-1.0.dylib /usr/local/lib/libusb-1.0.0.dylib
[ "$(find /usr/local/lib -maxdepth 1 -type l | wc -l)" -eq 42 ] ||
    fail "expected 42 links in /usr/local/lib, found: $(find /usr/local/lib -maxdepth 1 -type l | sort | tr '\n' ' ')"

# One alias per branded application, in table order, run as root (sudo).
# shellcheck disable=SC2016 # as the AppleScript literal holds it
expected=$(for name in "Veltraxon Player" "Pro" "Pro 2" 'Korvex \"Max\" $HOME' "Veltraxon Sky Dome"; do
    printf 'osascript run by uid 0 with no arguments:\n'
    printf 'tell application "Finder"\n'
    printf 'make new alias to file (posix file "%s/%s.app") at desktop\n' "$dir" "$name"
    printf 'end tell\n'
done)
if [ ! -f "$log" ]; then
    fail "osascript never ran ($log missing)"
elif [ "$(cat "$log")" != "$expected" ]; then
    fail "the osascript log differs from what was expected:"
    printf '%s\n' "$expected" | diff - "$log" >&2
fi

# The same rule as on Linux: no code that anyone but root can change or
# replace. Code: programs, libraries, the brand file and Info.plist beside
# them, and every folder on the way to them (others may write to a folder
# above only when it is sticky, never to the one that holds the code).
code=$(find "$dir" /usr/local/Cellar /usr/local/lib -type f \( -perm /111 -o -name '*.dylib' -o -name '*.cfg' \
    -o -name Info.plist -o -path '*/Contents/MacOS/*' \) 2>/dev/null)
[ -n "$code" ] || fail "no installed code found"
printf '%s\n' "$code" | while IFS= read -r f; do
    code_problems "$f"
done | sed 's/^/FAIL: code /' | sort -u >/tmp/mac-code-check
if [ -s /tmp/mac-code-check ]; then
    cat /tmp/mac-code-check >&2
    failures=$((failures + $(wc -l </tmp/mac-code-check)))
fi

[ "$failures" -eq 0 ] || exit 1
echo "macOS installation checked: bundles, libraries, links and aliases are in place"
