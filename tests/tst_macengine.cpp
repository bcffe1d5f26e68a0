/*
 * Checks the macOS setup engine by having it write its shell scripts and Info.plist files and, in
 * the later cases, by running whole installations and uninstallations against a local HTTP server
 * and a recording sudo. A demo download tree is built once, held in memory and served afresh to
 * each case. The engine reads its choices from global variables, so a case first sets those, then
 * calls one writer or run(), and finally compares the result with literal text, with outside
 * checkers such as xmllint, or with the recorded scripts and calls. Brand and temporary directory
 * must be in place before the engine is used, which init() and makeEngine() see to.
 */
#include "TestSupport.h"
#include "UnixEngineFixture.h"

#include "branding/OemBrand.h"
#include "config/InstallData.h"
#include "engine/unix/MacSetupManager.h"
#include "translation/Translation.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

// ScriptsDir leads to make-demo-repo.sh, and SetupBinary is handed to that script as its second
// argument. The same SETUP_BINARY path is what rootProgram() expects to find in the generated
// scripts.
const QString ScriptsDir = QStringLiteral(DEMO_SCRIPTS_DIR);
const QString SetupBinary = QStringLiteral(SETUP_BINARY);

// The post-install script of a run with only Player chosen, brand oem, in
// /Applications/Oem with the temporary directory /tmp/ZkSetupTemp.
const char PostInstallPlayer[] = R"EXP(#!/bin/sh
set -e

# Dependencies
cd /usr
sudo mkdir -p -m 755 local
cd local
sudo mkdir -p -m 755 lib
sudo mkdir -p -m 755 Cellar

# faac
cd /usr/local/Cellar
sudo mkdir -p -m 755 faac
cd faac
sudo mkdir -p -m 755 1.28
cd 1.28
sudo mkdir -p -m 755 lib

