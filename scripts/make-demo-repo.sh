#!/bin/sh
# Writes a complete demo download server tree below OUTPUT/Setup_install/:
# Versions.ini, the brand folders OEM/<stem>/ of three brands and the packages
# of Win/, Mac/ and Lin/. What every file holds, and which installation step
# relies on it, is written down in scripts/demo-repo/CONTENTS.md.
#
#   scripts/make-demo-repo.sh OUTPUT SETUP_BINARY [WINDOWS_SETUP]
#
# SETUP_BINARY is the built installer; it goes into the three Setup.zip.
# WINDOWS_SETUP, when given and present, is the Windows build
# (scripts/build-windows.sh) and goes into Win/Setup.zip instead.
# Needs zip, cc and ImageMagick's convert. An existing OUTPUT/Setup_install
# is replaced.
#
# The tree is signed (scripts/sign-repo.sh) with the secret key
# $REPOSITORY_SECRET_KEY, by default the demo key that the build made beside
# SETUP_BINARY (demo-keys/repository.key). Without that key the tree is left
# unsigned, which only an installer built without repository keys accepts.
set -eu

if [ $# -ne 2 ] && [ $# -ne 3 ]; then
    echo "usage: $0 OUTPUT SETUP_BINARY [WINDOWS_SETUP]" >&2
    exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
standin="$here/demo-repo/standin"
if [ ! -f "$2" ] || [ ! -x "$2" ]; then
    echo "$0: not an executable file: $2" >&2
    exit 1
fi
setup_bin=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
win_setup_bin=$setup_bin
if [ $# -eq 3 ] && [ -f "$3" ]; then
    win_setup_bin=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
fi

missing=""
for tool in zip cc convert od awk; do
    command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
if [ -n "$missing" ]; then
    echo "$0: missing tools:$missing (scripts/install-deps.sh installs them)" >&2
    exit 1
fi

# Fixed times, modes and entry order keep the archives the same from run to run.
TZ=UTC
LC_ALL=C
export TZ LC_ALL
umask 022

mkdir -p "$1"
out=$(cd "$1" && pwd)/Setup_install
work=$(mktemp -d "${TMPDIR:-/tmp}/demo-repo.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' HUP INT TERM
rm -rf "$out"
mkdir -p "$out/OEM" "$out/Win" "$out/Mac" "$out/Lin"

# --- helpers ----------------------------------------------------------------

# newstage NAME: an empty staging folder, left in $S.
newstage() {
    S="$work/stage/$1"
    rm -rf "$S"
    mkdir -p "$S"
}

# pack ARCHIVE DIR: zips everything below DIR, with directory entries, names
# relative to DIR, sorted.
pack() {
    find "$2" -exec touch -t 202401010000 {} +
    rm -f "$1"
    (cd "$2" && find . ! -name . | sed 's|^\./||' | sort | zip -q -X -@ "$1")
}

# text FILE LINE...: a text file with one line per argument.
text() {
    mkdir -p "$(dirname "$1")"
    f=$1
    shift
    printf '%s\n' "$@" >"$f"
}

# winexe FILE: a stand-in for a Windows program or library.
winexe() {
    mkdir -p "$(dirname "$1")"
    printf 'MZ\000\000Demo stand-in for %s; the Windows build of the suite has the real file here.\n' \
        "$(basename "$1")" >"$1"
}

# macexe FILE: a stand-in for a macOS program (a shell script that says its name).
macexe() {
    mkdir -p "$(dirname "$1")"
    printf '#!/bin/sh\necho "%s (demo stand-in)"\n' "$(basename "$1")" >"$1"
    chmod 755 "$1"
}

# dylib FILE: a stand-in for a macOS library.
dylib() {
    mkdir -p "$(dirname "$1")"
    printf 'Demo stand-in for %s\n' "$(basename "$1")" >"$1"
}

# pdf FILE TITLE: a one-page PDF showing TITLE (ASCII).
pdf() {
    f=$1
    body="BT /F1 24 Tf 72 760 Td ($2) Tj ET"
    printf '%%PDF-1.4\n' >"$f"
    o1=$(($(wc -c <"$f")))
    printf '1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n' >>"$f"
    o2=$(($(wc -c <"$f")))
    printf '2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n' >>"$f"
    o3=$(($(wc -c <"$f")))
    printf '3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>\nendobj\n' >>"$f"
    o4=$(($(wc -c <"$f")))
    printf '4 0 obj\n<< /Length %d >>\nstream\n%s\nendstream\nendobj\n' "${#body}" "$body" >>"$f"
    o5=$(($(wc -c <"$f")))
    printf '5 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>\nendobj\n' >>"$f"
    ox=$(($(wc -c <"$f")))
    {
        printf 'xref\n0 6\n0000000000 65535 f \n'
        printf '%010d 00000 n \n' "$o1" "$o2" "$o3" "$o4" "$o5"
        printf 'trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' "$ox"
    } >>"$f"
}

# be32 N: N as four bytes, most significant first.
be32() {
    printf '%b' "$(printf '\\0%03o\\0%03o\\0%03o\\0%03o' \
        $(($1 >> 24 & 255)) $(($1 >> 16 & 255)) $(($1 >> 8 & 255)) $(($1 & 255)))"
}

# ImageMagick's default font may be missing; use DejaVu when it is there.
font=
for f in /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf; do
    if [ -f "$f" ]; then
        font=$f
        break
    fi
done

# iconpng FILE BACKGROUND FOREGROUND LABEL: a 128x128 rounded tile with a label.
# Colours are "r,g,b". Without a usable font the tile is drawn without label.
iconpng() {
    set -- "$1" "rgb($2)" "rgb($3)" "$4"
    convert -size 128x128 xc:none -fill "$2" -draw 'roundrectangle 4,4,123,123,24,24' \
        -fill "$3" ${font:+-font} ${font:+"$font"} -gravity center -pointsize 46 -annotate +0+0 "$4" \
        -strip png32:"$1" 2>/dev/null ||
        convert -size 128x128 xc:none -fill "$2" -draw 'roundrectangle 4,4,123,123,24,24' \
            -strip png32:"$1"
}

# icns FILE PNG: an Apple icon file holding PNG (128x128) as its one image.
icns() {
    n=$(($(wc -c <"$2")))
    {
        printf 'icns'
        be32 $((n + 16))
        printf 'ic07'
        be32 $((n + 8))
        cat "$2"
    } >"$1"
}

# ico FILE PNG: a Windows icon file with 64, 32 and 16 pixel images.
ico() {
    convert "$2" -define icon:auto-resize=64,32,16 "$1"
}

# bundle DIR NAME EXE: a macOS application bundle DIR/NAME.app whose program
# is Contents/MacOS/EXE, with an empty Contents/Resources.
bundle() {
    B="$1/$2.app"
    mkdir -p "$B/Contents/MacOS" "$B/Contents/Resources"
    macexe "$B/Contents/MacOS/$3"
}

# plist FILE NAME EXE ICON: the Info.plist of a bundle the installer does not
# complete itself.
plist() {
    id=$(printf '%s' "$2" | tr '[:upper:]' '[:lower:]' | tr -d ' ')
    cat >"$1" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
    <key>CFBundleName</key>
    <string>$2</string>
    <key>CFBundlePackageType</key>
    <string>APPL</string>
    <key>CFBundleExecutable</key>
    <string>$3</string>
    <key>CFBundleIdentifier</key>
    <string>org.zkdemo.$id</string>
    <key>CFBundleIconFile</key>
    <string>$4</string>
</dict>
</plist>
EOF
}

# --- stand-in programs and libraries ------------------------------------------

bin="$work/bin"
mkdir -p "$bin"
cc -O2 -s -shared -fPIC -Wl,-soname,libzkqtcore.so.5 -o "$bin/libzkqtcore.so.5" "$standin/zkqtcore.c"
for prog in Player Pro Pro2 KORVEX SkyDome 3D; do
    cc -O2 -s -DZK_APP_NAME="\"$prog\"" -o "$bin/$prog" "$standin/app.c" -L"$bin" -l:libzkqtcore.so.5
done
cc -O2 -s -shared -fPIC -Wl,-soname,libftd2xx.so -o "$bin/libftd2xx.so.1.3.6" "$standin/ftd2xx.c"
cc -O2 -s -shared -fPIC -Wl,-soname,libusb-0.1.so.4 -o "$bin/libusb-0.1.so.4.4.4" "$standin/usb.c"

# Brand-neutral icons for bundles the installer does not brand.
neutral="$work/neutral"
mkdir -p "$neutral"
for label in Pro 3D DeviceTool Setup; do
    case $label in
    DeviceTool) tag=DT ;;
    Setup) tag=S ;;
    *) tag=$label ;;
    esac
    iconpng "$neutral/$label.png" 110,110,110 255,255,255 "$tag"
    icns "$neutral/$label.icns" "$neutral/$label.png"
done

# --- common packages ------------------------------------------------------------

newstage Common
text "$S/Readme.txt" "Demo installation of the DMX lighting-control suite."
text "$S/Default.eff" "[Effects]" "Chase=1" "Fade=2" "Strobe=3"
text "$S/System/Colours.txt" "White=255,255,255" "Red=255,0,0" "Green=0,255,0" "Blue=0,0,255"
text "$S/System/Gobos.txt" "Open" "Dots" "Star"
pack "$out/Common.zip" "$S"

newstage Firmwares
for fw in DMX-USB-1:3.2 DMX-USB-2:1.8 DMX-ETH-1:2.0; do
    printf 'DEMO FIRMWARE %s version %s\n' "${fw%%:*}" "${fw#*:}" >"$S/${fw%%:*}.aeb"
done
pack "$out/Firmwares.zip" "$S"
text "$out/Firmwares.ini" "[Firmwares]" "DMX-USB-1=DMX-USB-1.aeb,3.2" "DMX-USB-2=DMX-USB-2.aeb,1.8" \
    "DMX-ETH-1=DMX-ETH-1.aeb,2.0"

newstage Manuals
mkdir -p "$S/Manuals"
for manual in Player Pro Pro2 Korvex SkyDome 3D DeviceTool; do
    pdf "$S/Manuals/$manual.pdf" "$manual - user manual"