sudo install -m 755 "/tmp/ZkSetupTemp"/ffmpeg/Cellar/faac/*.dylib /usr/local/Cellar/faac/1.28/lib

sudo ln -sf /usr/local/Cellar/faac/1.28/lib/libfaac.0.0.0.dylib /usr/local/lib/libfaac.0.0.0.dylib
sudo ln -sf /usr/local/Cellar/faac/1.28/lib/libfaac.0.0.0.dylib /usr/local/Cellar/faac/1.28/lib/libfaac.0.dylib
sudo ln -sf /usr/local/Cellar/faac/1.28/lib/libfaac.0.0.0.dylib /usr/local/lib/libfaac.0.dylib
sudo ln -sf /usr/local/Cellar/faac/1.28/lib/libfaac.0.0.0.dylib /usr/local/Cellar/faac/1.28/lib/libfaac.dylib
sudo ln -sf /usr/local/Cellar/faac/1.28/lib/libfaac.0.0.0.dylib /usr/local/lib/libfaac.dylib

# ffmpeg
cd /usr/local/Cellar
sudo mkdir -p -m 755 ffmpeg
cd ffmpeg
sudo mkdir -p -m 755 2.1.3
cd 2.1.3
sudo mkdir -p -m 755 lib

sudo install -m 755 "/tmp/ZkSetupTemp"/ffmpeg/Cellar/ffmpeg/*.dylib /usr/local/Cellar/ffmpeg/2.1.3/lib

sudo ln -sf /usr/local/Cellar/ffmpeg/2.1.3/lib/libavcodec.55.39.101.dylib /usr/local/lib/libavcodec.55.39.101.dylib
sudo ln -sf /usr/local/Cellar/ffmpeg/2.1.3/lib/libavcodec.55.39.101.dylib /usr/local/Cellar/ffmpeg/2.1.3/lib/libavcodec.55.dylib
sudo ln -sf /usr/local/Cellar/ffmpeg/2.1.3/lib/libavcodec.55.39.101.dylib /usr/local/lib/libavcodec.55.dylib
sudo ln -sf /usr/local/Cellar/ffmpeg/2.1.3/lib/libavcodec.55.39.101.dylib /usr/local/Cellar/ffmpeg/2.1.3/lib/libavcodec.dylib
sudo ln -sf /usr/local/Cellar/ffmpeg/2.1.3/lib/libavcodec.55.39.101.dylib /usr/local/lib/libavcodec.dylib

sudo ln -sf /usr/local/Cellar/ffmpeg/2.1.3/lib/libavdevice.55.5.100.dylib /usr/local/lib/libavdevice.55.5.100.dylib
sudo ln -sf /usr/local/Cellar/ffmpeg/2.1.3/lib/libavdevice.55.5.100.dylib /usr/local/Cellar/ffmpeg/2.1.3/lib/libavdevice.55.dylib
sudo ln -sf /usr/local/Cellar/ffmpeg/2.1.3/lib/libavdevice.55.5.100.dylib /usr/local/lib/libavdevice.55.dylib
sudo ln -sf /usr/local/Cellar/ffmpeg/2.1.3/lib/libavdevice.55.5.100.dylib /usr/local/Cellar/ffmpeg/2.1.3/lib/libavdevice.dylib
sudo ln -sf /usr/local/Cellar/ffmpeg/2.1.3/lib/libavdevice.55.5.100.dylib /usr/local/lib/libavdevice.dylib

sudo ln -sf /usr/local/Cellar/ffmpeg/2.1.3/lib/libavfilter.3.90.100.dylib /usr/local/lib/libavfilter.3.90.100.dylib
sudo ln -sf /usr/local/Cellar/ffmpeg/2.1.3/lib/libavfilter.3.90.100.dylib /usr/local/Cellar/ffmpeg/2.1.3/lib/libavfilter.3.dylib
sudo ln -sf /usr/local/Cellar/ffmpeg/2.1.3/lib/libavfilter.3.90.100.dylib /usr/local/lib/libavfilter.3.dylib
sudo ln -sf /usr/local/Cellar/ffmpeg/2.1.3/lib/libavfilter.3.90.100.dylib /usr/local/Cellar/ffmpeg/2.1.3/lib/libavfilter.dylib
sudo ln -sf /usr/local/Cellar/ffmpeg/2.1.3/lib/libavfilter.3.90.100.dylib /usr/local/lib/libavfilter.dylib

sudo ln -sf /usr/local/Cellar/ffmpeg/2.1.3/lib/libavformat.55.19.104.dylib /usr/local/lib/libavformat.55.19.104.dylib
sudo ln -sf /usr/local/Cellar/ffmpeg/2.1.3/lib/libavformat.55.19.104.dylib /usr/local/Cellar/ffmpeg/2.1.3/lib/libavformat.55.dylib
sudo ln -sf /usr/local/Cellar/ffmpeg/2.1.3/lib/libavformat.55.19.104.dylib /usr/local/lib/libavformat.55.dylib
sudo ln -sf /usr/local/Cellar/ffmpeg/2.1.3/lib/libavformat.55.19.104.dylib /usr/local/Cellar/ffmpeg/2.1.3/lib/libavformat.dylib
sudo ln -sf /usr/local/Cellar/ffmpeg/2.1.3/lib/libavformat.55.19.104.dylib /usr/local/lib/libavformat.dylib

sudo ln -sf /usr/local/Cellar/ffmpeg/2.1.3/lib/libavresample.1.1.0.dylib /usr/local/lib/libavresample.1.1.0.dylib
sudo ln -sf /usr/local/Cellar/ffmpeg/2.1.3/lib/libavresample.1.1.0.dylib /usr/local/Cellar/ffmpeg/2.1.3/lib/libavresample.1.dylib
sudo ln -sf /usr/local/Cellar/ffmpeg/2.1.3/lib/libavresample.1.1.0.dylib /usr/local/lib/libavresample.1.dylib
sudo ln -sf /usr/local/Cellar/ffmpeg/2.1.3/lib/libavresample.1.1.0.dylib /usr/local/Cellar/ffmpeg/2.1.3/lib/libavresample.dylib
sudo ln -sf /usr/local/Cellar/ffmpeg/2.1.3/lib/libavresample.1.1.0.dylib /usr/local/lib/libavresample.dylib

sudo ln -sf /usr/local/Cellar/ffmpeg/2.1.3/lib/libavutil.52.48.101.dylib /usr/local/lib/libavutil.52.48.101.dylib
sudo ln -sf /usr/local/Cellar/ffmpeg/2.1.3/lib/libavutil.52.48.101.dylib /usr/local/Cellar/ffmpeg/2.1.3/lib/libavutil.52.dylib
sudo ln -sf /usr/local/Cellar/ffmpeg/2.1.3/lib/libavutil.52.48.101.dylib /usr/local/lib/libavutil.52.dylib
sudo ln -sf /usr/local/Cellar/ffmpeg/2.1.3/lib/libavutil.52.48.101.dylib /usr/local/Cellar/ffmpeg/2.1.3/lib/libavutil.dylib
sudo ln -sf /usr/local/Cellar/ffmpeg/2.1.3/lib/libavutil.52.48.101.dylib /usr/local/lib/libavutil.dylib

sudo ln -sf /usr/local/Cellar/ffmpeg/2.1.3/lib/libpostproc.52.3.100.dylib /usr/local/lib/libpostproc.52.3.100.dylib
sudo ln -sf /usr/local/Cellar/ffmpeg/2.1.3/lib/libpostproc.52.3.100.dylib /usr/local/Cellar/ffmpeg/2.1.3/lib/libpostproc.52.dylib
sudo ln -sf /usr/local/Cellar/ffmpeg/2.1.3/lib/libpostproc.52.3.100.dylib /usr/local/lib/libpostproc.52.dylib
sudo ln -sf /usr/local/Cellar/ffmpeg/2.1.3/lib/libpostproc.52.3.100.dylib /usr/local/Cellar/ffmpeg/2.1.3/lib/libpostproc.dylib
sudo ln -sf /usr/local/Cellar/ffmpeg/2.1.3/lib/libpostproc.52.3.100.dylib /usr/local/lib/libpostproc.dylib

sudo ln -sf /usr/local/Cellar/ffmpeg/2.1.3/lib/libswresample.0.17.104.dylib /usr/local/lib/libswresample.0.17.104.dylib
sudo ln -sf /usr/local/Cellar/ffmpeg/2.1.3/lib/libswresample.0.17.104.dylib /usr/local/Cellar/ffmpeg/2.1.3/lib/libswresample.0.dylib
sudo ln -sf /usr/local/Cellar/ffmpeg/2.1.3/lib/libswresample.0.17.104.dylib /usr/local/lib/libswresample.0.dylib
sudo ln -sf /usr/local/Cellar/ffmpeg/2.1.3/lib/libswresample.0.17.104.dylib /usr/local/Cellar/ffmpeg/2.1.3/lib/libswresample.dylib
sudo ln -sf /usr/local/Cellar/ffmpeg/2.1.3/lib/libswresample.0.17.104.dylib /usr/local/lib/libswresample.dylib

sudo ln -sf /usr/local/Cellar/ffmpeg/2.1.3/lib/libswscale.2.5.101.dylib /usr/local/lib/libswscale.2.5.101.dylib
sudo ln -sf /usr/local/Cellar/ffmpeg/2.1.3/lib/libswscale.2.5.101.dylib /usr/local/Cellar/ffmpeg/2.1.3/lib/libswscale.2.dylib
sudo ln -sf /usr/local/Cellar/ffmpeg/2.1.3/lib/libswscale.2.5.101.dylib /usr/local/lib/libswscale.2.dylib
sudo ln -sf /usr/local/Cellar/ffmpeg/2.1.3/lib/libswscale.2.5.101.dylib /usr/local/Cellar/ffmpeg/2.1.3/lib/libswscale.dylib
sudo ln -sf /usr/local/Cellar/ffmpeg/2.1.3/lib/libswscale.2.5.101.dylib /usr/local/lib/libswscale.dylib

# lame
cd /usr/local/Cellar
sudo mkdir -p -m 755 lame
cd lame
sudo mkdir -p -m 755 3.99.5
cd 3.99.5
sudo mkdir -p -m 755 lib

sudo install -m 755 "/tmp/ZkSetupTemp"/ffmpeg/Cellar/lame/*.dylib /usr/local/Cellar/lame/3.99.5/lib

sudo ln -sf /usr/local/Cellar/lame/3.99.5/lib/libmp3lame.0.dylib /usr/local/lib/libmp3lame.0.dylib
sudo ln -sf /usr/local/Cellar/lame/3.99.5/lib/libmp3lame.0.dylib /usr/local/Cellar/lame/3.99.5/lib/libmp3lame.dylib
sudo ln -sf /usr/local/Cellar/lame/3.99.5/lib/libmp3lame.0.dylib /usr/local/lib/libmp3lame.dylib

# openssl
cd /usr/local/Cellar
sudo mkdir -p -m 755 openssl
cd openssl
sudo mkdir -p -m 755 1.0.1f
cd 1.0.1f
sudo mkdir -p -m 755 lib
cd lib
sudo mkdir -p -m 755 engines

sudo install -m 755 "/tmp/ZkSetupTemp"/ffmpeg/Cellar/openssl/*.dylib /usr/local/Cellar/openssl/1.0.1f/lib
sudo install -m 755 "/tmp/ZkSetupTemp"/ffmpeg/Cellar/openssl/engines/*.dylib /usr/local/Cellar/openssl/1.0.1f/lib/engines

sudo ln -sf /usr/local/Cellar/openssl/1.0.1f/lib/libcrypto.1.0.0.dylib /usr/local/lib/libcrypto.1.0.0.dylib
sudo ln -sf /usr/local/Cellar/openssl/1.0.1f/lib/libcrypto.1.0.0.dylib /usr/local/Cellar/openssl/1.0.1f/lib/libcrypto.dylib
sudo ln -sf /usr/local/Cellar/openssl/1.0.1f/lib/libcrypto.1.0.0.dylib /usr/local/lib/libcrypto.dylib

sudo ln -sf /usr/local/Cellar/openssl/1.0.1f/lib/libssl.1.0.0.dylib /usr/local/lib/libssl.1.0.0.dylib
sudo ln -sf /usr/local/Cellar/openssl/1.0.1f/lib/libssl.1.0.0.dylib /usr/local/Cellar/openssl/1.0.1f/lib/libssl.dylib
sudo ln -sf /usr/local/Cellar/openssl/1.0.1f/lib/libssl.1.0.0.dylib /usr/local/lib/libssl.dylib

# x264
cd /usr/local/Cellar
sudo mkdir -p -m 755 x264
cd x264
sudo mkdir -p -m 755 r2197.4
cd r2197.4
sudo mkdir -p -m 755 lib

sudo install -m 755 "/tmp/ZkSetupTemp"/ffmpeg/Cellar/x264/*.dylib /usr/local/Cellar/x264/r2197.4/lib

sudo ln -sf /usr/local/Cellar/x264/r2197.4/lib/libx264.125.dylib /usr/local/lib/libx264.125.dylib
sudo ln -sf /usr/local/Cellar/x264/r2197.4/lib/libx264.125.dylib /usr/local/Cellar/x264/r2197.4/lib/libx264.dylib
sudo ln -sf /usr/local/Cellar/x264/r2197.4/lib/libx264.125.dylib /usr/local/lib/libx264.dylib

# xvid
cd /usr/local/Cellar
sudo mkdir -p -m 755 xvid
cd xvid
sudo mkdir -p -m 755 1.3.2
cd 1.3.2
sudo mkdir -p -m 755 lib

sudo install -m 755 "/tmp/ZkSetupTemp"/ffmpeg/Cellar/xvid/*.dylib /usr/local/Cellar/xvid/1.3.2/lib

sudo ln -sf /usr/local/Cellar/xvid/1.3.2/lib/libxvidcore.4.dylib /usr/local/lib/libxvidcore.4.dylib

# fmod
sudo rm -f /usr/local/lib/libfmod.*
sudo install -m 755 "/tmp/ZkSetupTemp"/fmod/libfmod.dylib /usr/local/lib

# Applications

# Player
sudo %1 --root-place \
    tree "/tmp/ZkSetupTemp"/Player.app "/Applications/Oem"/"Player.app"

# Setup
sudo %1 --root-place \
    tree "/tmp/ZkSetupTemp"/Setup.app "/Applications/Oem"/"setup_win_oem.app"

sudo %1 --root-place \
    file 644 "/tmp/ZkSetupTemp"/Firmwares.ini "/Applications/Oem"/Firmwares.ini

# Shortcuts
# Player
osascript <<END_SCRIPT
tell application "Finder"
make new alias to file (posix file "/Applications/Oem/Player.app") at desktop
end tell
END_SCRIPT

exit 0)EXP";

// The clean-up script of an uninstallation in /Applications/Oem.
const char UninstallCleanup[] = R"(#!/bin/sh
set -e

sudo rm -f "/Applications/Oem"/*.aeb
sudo rm -f "/Applications/Oem"/*.ini
sudo rm -f "/Applications/Oem"/*.txt
sudo rm -f "/Applications/Oem"/*.eff
sudo rm -f "/Applications/Oem"/*.cfg
sudo rm -f "/Applications/Oem"/*.dylib

sudo rm -rf "/Applications/Oem"/System
sudo rm -rf "/Applications/Oem"/Tools
sudo rm -rf "/Applications/Oem"/"Player.app"
sudo rm -rf "/Applications/Oem"/"Pro.app"
sudo rm -rf "/Applications/Oem"/"Pro 2.app"
sudo rm -rf "/Applications/Oem"/"Korvex.app"
sudo rm -rf "/Applications/Oem"/"SkyDome.app"
sudo rm -rf "/Applications/Oem"/3D.app
sudo rm -rf "/Applications/Oem"/DeviceTool.app
sudo rm -rf "/Applications/Oem"/"setup_win_oem.app"

# faac
sudo rm -f /usr/local/lib/libfaac.*
sudo rm -f /usr/local/Cellar/faac/1.28/lib/libfaac.*

# ffmpeg
sudo rm -f /usr/local/lib/libavcodec.*
sudo rm -f /usr/local/Cellar/ffmpeg/2.1.3/lib/libavcodec.*
sudo rm -f /usr/local/lib/libavdevice.*
sudo rm -f /usr/local/Cellar/ffmpeg/2.1.3/lib/libavdevice.*
sudo rm -f /usr/local/lib/libavfilter.*
sudo rm -f /usr/local/Cellar/ffmpeg/2.1.3/lib/libavfilter.*
sudo rm -f /usr/local/lib/libavformat.*
sudo rm -f /usr/local/Cellar/ffmpeg/2.1.3/lib/libavformat.*
sudo rm -f /usr/local/lib/libavresample.*
sudo rm -f /usr/local/Cellar/ffmpeg/2.1.3/lib/libavresample.*
sudo rm -f /usr/local/lib/libavutil.*
sudo rm -f /usr/local/Cellar/ffmpeg/2.1.3/lib/libavutil.*
sudo rm -f /usr/local/lib/libpostproc.*
sudo rm -f /usr/local/Cellar/ffmpeg/2.1.3/lib/libpostproc.*
sudo rm -f /usr/local/lib/libswresample.*
sudo rm -f /usr/local/Cellar/ffmpeg/2.1.3/lib/libswresample.*
sudo rm -f /usr/local/lib/libswscale.*
sudo rm -f /usr/local/Cellar/ffmpeg/2.1.3/lib/libswscale.*

# lame
sudo rm -f /usr/local/lib/libmp3lame.*
sudo rm -f /usr/local/Cellar/ffmpeg/2.1.3/lib/libmp3lame.*

# openssl
sudo rm -f /usr/local/Cellar/openssl/1.0.1f/lib/engines/*
sudo rm -f /usr/local/lib/libcrypto.*
sudo rm -f /usr/local/Cellar/openssl/1.0.1f/lib/libcrypto.*
sudo rm -f /usr/local/lib/libssl.*
sudo rm -f /usr/local/Cellar/openssl/1.0.1f/lib/libssl.*

# x264
sudo rm -f /usr/local/lib/libx264.*
sudo rm -f /usr/local/Cellar/x264/r2197.4/lib/libx264.*

# xvid
sudo rm -f /usr/local/lib/libxvidcore.*
sudo rm -f /usr/local/Cellar/xvid/1.3.2/lib/libxvidcore.*

# fmod
sudo rm -f /usr/local/lib/libfmod.*

sudo rm -rf "/Applications/Oem"/Manuals

# FTDI drivers
sudo rm -f /usr/local/lib/libftd2xx.1.2.2.dylib
sudo rm -f /usr/local/lib/libftd2xx.dylib

# Lib USB drivers
sudo rm -f /usr/local/lib/libusb-0.1.4.dylib
sudo rm -f /usr/local/lib/libusb.dylib
sudo rm -f /usr/local/lib/libusb-1.0.0.dylib
sudo rm -f /usr/local/lib/libusb-1.0.dylib

exit 0)";

// The links sit beside the libraries in /usr/local/lib, where the clean-up
// above removes them (not in /usr/local).
const char DriverScript[] = R"(#!/bin/sh
set -e

# Dependencies
cd /usr
sudo mkdir -p -m 755 local
cd local
sudo mkdir -p -m 755 lib

# FTDI drivers
sudo install -m 755 "/tmp/ZkSetupTemp"/libftd2xx.1.2.2.dylib /usr/local/lib
sudo ln -sf /usr/local/lib/libftd2xx.1.2.2.dylib /usr/local/lib/libftd2xx.dylib

# Lib USB drivers
sudo install -m 755 "/tmp/ZkSetupTemp"/libusb-0.1.4.dylib /usr/local/lib
sudo ln -sf /usr/local/lib/libusb-0.1.4.dylib /usr/local/lib/libusb.dylib
sudo install -m 755 "/tmp/ZkSetupTemp"/libusb-1.0.0.dylib /usr/local/lib
sudo ln -sf /usr/local/lib/libusb-1.0.0.dylib /usr/local/lib/libusb-1.0.dylib

exit 0)";

// The program that root starts for its steps, quoted as the scripts name it.
QString rootProgram()
{
    // The path is made canonical before it is quoted, so a link anywhere in SETUP_BINARY is
    // resolved first. canonicalFilePath() returns an empty string for a file that does not exist,
    // so the binary has to be built before the script comparisons can match.
    return CUnixSetupManager::Q(QFileInfo(QStringLiteral(SETUP_BINARY)).canonicalFilePath());
}

// The whole Info.plist for the "Player" row of infoPlist_data(). It is compared as one string, so
// indentation, key order and the lack of a final line break all count. The two extensions in the
// inner dictionary are the document types the bundle registers for.
const char PlayerPlist[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
    <key>CFBundleName</key>
    <string>Player</string>
    <key>CFBundlePackageType</key>
    <string>APPL</string>
    <key>CFBundleExecutable</key>
    <string>Player</string>
    <key>CFBundleIdentifier</key>
    <string>oem.player</string>
    <key>CFBundleIconFile</key>
    <string>Player.icns</string>
    <key>CFBundleDocumentTypes</key>
    <array>
        <dict>
            <key>CFBundleTypeName</key>
            <string>show</string>
            <key>CFBundleTypeIconFile</key>
            <string>Player.icns</string>
            <key>CFBundleTypeRole</key>
            <string>Editor</string>
            <key>CFBundleTypeExtensions</key>
            <array>
                <string>zk1</string>
                <string>zk2</string>
            </array>
        </dict>
    </array>
</dict>
</plist>)";

// Shows which values follow the chosen name and which do not: the name keeps its blank as "Pro 2",
// the identifier drops it and becomes "oem.pro2", and the executable stays "Pro2". The document
// type uses Pro.icns although the bundle's own icon is Pro2.icns.
const char Pro2Plist[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
    <key>CFBundleName</key>
    <string>Pro 2</string>
    <key>CFBundlePackageType</key>
    <string>APPL</string>
    <key>CFBundleExecutable</key>
    <string>Pro2</string>
    <key>CFBundleIdentifier</key>
    <string>oem.pro2</string>
    <key>CFBundleIconFile</key>
    <string>Pro2.icns</string>
    <key>CFBundleDocumentTypes</key>
    <array>
        <dict>
            <key>CFBundleTypeName</key>
            <string>show</string>
            <key>CFBundleTypeIconFile</key>
            <string>Pro.icns</string>
            <key>CFBundleTypeRole</key>
            <string>Editor</string>
            <key>CFBundleTypeExtensions</key>
            <array>
                <string>zk5</string>
            </array>
        </dict>
    </array>
</dict>
</plist>)";

// An application without document types: the CFBundleDocumentTypes key is left out altogether
// rather than written with an empty array. The identifier holds the brand only once, although the
// chosen name begins with it too.
const char SkyDomePlist[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
    <key>CFBundleName</key>
    <string>Veltraxon Sky Dome</string>
    <key>CFBundlePackageType</key>
    <string>APPL</string>
    <key>CFBundleExecutable</key>
    <string>SkyDome</string>
    <key>CFBundleIdentifier</key>
    <string>veltraxon.skydome</string>
    <key>CFBundleIconFile</key>
    <string>SkyDome.icns</string>
</dict>
</plist>)";

// The top-level key/string pairs of a property list; "" when it does not
// parse.
QMap<QString, QString> plistStrings(const QByteArray &data, QString *error)
{
    // Pairs are collected as they are read, so text that breaks off half way still yields the
    // earlier ones. Callers have to look at error to tell; it is written only on failure and must
    // therefore come in empty.
    QMap<QString, QString> strings;
    QXmlStreamReader xml(data);
    QString key;
    // Counts the open elements: plist is 1, the outer dict is 2 and its keys and values are 3.
    // Entries of the document type dictionary lie at depth 5, so its CFBundleTypeName never mixes
    // with the top-level strings.
    int depth = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            ++depth;
            if (depth == 3 && xml.name() == QLatin1String("key")) {
                // readElementText() also consumes the closing tag, so the end-element branch below
                // never sees it. The depth is lowered by hand here and in the string branch;
                // otherwise it would stay at 3 after the first key and the next key would count as
                // 4 and be passed over.
                key = xml.readElementText();
                --depth;
            } else if (depth == 3 && xml.name() == QLatin1String("string")) {
                // The value belongs to the key read last. A key followed by an array, as
                // CFBundleDocumentTypes is, finds no string at depth 3 and is simply replaced by
                // the next key.
                strings.insert(key, xml.readElementText());
                --depth;
            }
        } else if (xml.isEndElement()) {
            --depth;
        }
    }
    if (xml.hasError())
        *error = xml.errorString();
    return strings;
}

QString checkPlist(const QString &path)
{
    // xmllint parses the file without printing it, and --nonet keeps it from fetching the DTD
    // named in the DOCTYPE line. Callers compare the result with an empty string, which stands for
    // a file without complaints.
    return runCheck(QStringLiteral("xmllint"), {QStringLiteral("--noout"), QStringLiteral("--nonet"), path});
}

// The strings of `posix file "..."` literals in AppleScript text, decoded;
// an escape AppleScript does not know, or text outside the expected
// blocks, makes it fail.
bool aliasTargets(const QString &appleScript, QStringList *targets, QString *error)
{
    // Blank lines are dropped first, so the rest must fall into groups of three: the tell line,
    // the alias line and "end tell". Two aliases make six lines and the loop starts at 0 and 3.
    const QStringList lines = appleScript.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString prefix = QStringLiteral("make new alias to file (posix file \"");
    const QString suffix = QStringLiteral("\") at desktop");
    for (int i = 0; i < lines.size(); i += 3) {
        // The length is tested first so that a cut-off group is reported instead of read past its
        // end. Comparing the outer lines exactly is what reveals text that escaped from a name,
        // since an extra line would shift the groups.
        if (i + 2 >= lines.size() || lines.at(i) != QLatin1String("tell application \"Finder\"")
            || lines.at(i + 2) != QLatin1String("end tell") || !lines.at(i + 1).startsWith(prefix)
            || !lines.at(i + 1).endsWith(suffix)) {
            *error = QStringLiteral("unexpected text at line %1: ").arg(i) + lines.mid(i).join(QLatin1Char('|'));
            return false;
        }
        // Cuts out what stands between the quotes, both of which belong to the prefix and suffix.
        // For an alias to /Applications/Oem/Player.app exactly that path is left, still with its
        // escapes.
        const QString literal = lines.at(i + 1).mid(prefix.size(), lines.at(i + 1).size() - prefix.size() - suffix.size());
        QString decoded;
        for (int k = 0; k < literal.size(); ++k) {
            QChar c = literal.at(k);
            // A bare quote would end the AppleScript literal early and let the rest of the name
            // run as script. Escaped quotes do not get here, because the branch below takes the
            // character after a backslash along with it.
            if (c == QLatin1Char('"')) {
                *error = QStringLiteral("unescaped quote in ") + literal;
                return false;
            }
            if (c == QLatin1Char('\\')) {
                const QChar next = k + 1 < literal.size() ? literal.at(++k) : QChar();
                if (next == QLatin1Char('n'))
                    c = QLatin1Char('\n');
                else if (next == QLatin1Char('r'))
                    c = QLatin1Char('\r');
                else if (next == QLatin1Char('\\') || next == QLatin1Char('"'))
                    c = next;
                else {
                    *error = QStringLiteral("unknown escape in ") + literal;
                    return false;
                }
            }
            decoded += c;
        }
        *targets << decoded;
    }
    return true;
}

// Fills in the seven names only. The Install switches and placedPackages are left alone, so a case
// that wants software, drivers or unpacked packages has to set those itself. Tests that need one
// unusual name overwrite it after this call.
void chooseAll()
{
    ChosenPlayer = QStringLiteral("Player");
    ChosenPro = QStringLiteral("Pro");
    ChosenPro2 = QStringLiteral("Pro 2");
    ChosenKorvex = QStringLiteral("Korvex");
    ChosenSkydome = QStringLiteral("SkyDome");
    Chosen3D = QStringLiteral("3D Visualizer");
    ChosenDeviceTool = NameDeviceTool;
}

} // namespace

// The Qt test class for the engine. The engine, its work directory, the password answerer, the
// HTTP server and the sudo recorder are inherited from the fixture and shared by the cases; init()
// replaces or clears them before each test function and each data row. Since the choices are
// globals, a case must not count on anything an earlier one set.
class TestMacEngine : public QObject, UnixEngineFixture<CMacSetupManager>
{
    Q_OBJECT

    QTemporaryDir repo;
    // Keys are paths such as "Mac/ffmpeg.zip" and values are whole files. The map is filled once
    // in initTestCase() and only read later, so a case that takes a reply off the server leaves
    // the next one unaffected.
    QHash<QString, QByteArray> packages; // the demo tree below Setup_install/

    void makeEngine(int brand)
    {
        // The brand globals come before the constructor because the constructor picks the default
        // installation directory from the brand, as defaults() checks. Setting them afterwards
        // would leave a new engine with the directory of the brand before.
        CurrentOemBrand = quint8(brand);
        OemSetupName = MakeOemSetupName(brand);
        engine.reset(new CMacSetupManager);
        // Temporary files and the installation record are redirected below work, so that runs stay
        // out of the real places and two cases never meet in one directory. work must already
        // exist here, and recordDir needs its closing slash while tempDir has none.
        engine->tempDir = work->filePath(QStringLiteral("ZkSetupTemp"));
        engine->recordDir = work->path() + QLatin1Char('/');
    }

    // Every file a captured script copies or moves out of the temporary
    // directory was there when the script ran.
    void checkScriptSources(const QString &script)
    {
        // Reads the copies that the sudo recorder took when the script ran. The temporary
        // directory itself is removed at the end of a run and could no longer answer the question.
        const QString text = QString::fromUtf8(readFile(sudo.capturedScript(script)));
        const QString folder = sudo.capturedFolder(script);
        const QRegularExpression line(QStringLiteral("^sudo (?:cp|mv|install -m [0-7]+) ") + QRegularExpression::escape(CUnixSetupManager::Q(engine->tempDir))
                                      + QStringLiteral("/(\\S+) "),
                                      QRegularExpression::MultilineOption);
        // Counts the matches so that a changed script format, in which the pattern finds nothing,
        // fails at the end instead of passing without a single check.
        int sources = 0;
        for (auto it = line.globalMatch(text); it.hasNext(); ++sources) {
            QString source = it.next().captured(1);
            if (source.endsWith(QStringLiteral("/*.dylib"))) {
                source.chop(8);
                QVERIFY2(!QDir(folder + QLatin1Char('/') + source).isEmpty(), qPrintable(script + ": " + source));
            } else {
                QVERIFY2(QFileInfo::exists(folder + QLatin1Char('/') + source), qPrintable(script + ": " + source));
            }
        }
        // A failed QVERIFY2 leaves only this helper, not the test that called it. The failure is
        // recorded all the same, and the caller goes on with its next statement.
        QVERIFY2(sources > 0, qPrintable(script));
    }

private slots:
    void initTestCase()
    {
        // The server may be running already, in which case it is not started a second time.
        QVERIFY(server.isListening() || server.start());
        LoadTranslationTables(QStringLiteral(":/Setup/Resources/"));
        QVERIFY(sudo.install(standInDir.path()));
        // The desktop aliases are removed below /Users/$USER/Desktop. A fixed user name makes
        // those paths predictable, as in /Users/tester/Desktop/Pro, whoever runs the tests.
        qputenv("USER", "tester");
        // init() points ServerBaseUrl at the local server for each case; the value kept here is
        // put back in cleanupTestCase().
        savedBaseUrl = ServerBaseUrl;
        // Looks for the outside programs before anything is built, so that an absent one is
        // reported by name here and not as a puzzling failure in some later case.
        for (const char *tool : {"zip", "unzip", "shellcheck", "xmllint", "cc", "convert"})
            QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(),
                     qPrintable(QStringLiteral("%1 is missing (scripts/install-deps.sh)").arg(QLatin1String(tool))));

        QProcess make;
        // Both output channels are joined so that the failure message below carries the script's
        // error text as well as its normal output.
        make.setProcessChannelMode(QProcess::MergedChannels);
        make.start(QStringLiteral("sh"), {ScriptsDir + QStringLiteral("/make-demo-repo.sh"), repo.path(), SetupBinary});
        // Building the demo packages can take long, so the limit is 240000 ms, four minutes, in
        // place of Qt's default of thirty seconds.
        QVERIFY(make.waitForFinished(240000));
        QVERIFY2(make.exitCode() == 0, make.readAll().constData());
        const QString root = repo.filePath(QStringLiteral("Setup_install"));
        for (QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            const QString path = it.next();
            // Removes the root and the slash after it: with the root /t/Setup_install, the file
            // /t/Setup_install/Mac/ffmpeg.zip is stored as "Mac/ffmpeg.zip". The same text is
            // later appended to the server path and compared with the requested paths.
            packages.insert(path.mid(root.size() + 1), readFile(path));
        }
        // One known entry stands for the tree: it proves that files were found and that the keys
        // have the expected form. An empty map would otherwise show up only as failed downloads.
        QVERIFY(packages.contains(QStringLiteral("Mac/ffmpeg.zip")));
    }

    void init()
    {
        // The globals are reset first, because the lines below and the engine's constructor build
        // on them.
        ResetInstallData();
        // The address ends in a slash, so that relative package names such as Mac/Player.zip can
        // follow it directly.
        ServerBaseUrl = server.url(QStringLiteral("/Setup_install/")).toString();
        // Replies are cleared and registered anew for each case, which undoes removals such as the
        // one in missingBundle(). Clearing the log keeps the request list down to the current
        // case.
        server.clearReplies();
        server.clearLog();
        for (auto it = packages.cbegin(); it != packages.cend(); ++it)
            server.setReply(QStringLiteral("/Setup_install/") + it.key(), HttpTestServer::Reply::file(it.value()));
        // Replacing the pointer deletes the directory of the case before. This has to happen ahead
        // of makeEngine(), which takes its paths from work.
        work.reset(new QTemporaryDir);
        QVERIFY(work->isValid());
        makeEngine(0);
        answerer.reset(new PasswordAnswerer);
        // The recorder accepts this one password. Cases that start a run queue the same text with
        // the answerer, or leave both to checkRefusedPasswords().
        sudo.setExpectedPassword(QStringLiteral("right pw"));
        sudo.setCaptureScripts(true);
        sudo.clearLogs();
        // Starts each case with nothing selected, whatever the globals held, so a case names just
        // the parts it wants.
        InstallSoftware = InstallManuals = InstallProfiles = InstallDrivers = InstallMidi = false;
    }

    void cleanup()
    {
        // The engine and the answerer go while the work directory is still there, since work is
        // replaced only by the next init().
        engine.reset();
        answerer.reset();
    }

    void cleanupTestCase()
    {
        // Undoes the two settings that outlive the single cases: the server address and the
        // capturing of scripts.
        ServerBaseUrl = savedBaseUrl;
        sudo.setCaptureScripts(false);
    }

    void defaults()
    {
        // init() has built the engine for brand 0. makeEngine() must create a new one for brand 1,
        // as the directory is chosen during construction.
        QCOMPARE(engine->installDir, QStringLiteral("/Applications/Oem"));
        makeEngine(1);
        QCOMPARE(engine->installDir, QStringLiteral("/Applications/Veltraxon"));
    }

    void infoPlist_data()
    {
        // The application column holds the key for FindApp(), which is not always spelt like the
        // bundle: "Skydome" here, SkyDome in the files. The name is what the user chose and
        // bundleName is what remains of it after cleaning.
        QTest::addColumn<QString>("application");
        QTest::addColumn<QString>("stem");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("bundleName");
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("expected"); // the whole file, where given
        // Here the identifier is the brand stem, a dot and the name in lower case. The expected
        // text is streamed as a C string, which Qt Test turns into the QString the column needs.
        QTest::newRow("Player") << "Player" << "oem" << "Player" << "Player" << "oem.player" << PlayerPlist;
        // The name and its lower-case form without the blank differ from the key "Pro2", so this
        // row shows that the chosen name, not the key, goes into CFBundleName.
        QTest::newRow("Pro2") << "Pro2" << "oem" << "Pro 2" << "Pro 2" << "oem.pro2" << Pro2Plist;
        QTest::newRow("SkyDome") << "Skydome" << "veltraxon" << "Veltraxon Sky Dome" << "Veltraxon Sky Dome"
                                 << "veltraxon.skydome" << SkyDomePlist;
        // All blanks are taken out of the identifier, not just the first. The empty QString in the
        // last column switches off the whole-file comparison, and only the parsed values are
        // checked.
        QTest::newRow("blanks") << "Korvex" << "veltraxon" << "Veltraxon Korvex Max" << "Veltraxon Korvex Max"
                                << "veltraxon.veltraxonkorvexmax" << QString();
        // Unescaped, "&" and "<" would leave the bundle with a property list
        // nothing can read.
        QTest::newRow("markup") << "Pro" << "oem" << "Light & <Sound> \"Pro\"" << "Light & <Sound> \"Pro\""
                                << "oem.light&<sound>\"pro\"" << QString();
        // Accented letters are kept in the name as well as in the identifier, where only their
        // case changes. Nothing is replaced by an ASCII look-alike.
        QTest::newRow("non-ASCII") << "Player" << "lumenor" << QString::fromUtf8("Lumenor Dôme Céleste")
                                   << QString::fromUtf8("Lumenor Dôme Céleste")
                                   << QString::fromUtf8("lumenor.lumenordômecéleste") << QString();
        // A name that reads "Player" while its letters run the other way.
        QTest::newRow("control and direction characters")
            << "Player" << "oem" << QString::fromUtf8("\xe2\x80\xaereyalP\x1b\n\xc2\x85\xe2\x81\xa6") << "reyalP"
            << "oem.reyalp" << QString();
    }

    void infoPlist()
    {
        QFETCH(QString, application);
        QFETCH(QString, stem);
        QFETCH(QString, name);
        QFETCH(QString, bundleName);
        QFETCH(QString, identifier);
        QFETCH(QString, expected);
        OemStem = stem;
        *FindApp(application)->chosen = name;
        // WriteInfoPlist() puts its file into the temporary directory, so that directory has to be
        // created first.
        QVERIFY(engine->CreateTempDir());
        QVERIFY(engine->WriteInfoPlist(application));
        const QString path = engine->tempDir + QStringLiteral("/Info.plist");
        const QByteArray data = readFile(path);
        // Skipped for rows without a full text. Those rely on the parser checks below, which apply
        // to each row.
        if (!expected.isEmpty())
            QCOMPARE(QString::fromUtf8(data), expected);
        // Well-formedness is judged by xmllint and the values by Qt's reader. For the name with &
        // and < both are needed: the first proves that the markup was escaped, the second that
        // unescaping gives back the very same name.
        QCOMPARE(checkPlist(path), QString());
        QString error;
        const QMap<QString, QString> strings = plistStrings(data, &error);
        QCOMPARE(error, QString());
        QCOMPARE(strings.value(QStringLiteral("CFBundleName")), bundleName);
        QCOMPARE(strings.value(QStringLiteral("CFBundleIdentifier")), identifier);
        // FileName() has to clean a name in the same way as the property list writer, or the
        // bundle would be stored under a name other than the one it declares.
        QCOMPARE(CMacSetupManager::FileName(name), bundleName);
    }

    void postInstallScript()
    {
        // Fixed paths make the script text independent of the machine. Nothing is written there,
        // since the script is only generated and never executed.
        engine->installDir = QStringLiteral("/Applications/Oem");
        engine->tempDir = QStringLiteral("/tmp/ZkSetupTemp");
        InstallSoftware = true;
        ChosenPlayer = QStringLiteral("Player");
        // The script follows this list of packages that arrived as well as the user's choices, so
        // the packages are named here by hand in place of a download.
        engine->placedPackages = {"ffmpeg.zip", "fmod.zip", "Player.zip", "Setup.zip", "Firmwares.ini"};
        const QString script = work->filePath(QStringLiteral("postinstall.sh"));
        QVERIFY(engine->WritePostInstallScript(script));
        // arg() fills every %1 in one call, which covers the three --root-place commands for the
        // player, the setup program and Firmwares.ini.
        QCOMPARE(QString::fromUtf8(readFile(script)), QString::fromUtf8(PostInstallPlayer).arg(rootProgram()));

        // Nothing is moved, made root's or given an alias for a package
        // that did not arrive.
        engine->placedPackages = {"Firmwares.ini"};
        QVERIFY(engine->WritePostInstallScript(script));
        const QString partial = QString::fromUtf8(readFile(script));
        for (const char *absent : {"Player.app", "Setup.app", "osascript", "chown"})
            QVERIFY2(!partial.contains(QLatin1String(absent)), absent);
        // The script is to be executed by its owner, and nobody else may read or change it.
        QCOMPARE(unixMode(script), 0700);
        QCOMPARE(checkScript(script), QString());
    }

    // Every application: the moves and aliases in table order, Korvex moved
    // under the Pro comment, no alias for 3D, the device tool or Setup.
    void postInstallAllApplications()
    {
        engine->installDir = QStringLiteral("/Applications/Oem");
        engine->tempDir = QStringLiteral("/tmp/ZkSetupTemp");
        InstallSoftware = true;
        chooseAll();
        // fmod.zip is left out on purpose of the count below, which is not affected by it: the
        // fmod part of the script copies its library and makes no links.
        engine->placedPackages = {"ffmpeg.zip", "Player.zip", "Pro.zip", "Pro2.zip", "KORVEX.zip", "SkyDome.zip", "3D.zip",
                                  "DeviceTool.zip", "Setup.zip", "Firmwares.ini"};
        const QString script = work->filePath(QStringLiteral("postinstall.sh"));
        QVERIFY(engine->WritePostInstallScript(script));
        const QString text = QString::fromUtf8(readFile(script));
        // 63 links: 5 for faac, 9 libraries of ffmpeg with 5 each (45), 3 for lame, 3 each for the
        // two openssl libraries (6), 3 for x264 and 1 for xvid. The leading line break restricts
        // the count to commands that start a line.
        QCOMPARE(text.count(QStringLiteral("\nsudo ln -sf ")), 63);
        const QString T = QStringLiteral("\"/tmp/ZkSetupTemp\"");
        const QString D = QStringLiteral("\"/Applications/Oem\"");
        // The common beginning of a placing command, which spans two lines by means of the
        // backslash. With "/Pro2.app " and the quoted target appended it moves the package's
        // Pro2.app to "Pro 2.app", the name the user chose.
        const QString place = "\nsudo " + rootProgram() + " --root-place \\\n    tree " + T;
        const QString moves = QStringLiteral("\n# Applications\n")
            + "\n# Player" + place + "/Player.app " + D + "/\"Player.app\"\n"
            + "\n# Pro" + place + "/Pro.app " + D + "/\"Pro.app\"\n"
            + "\n# Pro2" + place + "/Pro2.app " + D + "/\"Pro 2.app\"\n"
            + "\n# Pro" + place + "/KORVEX.app " + D + "/\"Korvex.app\"\n"
            + "\n# SkyDome" + place + "/SkyDome.app " + D + "/\"SkyDome.app\"\n"
            + "\n# 3D" + place + "/3D.app " + D + "/\"3D.app\"\n"
            + "\n# DeviceTool" + place + "/DeviceTool.app " + D + "/\"DeviceTool.app\"\n"
            + "\n# Setup" + place + "/Setup.app " + D + "/\"setup_win_oem.app\"\n";
        // The blocks are searched for as one string, so their order counts and nothing may stand
        // between them.
        QVERIFY2(text.contains(moves), qPrintable(text));
        QString aliases = QStringLiteral("\n# Shortcuts");
        // Each entry is the comment heading and the chosen name, divided by a colon: "Pro2:Pro 2"
        // gives the heading "# Pro2" and the alias target Pro 2.app.
        for (const char *app : {"Player:Player", "Pro:Pro", "Pro2:Pro 2", "Korvex:Korvex", "SkyDome:SkyDome"}) {
            const QStringList parts = QString::fromLatin1(app).split(QLatin1Char(':'));
            aliases += "\n# " + parts.at(0) + "\nosascript <<END_SCRIPT\ntell application \"Finder\"\n"
                       "make new alias to file (posix file \"/Applications/Oem/" + parts.at(1) + ".app\") at desktop\n"
                       "end tell\nEND_SCRIPT\n";
        }
        // The aliases must be the last thing before the exit line. As the whole ending is
        // compared, an alias for an application outside the list would break the match.
        QVERIFY2(text.endsWith(aliases + QStringLiteral("\nexit 0")), qPrintable(text));
        QCOMPARE(checkScript(script), QString());
    }

    void aliasQuoting_data()
    {
        // fileName is the form the name takes on disk, without ".app". It equals the name where
        // all characters are allowed and differs where line breaks are dropped or slashes
        // replaced.
        QTest::addColumn<QString>("installDir");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("fileName");
        // Gathers the characters that mean something to the shell or to AppleScript: quote,
        // backslash, dollar and backtick. All of them are legal in a file name and must come
        // through unchanged.
        QTest::newRow("quote, backslash, dollar") << "/Applications/My \"Apps\" \\ $HOME" << "Say \"Hi\" \\ $USER `id`"
                                                  << "Say \"Hi\" \\ $USER `id`";
        // A here-document line of its own would end the block early; line
        // breaks are dropped from names.
        QTest::newRow("line break") << "/Applications/Oem" << "x\nEND_SCRIPT\necho INJECTED" << "xEND_SCRIPTecho INJECTED";
        // The Finder shows ":" in a file name as "/".
        QTest::newRow("slash") << "/Applications/Oem" << "AC/DC ../../x" << "AC:DC ..:..:x";
    }

    // The names reach the Finder unchanged through both the shell's
    // here-document and AppleScript's string literal, and nothing in them
    // runs.
    void aliasQuoting()
    {
        QFETCH(QString, installDir);
        QFETCH(QString, name);
        QFETCH(QString, fileName);
        engine->installDir = installDir;
        engine->tempDir = QStringLiteral("/tmp/ZkSetupTemp");
        InstallSoftware = true;
        ChosenPlayer = name;
        // A second alias whose name holds a command substitution. If the here-document were
        // expanded without escapes, the output of id would appear in the target instead of the
        // text $(id).
        ChosenSkydome = QStringLiteral("Sky $(id) Dome");
        engine->placedPackages = {"Player.zip", "SkyDome.zip"};
        const QString script = work->filePath(QStringLiteral("postinstall.sh"));
        QVERIFY(engine->WritePostInstallScript(script));
        const QString text = QString::fromUtf8(readFile(script));
        QCOMPARE(checkScript(script), QString());
        // First the placing command is checked: directory and file name are quoted separately with
        // a slash between them, and the line break shows that nothing follows the target.
        QVERIFY(text.contains(QStringLiteral(" ") + CUnixSetupManager::Q(installDir) + QLatin1Char('/')
                              + CUnixSetupManager::Q(fileName + QStringLiteral(".app")) + QLatin1Char('\n')));

        // Run the alias part with an osascript that prints its script.
        const QString shortcuts = text.mid(text.indexOf(QStringLiteral("\n# Shortcuts")));
        const QString part = work->filePath(QStringLiteral("shortcuts.sh"));
        QFile file(part);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh" + shortcuts.toUtf8());
        // Closing flushes the text to disk before the shell opens the file.
        file.close();
        const QString bin = work->filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        QFile osascript(bin + QStringLiteral("/osascript"));
        QVERIFY(osascript.open(QIODevice::WriteOnly));
        // cat copies its standard input, the here-document after the shell has expanded it, to
        // standard output. This is the very text AppleScript would be given.
        osascript.write("#!/bin/sh\ncat\n");
        osascript.close();
        // Without the execute permission the shell would not run this osascript from the search
        // path.
        QVERIFY(osascript.setPermissions(osascript.permissions() | QFileDevice::ExeOwner));
        QProcess sh;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The private directory goes first so that this osascript is found ahead of a system one,
        // while sh and cat still come from the usual places.
        env.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        sh.setProcessEnvironment(env);
        sh.start(QStringLiteral("sh"), {part});
        QVERIFY(sh.waitForFinished());
        QCOMPARE(sh.exitCode(), 0);
        // An empty error output matters besides the exit code, since a command that slipped out of
        // a name would usually complain here even if the script went on.
        QCOMPARE(sh.readAllStandardError(), QByteArray());
        QStringList targets;
        QString error;
        // Decoding the literals finishes the round trip: the text has passed the shell's rules and
        // then AppleScript's, and must again be the plain path.
        QVERIFY2(aliasTargets(QString::fromUtf8(sh.readAllStandardOutput()), &targets, &error), qPrintable(error));
        // Comparing the complete list also proves that exactly two aliases were made, in the order
        // of the applications.
        QCOMPARE(targets, QStringList({installDir + QLatin1Char('/') + fileName + QStringLiteral(".app"),
                                       installDir + QStringLiteral("/Sky $(id) Dome.app")}));
    }

    void cleanupScript_data()
    {
        // The two rows differ in their selection only; both generate the script with the engine in
        // its uninstalling state.
        QTest::addColumn<bool>("uninstall");
        QTest::newRow("uninstallation") << true;
        QTest::newRow("drivers only") << false;
    }

    void cleanupScript()
    {
        QFETCH(bool, uninstall);
        engine->installDir = QStringLiteral("/Applications/Oem");
        engine->uninstalling = true;
        // The first row selects everything and expects the full text. The second selects the
        // drivers alone, and its script may not touch the installation directory at all.
        if (uninstall) {
            chooseAll();
            InstallSoftware = InstallManuals = InstallProfiles = InstallDrivers = true;
        } else {
            InstallDrivers = true;
        }
        const QString script = work->filePath(QStringLiteral("cleanup.sh"));
        QVERIFY(engine->WriteCleanupScript(script));
        const QString text = QString::fromUtf8(readFile(script));
        if (uninstall)
            QCOMPARE(text, QString::fromUtf8(UninstallCleanup));
        else
            QCOMPARE(text, QStringLiteral("#!/bin/sh\nset -e\n\n# FTDI drivers\nsudo rm -f /usr/local/lib/libftd2xx.1.2.2.dylib\n"
                                          "sudo rm -f /usr/local/lib/libftd2xx.dylib\n\n"
                                          "# Lib USB drivers\nsudo rm -f /usr/local/lib/libusb-0.1.4.dylib\n"
                                          "sudo rm -f /usr/local/lib/libusb.dylib\nsudo rm -f /usr/local/lib/libusb-1.0.0.dylib\n"
                                          "sudo rm -f /usr/local/lib/libusb-1.0.dylib\n\nexit 0"));
        QCOMPARE(checkScript(script), QString());

        // An installation puts aside exactly what these lines remove: one
        // operation a line, a pattern only in the last component.
        const QString retire = CUnixSetupManager::RetireOperationsOf(text);
        // The leading "sudo rm -" covers both rm -f and rm -rf. "retire-matching" contains
        // "retire" once, so each operation counts once whichever form it has.
        QCOMPARE(retire.count(QStringLiteral("retire")), text.count(QStringLiteral("\nsudo rm -")));
        // A fixed file name must not become a pattern operation. The next lines expect the plain
        // form for the same library, with directory and name joined into one quoted path.
        QVERIFY(!retire.contains(QStringLiteral("retire-matching \"/usr/local/lib\" \"libftd2xx")));
        QVERIFY(retire.contains(QStringLiteral("retire \"/usr/local/lib/libftd2xx.1.2.2.dylib\"")));
        QVERIFY(retire.contains(QStringLiteral("retire \"/usr/local/lib/libusb.dylib\"")));
        if (uninstall) {
            QVERIFY(retire.contains(QStringLiteral("retire-matching \"/Applications/Oem\" \"*.aeb\"")));
            QVERIFY(retire.contains(QStringLiteral("retire \"/Applications/Oem/System\"")));
        }
    }

    void driverScript()
    {
        // Neither a selection nor a list of packages is set, so the text expected here depends on
        // the temporary directory only.
        engine->tempDir = QStringLiteral("/tmp/ZkSetupTemp");
        const QString script = work->filePath(QStringLiteral("installdrivers.sh"));
        QVERIFY(engine->WriteDriverScript(script));
        QCOMPARE(QString::fromUtf8(readFile(script)), QString::fromUtf8(DriverScript));
        QCOMPARE(checkScript(script), QString());
    }

    void writersReplaceLinks_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("mode");
        // 0700 and 0644 are octal, as in the shell. The scripts are for their owner to run,
        // whereas the property list becomes part of a bundle that other users read.
        for (const char *name : {"cleanup.sh", "postinstall.sh", "installdrivers.sh"})
            QTest::newRow(name) << name << 0700;
        QTest::newRow("Info.plist") << "Info.plist" << 0644;
    }

    // A file or link already at a generated file's place is replaced, never
    // written through; scripts are the owner's alone.
    void writersReplaceLinks()
    {
        QFETCH(QString, file);
        QFETCH(int, mode);
        // The link is to be planted inside the temporary directory, so that has to exist before
        // anything else here.
        QVERIFY(engine->CreateTempDir());
        chooseAll();
        InstallSoftware = true;
        // The target lies outside the temporary directory and holds known text, so a writer that
        // followed the link would betray itself by changing it.
        const QString victim = work->filePath(QStringLiteral("victim"));
        QFile v(victim);
        QVERIFY(v.open(QIODevice::WriteOnly));
        v.write("keep");
        v.close();
        const QString path = engine->tempDir + QLatin1Char('/') + file;
        // Creates path as a symbolic link pointing to victim, at the exact place where the writer
        // is about to put its file.
        QVERIFY(QFile::link(victim, path));
        bool written = false;
        // The script writers are told their path. WriteInfoPlist() picks its own, which is the
        // Info.plist in the temporary directory and thus the same place as the link.
        if (file == QLatin1String("cleanup.sh"))
            written = engine->WriteCleanupScript(path);
        else if (file == QLatin1String("postinstall.sh"))
            written = engine->WritePostInstallScript(path);
        else if (file == QLatin1String("installdrivers.sh"))
            written = engine->WriteDriverScript(path);
        else
            written = engine->WriteInfoPlist(QStringLiteral("Player"));
        QVERIFY(written);
        // All three results are needed: the link is gone, the new file has its own mode, and the
        // old target still has its content. A writer that only truncated the existing file would
        // fail the first and the last.
        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(unixMode(path), mode);
        QCOMPARE(readFile(victim), QByteArray("keep"));
    }

    // The whole run for brand veltraxon against the demo download tree:
    // queue, unpack roots, completed bundles, scripts, versions, message.
    void fullInstallation()
    {
        makeEngine(1);
        // Quotes, a dollar and blanks in the directory pass through each quoting step of the run.
        // An unquoted use would end up in a different directory and show in the file checks below.
        const QString installDir = work->filePath(QStringLiteral("Apps \"q\" $x/Veltraxon"));
        // Only the parent is created. The installation directory itself is left for the run to
        // make.
        QVERIFY(QDir().mkpath(QFileInfo(installDir).path()));
        engine->SetInstallDir(installDir);
        InstallSoftware = InstallManuals = InstallProfiles = InstallDrivers = true;
        ChosenPlayer = QStringLiteral("Veltraxon Player");
        ChosenPro = QStringLiteral("Veltraxon Pro");
        ChosenPro2 = QStringLiteral("Veltraxon Pro 2");
        ChosenKorvex = QStringLiteral("Veltraxon Korvex");
        ChosenSkydome = QStringLiteral("Veltraxon Sky Dome");
        Chosen3D = QStringLiteral("Veltraxon 3D");
        ChosenDeviceTool = NameDeviceTool;
        // Each version is a different number, so two applications swapped in Versions.ini would be
        // noticed.
        ServerVersionPlayer = "2.4.1";
        ServerVersionPro = "3.10.0";
        ServerVersionPro2 = "1.7.2";
        ServerVersionKorvex = "1.2.0";
        ServerVersionSkydome = "2.0.5";
        ServerVersion3D = "1.1.3";
        // A single answer is queued, and one dialog is expected in total: the password is asked
        // for once and kept for the rest of the run.
        answerer->expect(QStringList{"right pw"});

        const QStringList texts = run();
        QCOMPARE(answerer->dialogs, 1);
        // run() returns the texts shown along the way, the closing message last and the final step
        // just before it.
        QCOMPARE(texts.last(), QStringLiteral("Successfull ( %1 ).").arg(installDir));
        QCOMPARE(texts.at(texts.size() - 2), QStringLiteral("Finalize installation"));
        // The order is part of the contract: shared packages, then the macOS libraries and tools,
        // then each application followed by its icon. 3D and the device tool have no brand icon,
        // and the drivers come at the end.
        QCOMPARE(requested(),
                 QStringList({"Common.zip", "Firmwares.zip", "Firmwares.ini", "OEM/veltraxon/veltraxon.cfg", "Manuals.zip",
                              "Profiles.zip", "Mac/ffmpeg.zip", "Mac/fmod.zip", "Mac/Tools.zip", "Mac/Misc.zip",
                              "Mac/Player.zip", "OEM/veltraxon/Player.icns", "Mac/Pro.zip", "OEM/veltraxon/Pro.icns",
                              "Mac/Pro2.zip", "OEM/veltraxon/Pro2.icns", "Mac/KORVEX.zip", "OEM/veltraxon/Korvex.icns",
                              "Mac/SkyDome.zip", "OEM/veltraxon/SkyDome.icns", "Mac/3D.zip", "Mac/DeviceTool.zip",
                              "Mac/Setup.zip", "Mac/Drivers.zip"}));

        // The password went to sudo on its standard input only: for the
        // check, then for the root shell that ran all of the run's commands.
        QCOMPARE(sudo.passwords(), QStringList({"right pw", "right pw"}));
        // One root session serves all commands. The lower bound on the calls that follows shows
        // that the log was really filled, which gives weight to the search for the password in it.
        QCOMPARE(sudo.sessions(), 1);
        QVERIFY(sudo.calls().size() > 20);
        QVERIFY(!sudo.environments().contains("right pw"));
        QVERIFY(!sudo.calls().join(QLatin1Char('\n')).contains(QStringLiteral("right pw")));

        // Unpacked into the installation directory: the common packages,
        // Tools and Misc; nothing of what the later steps take from the
        // temporary directory.
        for (const char *file : {"Readme.txt", "System/Colours.txt", "DMX-USB-1.aeb", "Firmwares.ini", "veltraxon.cfg",
                                 "Manuals/Player.pdf", "Profiles/Generic/Dimmer.zkp", "Tools/zkfwupdate",
                                 "libzkmisc.dylib"})
            QVERIFY2(QFileInfo(installDir + QLatin1Char('/') + QLatin1String(file)).isFile(), file);
        for (const char *entry : {"ffmpeg", "fmod", "Player.app", "KORVEX.app", "3D.app", "DeviceTool.app", "Setup.app",
                                  "libftd2xx.1.2.2.dylib"})
            QVERIFY2(!QFileInfo::exists(installDir + QLatin1Char('/') + QLatin1String(entry)), entry);
        // Downloaded archives may not be left behind next to the files unpacked from them.
        QVERIFY(QDir(installDir).entryList({QStringLiteral("*.zip")}, QDir::Files).isEmpty());
        // The file is compared byte for byte and ends without a line break. The device tool is
        // installed too but has no version line.
        QCOMPARE(readFile(installDir + QStringLiteral("/Versions.ini")),
                 QByteArray("Player=2.4.1\nPro=3.10.0\nPro2=1.7.2\nKorvex=1.2.0\nSkydome=2.0.5\n3D=1.1.3"));
        // The record holds the plain path without quoting.
        QCOMPARE(readFile(engine->RecordPath()), ("Path=" + installDir).toUtf8());
        QVERIFY(!QFileInfo::exists(engine->tempDir));

        // An installation puts the earlier files aside in its transaction;
        // the clean-up script runs for an uninstallation.
        QCOMPARE(sudo.capturedScripts(), QStringList({"installdrivers.sh", "postinstall.sh"}));
        checkCapturedScripts();
        checkScriptSources(QStringLiteral("postinstall.sh"));
        checkScriptSources(QStringLiteral("installdrivers.sh"));

        // The branded bundles as the post-install script found them.
        const QString at = sudo.capturedFolder(QStringLiteral("postinstall.sh"));
        const QByteArray cfg = packages.value(QStringLiteral("OEM/veltraxon/veltraxon.cfg"));
        // The four strings differ in spelling for one application: folder and executable are
        // KORVEX, the icon is Korvex.icns and the name is the one chosen. The table keeps them
        // apart so that no check derives one from another.
        struct Bundle { const char *bundle, *executable, *icon, *name; };
        const Bundle bundles[] = {{"Player", "Player", "Player.icns", "Veltraxon Player"},
                                  {"Pro", "Pro", "Pro.icns", "Veltraxon Pro"},
                                  {"Pro2", "Pro2", "Pro2.icns", "Veltraxon Pro 2"},
                                  {"KORVEX", "KORVEX", "Korvex.icns", "Veltraxon Korvex"},
                                  {"SkyDome", "SkyDome", "SkyDome.icns", "Veltraxon Sky Dome"}};
        for (const Bundle &b : bundles) {
            const QString contents = at + QLatin1Char('/') + QLatin1String(b.bundle) + QStringLiteral(".app/Contents");
            const QString plist = contents + QStringLiteral("/Info.plist");
            QCOMPARE(checkPlist(plist), QString());
            QString error;
            const QMap<QString, QString> strings = plistStrings(readFile(plist), &error);
            QCOMPARE(strings.value(QStringLiteral("CFBundleName")), QString::fromLatin1(b.name));
            QCOMPARE(strings.value(QStringLiteral("CFBundleExecutable")), QString::fromLatin1(b.executable));
            // The property list names an executable, and a file of that name has to exist in the
            // bundle; otherwise macOS could not start the application.
            QVERIFY(QFileInfo(contents + QStringLiteral("/MacOS/") + QLatin1String(b.executable)).isFile());
            // Configuration and icon are compared with the bytes the server delivered, so a
            // damaged copy or the icon of another application would be noticed.
            QCOMPARE(readFile(contents + QStringLiteral("/MacOS/veltraxon.cfg")), cfg);
            QCOMPARE(readFile(contents + QStringLiteral("/Resources/") + QLatin1String(b.icon)),
                     packages.value(QStringLiteral("OEM/veltraxon/") + QLatin1String(b.icon)));
        }
        // 3D gets the configuration file only; the device tool nothing.
        QCOMPARE(readFile(at + QStringLiteral("/3D.app/Contents/MacOS/veltraxon.cfg")), cfg);
        // The identifier is the one the package came with, which shows that its property list was
        // not rewritten, although a name was chosen for 3D as well.
        QVERIFY(readFile(at + QStringLiteral("/3D.app/Contents/Info.plist")).contains("<string>org.zkdemo.3d</string>"));
        QVERIFY(!QFileInfo::exists(at + QStringLiteral("/DeviceTool.app/Contents/MacOS/veltraxon.cfg")));
        QVERIFY(QFileInfo(at + QStringLiteral("/Setup.app/Contents/MacOS/Setup")).isFile());

        // The desktop aliases of an earlier installation went first, from
        // the installing user's desktop.
        const QStringList calls = sudo.calls();
        for (const char *name : {"Veltraxon Player", "Veltraxon Pro", "Veltraxon Pro 2", "Veltraxon Korvex",
                                 "Veltraxon Sky Dome"})
            QVERIFY2(calls.contains(QStringLiteral("[rm][-f][/Users/tester/Desktop/%1]").arg(QLatin1String(name))), name);
    }

    // Only USB drivers: the driver package alone, no bundle completion, no
    // post-install script; the driver script finds its three libraries.
    void driversOnly()
    {
        engine->SetInstallDir(work->filePath(QStringLiteral("Oem")));
        InstallDrivers = true;
        // The password is needed even for this small run, since the libraries go to
        // /usr/local/lib.
        answerer->expect(QStringList{"right pw"});
        QCOMPARE(run().last(), QStringLiteral("Successfull ( %1 ).").arg(engine->installDir));
        QCOMPARE(requested(), QStringList{"Mac/Drivers.zip"});
        QCOMPARE(sudo.capturedScripts(), QStringList({"installdrivers.sh"}));
        checkCapturedScripts();
        // The folder as the script found it holds the three libraries, the script itself and the
        // log. The list is complete and sorted by name, so a leftover archive or a file of another
        // package would fail it.
        QCOMPARE(QDir(sudo.capturedFolder("installdrivers.sh")).entryList(QDir::Files, QDir::Name),
                 QStringList({"installdrivers.sh", "libftd2xx.1.2.2.dylib", "libusb-0.1.4.dylib",
                              "libusb-1.0.0.dylib", "zkinstall.log"}));
        // Without software there are no versions to record. The next line shows that the libraries
        // were taken from the temporary directory and not unpacked into the installation
        // directory.
        QVERIFY(!QFileInfo::exists(engine->installDir + QStringLiteral("/Versions.ini")));
        QVERIFY(!QFileInfo::exists(engine->installDir + QStringLiteral("/libftd2xx.1.2.2.dylib")));
    }

    // A bundle whose package did not arrive is named in the message, gets no
    // stray files, and its version is not recorded.
    void missingBundle()
    {
        engine->SetInstallDir(work->filePath(QStringLiteral("Oem")));
        InstallSoftware = true;
        ChosenPlayer = QStringLiteral("Player");
        ChosenPro = QStringLiteral("Pro");
        ServerVersionPlayer = "2.4.1";
        ServerVersionPro = "3.10.0";
        // Takes away one package after init() has registered them all; the other files of the tree
        // stay available.
        server.removeReply(QStringLiteral("/Setup_install/Mac/Player.zip"));
        answerer->expect(QStringList{"right pw"});
        // A package that fails to arrive does not stop the run: the message still reports success
        // and then lists the file by its package name, without the Mac/ folder.
        QCOMPARE(run().last(),
                 QStringLiteral("Successfull ( %1 ).\n\nWARNING - Missing files :\n\nPlayer.zip").arg(engine->installDir));
        const QString at = sudo.capturedFolder(QStringLiteral("postinstall.sh"));
        // Adding the brand files to a bundle that was never unpacked would create a partial
        // Player.app, so the folder must not exist at all. Pro, which did arrive, must be
        // complete.
        QVERIFY(!QFileInfo::exists(at + QStringLiteral("/Player.app")));
        QVERIFY(QFileInfo(at + QStringLiteral("/Pro.app/Contents/Info.plist")).isFile());
        // The server's version 2.4.1 was known, yet the entry stays empty. Recording it would make
        // the absent application look installed and up to date.
        QVERIFY(readFile(engine->installDir + QStringLiteral("/Versions.ini")).startsWith("Player=\nPro=3.10.0\n"));
    }

    void wrongPassword_data()
    {
        // Both directions of a run ask for the password, so the same refusal check is made for
        // each.
        QTest::addColumn<bool>("uninstall");
        QTest::newRow("install") << false;
        QTest::newRow("uninstall") << true;
    }

    void wrongPassword()
    {
        QFETCH(bool, uninstall);
        engine->SetInstallDir(work->filePath(QStringLiteral("Oem")));
        InstallSoftware = InstallDrivers = true;
        // A full selection gives the run plenty to do, so that work done in spite of the refused
        // password would have something to show.
        chooseAll();
        checkRefusedPasswords(uninstall);
    }

    // The uninstallation runs the full clean-up in the recorded directory,
    // then removes every alias by its quoted name from the installing user's
    // desktop ($USER expanded, nothing in the name).
    void uninstall()
    {
        // The earlier directory carries quotes, a blank and a dollar, as it is read from outside
        // and has to be quoted anew in the clean-up script.
        const QString previous = work->filePath(QStringLiteral("old \"install\" $HOME"));
        QVERIFY(QDir().mkpath(previous));
        // An uninstallation works on the directory recorded earlier, not on the default of the
        // brand. The check after the run expects installDir to have taken over this value.
        engine->previousInstallDir = previous;
        chooseAll();
        // Holds an apostrophe, quotes, backticks and the text $USER, the same variable that the
        // desktop path around it does need expanded.
        ChosenPlayer = QStringLiteral("$USER's \"Player\" `id`");
        answerer->expect(QStringList{"right pw"});
        // No Install switch is set here, and init() has turned them all off, yet the full clean-up
        // is expected: run(true) alone decides the extent. The single message names no directory.
        QCOMPARE(run(true), QStringList{"Successfull"});
        QCOMPARE(engine->installDir, previous);
        // Removing software needs nothing from the server.
        QVERIFY(server.requestedPaths().isEmpty());
        QCOMPARE(sudo.capturedScripts(), QStringList{"cleanup.sh"});
        QString expected = QString::fromUtf8(UninstallCleanup);
        // The expected text is derived from the constant for /Applications/Oem by exchanging the
        // quoted directory and the quoted player bundle. Since the quotes are part of the search
        // text, other occurrences of the words stay as they are.
        expected.replace(QStringLiteral("\"/Applications/Oem\""), CUnixSetupManager::Q(previous));
        expected.replace(QStringLiteral("\"Player.app\""), CUnixSetupManager::Q(ChosenPlayer + QStringLiteral(".app")));
        QCOMPARE(QString::fromUtf8(readFile(sudo.capturedScript("cleanup.sh"))), expected);
        checkCapturedScripts();
        QStringList aliases;
        // Picks out the removals on the desktop from all recorded calls, so the comparison below
        // also shows that there are five and no more: 3D and the device tool have no alias.
        for (const QString &call : sudo.calls())
            if (call.startsWith(QStringLiteral("[rm][-f][/Users/")))
                aliases << call;
        // The difference to look for is in the first entry: the folder contains tester, the
        // expanded user, while the name still contains $USER as plain text.
        QCOMPARE(aliases, QStringList({"[rm][-f][/Users/tester/Desktop/$USER's \"Player\" `id`]", "[rm][-f][/Users/tester/Desktop/Pro]",
                                       "[rm][-f][/Users/tester/Desktop/Pro 2]", "[rm][-f][/Users/tester/Desktop/Korvex]",
                                       "[rm][-f][/Users/tester/Desktop/SkyDome]"}));
        QVERIFY(!QFileInfo::exists(engine->tempDir));
    }
};

QTEST_MAIN(TestMacEngine)
#include "tst_macengine.moc"