done
pack "$out/Manuals.zip" "$S"

newstage Profiles
text "$S/Profiles/Generic/Dimmer.zkp" "Name=Dimmer" "Channels=1" "1=Intensity"
text "$S/Profiles/Generic/RGB.zkp" "Name=RGB" "Channels=3" "1=Red" "2=Green" "3=Blue"
text "$S/Profiles/Generic/Moving Head.zkp" "Name=Moving Head" "Channels=4" "1=Pan" "2=Tilt" "3=Intensity" "4=Colour"
pack "$out/Profiles.zip" "$S"

text "$out/Versions.ini" "[Versions]" "Player=2.4.1" "Pro=3.10.0" "Pro2 = 1.7.2" "Korvex=1.2.0" \
    "Skydome=2.0.5" "3D=1.1.3"

# --- Win/ -----------------------------------------------------------------------

newstage WinQt
for lib in Qt5Core Qt5Gui Qt5Network Qt5Widgets; do
    winexe "$S/$lib.dll"
done
winexe "$S/Qt/plugins/platforms/qwindows.dll"
winexe "$S/Qt/plugins/imageformats/qico.dll"
pack "$out/Win/Qt.zip" "$S"

newstage WinMisc
winexe "$S/zkmisc.dll"
winexe "$S/zkserial.dll"
pack "$out/Win/Misc.zip" "$S"

for app in Player:Player.exe Pro:Pro.exe Pro2:Pro2.exe KORVEX:KORVEX.exe "SkyDome:Sky-Dome 2.exe" \
    3D:3D.exe DeviceTool:DeviceTool.exe loopMIDISetup:loopMIDISetup.exe; do
    newstage "Win${app%%:*}"
    winexe "$S/${app#*:}"
    pack "$out/Win/${app%%:*}.zip" "$S"
done

newstage Win3DData
text "$S/3D_Data/Models/Stage.obj" "# demo stage" "v 0 0 0" "v 10 0 0" "v 10 0 8" "f 1 2 3"
text "$S/3D_Data/Models/Truss.obj" "# demo truss" "v 0 4 0" "v 10 4 0" "v 5 5 0" "f 1 2 3"
pack "$out/Win/3D_Data.zip" "$S"

newstage WinSetup
cp "$win_setup_bin" "$S/Setup.exe"
chmod 755 "$S/Setup.exe"
pack "$out/Win/Setup.zip" "$S"

newstage WinDrivers
winexe "$S/Drivers/usb dmx drivers.exe"
pack "$out/Win/Drivers.zip" "$S"

# --- Lin/ -----------------------------------------------------------------------

newstage LinQt
mkdir -p "$S/Qt/5.14.2/gcc_64/lib"
cp "$bin/libzkqtcore.so.5" "$S/Qt/5.14.2/gcc_64/lib/"
pack "$out/Lin/Qt.zip" "$S"

for prog in Player Pro Pro2 KORVEX SkyDome 3D; do
    newstage "Lin$prog"
    cp "$bin/$prog" "$S/$prog"
    pack "$out/Lin/$prog.zip" "$S"
done
cp "$out/Win/3D_Data.zip" "$out/Lin/3D_Data.zip"

newstage LinSetup
cp "$setup_bin" "$S/Setup"
chmod 755 "$S/Setup"
pack "$out/Lin/Setup.zip" "$S"

newstage LinDrivers
cp "$bin/libftd2xx.so.1.3.6" "$bin/libusb-0.1.so.4.4.4" "$S/"
pack "$out/Lin/Drivers.zip" "$S"

# --- Mac/ -----------------------------------------------------------------------

newstage MacFfmpeg
C="$S/ffmpeg/Cellar"
dylib "$C/faac/libfaac.0.0.0.dylib"
for lib in libavcodec.55.39.101 libavdevice.55.5.100 libavfilter.3.90.100 libavformat.55.19.104 \
    libavresample.1.1.0 libavutil.52.48.101 libpostproc.52.3.100 libswresample.0.17.104 \
    libswscale.2.5.101; do
    dylib "$C/ffmpeg/$lib.dylib"
done
dylib "$C/lame/libmp3lame.0.dylib"
dylib "$C/openssl/libcrypto.1.0.0.dylib"
dylib "$C/openssl/libssl.1.0.0.dylib"
dylib "$C/openssl/engines/libgost.dylib"
dylib "$C/openssl/engines/libpadlock.dylib"
dylib "$C/x264/libx264.125.dylib"
dylib "$C/xvid/libxvidcore.4.dylib"
pack "$out/Mac/ffmpeg.zip" "$S"

newstage MacFmod
dylib "$S/fmod/libfmod.dylib"
pack "$out/Mac/fmod.zip" "$S"

newstage MacTools
macexe "$S/Tools/zkfwupdate"
pack "$out/Mac/Tools.zip" "$S"

newstage MacMisc
dylib "$S/libzkmisc.dylib"
pack "$out/Mac/Misc.zip" "$S"

# The five branded applications: Info.plist and icon come from the installer.
for app in Player Pro KORVEX SkyDome; do
    newstage "Mac$app"
    bundle "$S" "$app" "$app"
    pack "$out/Mac/$app.zip" "$S"
done
# Pro2's documents show the Pro icon, which its bundle brings itself.
newstage MacPro2
bundle "$S" Pro2 Pro2
cp "$neutral/Pro.icns" "$S/Pro2.app/Contents/Resources/Pro.icns"
pack "$out/Mac/Pro2.zip" "$S"

for app in 3D DeviceTool; do
    newstage "Mac$app"
    bundle "$S" "$app" "$app"
    plist "$B/Contents/Info.plist" "$app" "$app" "$app.icns"
    cp "$neutral/$app.icns" "$B/Contents/Resources/$app.icns"
    pack "$out/Mac/$app.zip" "$S"
done

newstage MacSetup
mkdir -p "$S/Setup.app/Contents/MacOS" "$S/Setup.app/Contents/Resources"
cp "$setup_bin" "$S/Setup.app/Contents/MacOS/Setup"
chmod 755 "$S/Setup.app/Contents/MacOS/Setup"
plist "$S/Setup.app/Contents/Info.plist" "Setup" "Setup" "Setup.icns"
cp "$neutral/Setup.icns" "$S/Setup.app/Contents/Resources/Setup.icns"
pack "$out/Mac/Setup.zip" "$S"

newstage MacDrivers
dylib "$S/libftd2xx.1.2.2.dylib"
dylib "$S/libusb-0.1.4.dylib"
dylib "$S/libusb-1.0.0.dylib"
pack "$out/Mac/Drivers.zip" "$S"

# --- brand folders -------------------------------------------------------------

# brand STEM: sets the brand's title, marker phrase, logo file, colours and
# line ending, and writes its INI to $work/STEM.ini.
brand() {
    eol=lf
    hexcase=lower
    case $1 in
    oem)
        title="OEM"
        phrase="This copy of the installer belongs to no particular brand."
        logo="logo.png"
        base=75,75,75 textc=255,255,255 button=192,81,0 bar=0,255,0
        cat >"$work/$1.ini" <<EOF
; Brand without own names: every application, all of them in the default set
Logo=$logo
Player=Player
Pro=Pro
Pro2=Pro 2
Korvex=Korvex
Skydome=SkyDome
3D=3D Visualizer
Manuals=1
Profiles=1
Drivers=1
Midi=0
CopyRight=1
BaseColor=$base
TextColor=$textc
ButtonColor=$button
BarColor=$bar
EOF
        ;;
    veltraxon)
        title="Veltraxon"
        phrase="Veltraxon builds the lighting desks that this installer sets up."
        logo="veltraxon_logo.png"
        base=20,32,64 textc=230,236,255 button=0,122,204 bar=255,196,0
        eol=crlf
        hexcase=upper
        cat >"$work/$1.ini" <<EOF
Logo=$logo
Player=Veltraxon Player
Pro=Veltraxon Pro
Pro2=Veltraxon Pro 2
Korvex=Veltraxon Korvex
Skydome=Veltraxon Sky Dome
3D=Veltraxon 3D
D:Player
D:Pro2
D:Skydome
Manuals=1
Profiles=1
Drivers=1
Midi=1
CopyRight=1
BaseColor=$base
TextColor=$textc
ButtonColor=$button
BarColor=$bar
EOF
        ;;
    lumenor)
        title="Lumenor"
        phrase="Lumenor fixtures shine on every stage from Lyon to Montréal."
        logo="lumenor_logo.png"
        base=250,246,238 textc=40,30,20 button=200,40,90 bar=200,40,90
        cat >"$work/$1.ini" <<EOF
; Lumenor offers neither Korvex nor 3D, and no manuals
Logo=$logo
Skydome=Lumenor Dôme Céleste
Player=Lumenor Lecteur
Pro=Lumenor Pro
Pro2=Lumenor Pro 2
D:Player
D:Skydome
Manuals=0
Profiles=1
Drivers=1
Midi=0
CopyRight=0
BaseColor=$base
TextColor=$textc
ButtonColor=$button
BarColor=$bar
EOF
        ;;
    *)
        echo "$0: no demo settings for brand $1" >&2
        exit 1
        ;;
    esac
}

for stem in oem veltraxon lumenor; do
    brand "$stem"
    dir="$out/OEM/$stem"
    mkdir -p "$dir"

    if [ "$eol" = crlf ]; then
        awk '{ printf "%s\r\n", $0 }' "$work/$stem.ini" >"$dir/$stem.ini"
    else
        cp "$work/$stem.ini" "$dir/$stem.ini"
    fi

    # Marker file: the phrase's UTF-8 bytes as hexadecimal digits, one line.
    hex=$(printf '%s' "$phrase" | od -An -tx1 -v | tr -d ' \n')
    if [ "$hexcase" = upper ]; then
        hex=$(printf '%s' "$hex" | tr 'a-f' 'A-F')
    fi
    printf '%s\n' "$hex" >"$dir/$stem.cfg"

    convert -size 200x120 "xc:rgb($base)" -fill "rgb($button)" -draw 'rectangle 0,100,199,119' \
        -fill "rgb($textc)" ${font:+-font} ${font:+"$font"} -gravity center -pointsize 30 -annotate +0-10 "$title" \
        -strip png24:"$dir/$logo" 2>/dev/null ||
        convert -size 200x120 "xc:rgb($base)" -fill "rgb($button)" -draw 'rectangle 0,100,199,119' \
            -strip png24:"$dir/$logo"

    # Icons of the applications the brand offers (INI key -> icon name).
    for pair in Player:Player:P Pro:Pro:Pro Pro2:Pro2:P2 Korvex:Korvex:K Skydome:SkyDome:S; do
        key=${pair%%:*}
        rest=${pair#*:}
        name=${rest%%:*}
        tag=${rest#*:}
        grep -q "^$key=" "$work/$stem.ini" || continue
        iconpng "$work/$stem-$name.png" "$button" "$textc" "$tag"
        ico "$dir/$name.ico" "$work/$stem-$name.png"
        icns "$dir/$name.icns" "$work/$stem-$name.png"
    done
done

find "$out" -exec touch -t 202401010000 {} +
key=${REPOSITORY_SECRET_KEY:-$(dirname "$setup_bin")/demo-keys/repository.key}
if [ -f "$key" ]; then
    # Always release 1: a computer that installed the demo once accepts it
    # again when the tree is written anew.
    "$here/sign-repo.sh" --comment "demo repository" --release 1 "$out" "$key" >/dev/null
    touch -t 202401010000 "$out/SHA256SUMS" "$out/SHA256SUMS.minisig"
else
    echo "$0: no secret key at $key: the tree is not signed" >&2
fi
echo "Demo download server tree written to $out"
