/*
 * Installs and uninstalls the applications on macOS by queueing archives for download, completing
 * the unpacked bundles in the temporary directory, and generating shell scripts that move files
 * into place or remove them. The static tables MacApps and Dependencies drive nearly every step,
 * so downloading, preparing, placing, linking and removing visit the same entries in the same
 * order. A step normally writes its script into tempDir and hands the path, together with the
 * success of the writing, to a run helper. Bundles must be completed in tempDir before the
 * post-install script is run, because that script copies them from there. The base class supplies
 * the shared state, such as tempDir, installDir and uninstalling, and the record of which packages
 * arrived.
 */
#include "engine/unix/MacSetupManager.h"

#include "branding/OemBrand.h"
#include "config/InstallData.h"
#include "engine/unix/RootSteps.h"

#include "startup/Log.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTextStream>
#include <QVector>

namespace {

// The applications completed with a generated Info.plist, in the order every
// step visits them.
struct MacApp
{
    // Must stay spelled exactly as it is: Install() queues packages under this key, and
    // WritePostInstallScript() asks ApplicationFailed() with it.
    const char *key;           // application key of the installation data
    // Points at the installation data rather than holding a copy, so the table sees the value
    // current at the time of use. An empty string means not chosen; otherwise the text is also the
    // name under which the bundle is installed.
    QString *chosen;
    const char *package;       // in "Mac/" on the server
    const char *icon;          // in the brand folder on the server; also in the bundle
    const char *bundle;        // as unpacked into the temporary directory
    // Written unescaped as CFBundleExecutable, so it has to match the program's file name inside
    // the bundle, letter case included.
    const char *executable;
    const char *documentIcon;  // nullptr: no document types
    // Slots without a value hold nullptr and are skipped when the property list is written.
    const char *extensions[2];
    const char *moveComment;   // the post-install script's comment lines
    const char *aliasComment;
};

// A new row also needs its package in UnpackedInTemp. Otherwise UnzipDestination() sends the
// archive to installDir, and CompleteBundle() and the post-install script look for the bundle in
// tempDir in vain.
const MacApp MacApps[] = {
    {"Player", &ChosenPlayer, "Player.zip", "Player.icns", "Player.app", "Player", "Player.icns", {"zk1", "zk2"},
     "Player", "Player"},
    {"Pro", &ChosenPro, "Pro.zip", "Pro.icns", "Pro.app", "Pro", "Pro.icns", {"zk3", nullptr}, "Pro", "Pro"},
    {"Pro2", &ChosenPro2, "Pro2.zip", "Pro2.icns", "Pro2.app", "Pro2", "Pro.icns", {"zk5", nullptr}, "Pro2", "Pro2"},
    {"Korvex", &ChosenKorvex, "KORVEX.zip", "Korvex.icns", "KORVEX.app", "KORVEX", "Korvex.icns", {"zk4", nullptr},
     "Pro", "Korvex"},
    {"Skydome", &ChosenSkydome, "SkyDome.zip", "SkyDome.icns", "SkyDome.app", "SkyDome", nullptr, {nullptr, nullptr},
     "SkyDome", "SkyDome"},
};

// Compares with the key, which is spelled "Skydome", while the package, bundle and executable of
// the same row are spelled "SkyDome"; qstrcmp is case-sensitive.
bool isSkyDome(const MacApp &app) { return qstrcmp(app.key, "Skydome") == 0; }

// Returns a pointer into the static table, so the caller owns nothing and may keep it. An unknown
// key gives nullptr, which WriteInfoPlist() turns into a failure.
const MacApp *findMacApp(const QString &key)
{
    for (const MacApp &app : MacApps)
        if (key == QLatin1String(app.key))
            return &app;
    return nullptr;
}

// Archives whose content the later steps take from the temporary directory.
const char *const UnpackedInTemp[] = {"ffmpeg.zip", "fmod.zip", "Player.zip", "Pro.zip", "Pro2.zip", "KORVEX.zip",
                                      "SkyDome.zip", "3D.zip", "DeviceTool.zip", "Setup.zip", "Drivers.zip"};

// The libraries that ffmpeg.zip brings, by package, with how many links each
// real file gets (5: full, major and plain names; 3: full and plain; 1: full).
struct Library
{
    // The full name of the real file. Its dot-separated parts are what writeLinks() builds the
    // shorter link names from.
    const char *file;
    int links;
};

struct Dependency
{
    // Package and version together name the Cellar folder: "lame" and "3.99.5" give
    // /usr/local/Cellar/lame/3.99.5/lib. The package is also the folder name under ffmpeg/Cellar
    // in the temporary directory.
    const char *package;
    const char *version;
    QVector<Library> libraries;
};

const QVector<Dependency> &Dependencies()
{
    // Built once, on the first call, and shared afterwards, so references to its entries stay
    // valid for the rest of the run.
    static const QVector<Dependency> dependencies = {
        {"faac", "1.28", {{"libfaac.0.0.0.dylib", 5}}},
        {"ffmpeg", "2.1.3",
         {{"libavcodec.55.39.101.dylib", 5}, {"libavdevice.55.5.100.dylib", 5}, {"libavfilter.3.90.100.dylib", 5},
          {"libavformat.55.19.104.dylib", 5}, {"libavresample.1.1.0.dylib", 5}, {"libavutil.52.48.101.dylib", 5},
          {"libpostproc.52.3.100.dylib", 5}, {"libswresample.0.17.104.dylib", 5}, {"libswscale.2.5.101.dylib", 5}}},
        {"lame", "3.99.5", {{"libmp3lame.0.dylib", 3}}},
        {"openssl", "1.0.1f", {{"libcrypto.1.0.0.dylib", 3}, {"libssl.1.0.0.dylib", 3}}},
        {"x264", "r2197.4", {{"libx264.125.dylib", 3}}},
        {"xvid", "1.3.2", {{"libxvidcore.4.dylib", 1}}},
    };
    return dependencies;
}

// Only for names that are in the table. There is no failure value: an unknown package reaches
// Q_UNREACHABLE(), which is undefined behaviour, so pass only literals that Dependencies()
// contains.
const Dependency &findDependency(const char *package)
{
    for (const Dependency &dependency : Dependencies())
        if (qstrcmp(dependency.package, package) == 0)
            return dependency;
    Q_UNREACHABLE();
}

// The link lines of one real file in the Cellar folder `cellar`.
void writeLinks(QTextStream &s, const QString &cellar, const QString &real, int links)
{
    // For libavcodec.55.39.101.dylib the first two parts give the major name libavcodec.55.dylib
    // and the first part alone gives libavcodec.dylib. A name needs at least two parts, or at(1)
    // is out of range.
    const QStringList parts = real.split(QLatin1Char('.'));
    const QString major = parts.at(0) + QLatin1Char('.') + parts.at(1) + QStringLiteral(".dylib");
    const QString plain = parts.at(0) + QStringLiteral(".dylib");
    const QString lib = QStringLiteral("/usr/local/lib/");
    QStringList targets{lib + real};
    // The major name has to differ from the real one. For libmp3lame.0.dylib both are the same, so
    // a count of 5 would point a link in the Cellar at itself; that is why such files have 3 or 1
    // in the table.
    if (links == 5)
        targets << cellar + QLatin1Char('/') + major << lib + major;
    if (links >= 3)
        targets << cellar + QLatin1Char('/') + plain << lib + plain;
    // The words are written without shell quotes, which works because the Cellar paths and file
    // names come from the fixed tables and contain no spaces. With -f an existing link is
    // replaced, so a repeated installation does not fail here.
    for (const QString &target : qAsConst(targets))
        s << "\nsudo ln -sf " << cellar << "/" << real << " " << target;
}

// Text for a property list's <string> element: markup characters escaped,
// characters XML does not allow dropped.
QString xmlText(const QString &value)
{
    // Quotation marks are left as they are, so the result suits element text but not an attribute
    // value.
    QString escaped;
    for (const QChar c : value) {
        const ushort u = c.unicode();
        // Tab, line feed and carriage return are the only control characters below 0x20 that XML
        // 1.0 accepts; one of the others would make the whole property list unreadable.
        if ((u < 0x20 && u != '\t' && u != '\n' && u != '\r') || u == 0xFFFE || u == 0xFFFF)
            continue;
        switch (u) {
        case '&': escaped += QStringLiteral("&amp;"); break;
        case '<': escaped += QStringLiteral("&lt;"); break;
        case '>': escaped += QStringLiteral("&gt;"); break;
        default: escaped += c;
        }
    }
    return escaped;
}

// A value inside an AppleScript string literal that stands in a shell
// here-document with an unquoted delimiter: first escaped for AppleScript
// (backslash, double quote, line breaks), then for the here-document, in
// which the shell takes a backslash before "\", "$" and "`" away and would
// expand "$" and "`".
QString appleScriptInHereDoc(const QString &value)
{
    // The order of the two passes matters, because the shell undoes its escaping first and
    // AppleScript reads what is left. A single backslash becomes two here and four after the
    // second pass; the shell reduces them to two and AppleScript to one.
    QString script;
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\': script += QStringLiteral("\\\\"); break;
        case '"': script += QStringLiteral("\\\""); break;
        case '\n': script += QStringLiteral("\\n"); break;
        case '\r': script += QStringLiteral("\\r"); break;
        default: script += c;
        }
    }
    QString shell;
    // A double quote needs nothing more in this pass, since the shell leaves it alone in a
    // here-document; only the backslash that the first pass put before it is doubled.
    for (const QChar c : qAsConst(script)) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('$') || c == QLatin1Char('`'))
            shell += QLatin1Char('\\');
        shell += c;
    }
    return shell;
}

} // namespace

CMacSetupManager::CMacSetupManager()
{
    installDir = QStringLiteral("/Applications/") + OemFolderName;
}

QString CMacSetupManager::FileName(const QString &displayName)
{
    // The slash is the path separator and cannot be part of a file name. macOS shows a colon in a
    // file name as a slash in the Finder, so "A/B" is stored as "A:B" and still reads as chosen. A
    // null character would end the path early and is dropped.
    QString name = CleanName(displayName);
    name.replace(QLatin1Char('/'), QLatin1Char(':'));
    name.remove(QChar(0));
    return name;
}

QString CMacSetupManager::UnzipDestination(const QString &archive) const
{
    // The comparison is exact and case-sensitive. Of the archives that Install() queues, Tools.zip
    // and Misc.zip are not in the list and therefore go straight to installDir.
    const QString name = LastComponent(archive);
    for (const char *inTemp : UnpackedInTemp)
        if (name == QLatin1String(inTemp))
            return tempDir;
    return installDir;
}

void CMacSetupManager::Install()
{
    // Nothing is queued and no download starts when the preparation reports failure.
    if (!BeginInstall())
        return;
    const QString base = ServerBaseUrl + QStringLiteral("Mac/");
    if (InstallSoftware) {
        for (const char *package : {"ffmpeg.zip", "fmod.zip", "Tools.zip", "Misc.zip"})
            QueuePackage(base + QLatin1String(package));
        for (const MacApp &app : MacApps) {
            if (app.chosen->isEmpty())
                continue;
            // The archive and the icon are queued under the same key, which ties both to this
            // application when ApplicationFailed() is asked later.
            const QString key = QLatin1String(app.key);
            QueuePackage(base + QLatin1String(app.package), key);
            QueuePackage(ServerBaseUrl + QStringLiteral("OEM/%1/").arg(OemStem) + QLatin1String(app.icon), key);
        }
        if (!Chosen3D.isEmpty())
            QueuePackage(base + QStringLiteral("3D.zip"), QStringLiteral("3D"));
        if (!ChosenDeviceTool.isEmpty())
            QueuePackage(base + QStringLiteral("DeviceTool.zip"));
        // Queued with any software installation, whatever applications were chosen, since the
        // setup program itself is placed beside them.
        QueuePackage(base + QStringLiteral("Setup.zip"));
    }
    if (InstallDrivers)
        QueuePackage(base + QStringLiteral("Drivers.zip"));
    StartDownloads();
}

void CMacSetupManager::PrepareApplications()
{
    // All applications share the one path tempDir/Info.plist, which each pass overwrites. Writing
    // it and copying it into the bundle therefore have to stay together in one pass; two separate
    // loops would give every bundle the last application's list.
    for (const MacApp &app : MacApps) {
        if (app.chosen->isEmpty())
            continue;
        // Without a fresh Info.plist the previous application's would be
        // copied.
        const bool plist = WriteInfoPlist(QLatin1String(app.key));
        // When the property list could not be written, the bundle still gets its configuration
        // file and icon, and the Info.plist step alone is left out.
        CompleteBundle(QLatin1String(app.bundle), plist, true, true, QLatin1String(app.icon));
    }
    if (!Chosen3D.isEmpty())
        CompleteBundle(QStringLiteral("3D.app"), false, true, false, QString());
}

void CMacSetupManager::Cleanup()
{
    if (!HoldInstallDir())
        return;
    // An installation puts the earlier files aside only once the new ones
    // have all arrived (RetireEarlier); an uninstallation puts them aside
    // now, and they go when it is complete.
    const QString path = tempDir + QStringLiteral("/cleanup.sh");
    // The script is written while the arguments are evaluated, so it exists before the helper
    // runs. During an installation the test stops at the first operand, and no script is written
    // or run.
    if (uninstalling && !RunUninstallCleanup(path, WriteCleanupScript(path)))
        return;
    // $USER stays outside the quotes: the installing user's shell expands it.
    for (const MacApp &app : MacApps) {
        if (app.chosen->isEmpty())
            continue;
        // Starts as a failure, so a command that never reports a status is not mistaken for
        // success. An alias that does not exist is no failure, because rm -f returns 0 for it.
        int status = -1;
        RunCommand(QStringLiteral("sudo rm -f /Users/$USER/Desktop/") + Q(FileName(*app.chosen)), &status);
        if (status != 0)
            StepFailed(QStringLiteral("cannot remove the alias of ") + *app.chosen);
    }
}

void CMacSetupManager::RetireEarlier()
{
    // What the clean-up script removes, put aside in the run's transaction.
    const QString path = tempDir + QStringLiteral("/cleanup.sh");
    // The script is written only to be read back as text and is not run here. Since uninstalling
    // is false in an installation, it holds no lines for the application bundles, which are
    // replaced in place later.
    QString script;
    if (WriteCleanupScript(path)) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            script = QString::fromUtf8(file.readAll());
    }
    // Removed whether or not it could be read; from here on only the text in memory counts.
    QFile::remove(path);
    // Two kinds of emptiness are kept apart. An empty script means that writing or reading failed,
    // as a written one has at least its "#!/bin/sh" line. Empty operations from a script that was
    // read mean that there is nothing to put aside, which is no failure.
    const QString operations = RetireOperationsOf(script);
    if (script.isEmpty())
        StepFailed(QStringLiteral("cannot write ") + path);
    else if (!operations.isEmpty() && !PlaceAsRoot(operations))
        StepFailed(QStringLiteral("the earlier files could not be put aside"));
}

void CMacSetupManager::PostInstall()
{
    // Writing the script also records the files it is going to place, so WritePostInstallScript()
    // is more than a text generator and should be called once per installation.
    const QString path = tempDir + QStringLiteral("/postinstall.sh");
    WriteAndRun(path, WritePostInstallScript(path));
}

void CMacSetupManager::RunDriverInstaller()
{
    const QString path = tempDir + QStringLiteral("/installdrivers.sh");
    WriteAndRun(path, WriteDriverScript(path));
}

void CMacSetupManager::CompleteBundle(const QString &bundle, bool withPlist, bool withCfg, bool withIcon,
                                      const QString &icon)
{
    // A folder missing from the bundle is only logged, and that file is skipped. A copy that fails
    // although the folder exists is reported as a failed step.
    const QString contents = tempDir + QLatin1Char('/') + bundle + QStringLiteral("/Contents");
    // Into the bundle's own folders only, which its package brings.
    const auto copyInto = [this](const QString &file, const QString &folder) {
        if (!QFileInfo(folder).isDir())
            qCDebug(lcSetup, "Not in the bundle: %s", qPrintable(folder));
        else if (!Copy(file, folder + QLatin1Char('/') + LastComponent(file)))
            StepFailed(QStringLiteral("cannot copy ") + file + QStringLiteral(" into ") + folder);
    };
    if (withPlist)
        copyInto(tempDir + QStringLiteral("/Info.plist"), contents);
    // The configuration file goes into Contents/MacOS, the folder of the bundle's executable.
    if (withCfg)
        copyInto(tempDir + QLatin1Char('/') + OemCfgName, contents + QStringLiteral("/MacOS"));
    if (withIcon)
        copyInto(tempDir + QLatin1Char('/') + icon, contents + QStringLiteral("/Resources"));
}

bool CMacSetupManager::WriteInfoPlist(const QString &application)
{
    const MacApp *app = findMacApp(application);
    if (!app)
        return false;
    // This is the display name, so it keeps a slash that FileName() would turn into a colon; it
    // goes into the list as text and not as a path.
    const QString name = CleanName(*app->chosen);
    QString identifier = OemStem + QLatin1Char('.') + (isSkyDome(*app) ? QStringLiteral("skydome") : name);
    // Spaces are removed and letters lowered to form the identifier: a stem "Acme" and the name
    // "My Show" give "acme.myshow". For SkyDome the last part is fixed and does not follow the
    // chosen name.
    identifier.remove(QLatin1Char(' '));
    identifier = identifier.toLower();

    return WriteText(tempDir + QStringLiteral("/Info.plist"), 0644, [&](QTextStream &s) {
        s << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
          << "\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"
          << "\n<plist version=\"1.0\">"
          << "\n<dict>"
          << "\n    <key>CFBundleName</key>"
          << "\n    <string>" << xmlText(name) << "</string>"
          << "\n    <key>CFBundlePackageType</key>"
          << "\n    <string>APPL</string>"
          << "\n    <key>CFBundleExecutable</key>"
          << "\n    <string>" << app->executable << "</string>"
          << "\n    <key>CFBundleIdentifier</key>"
          << "\n    <string>" << xmlText(identifier) << "</string>"
          << "\n    <key>CFBundleIconFile</key>"
          << "\n    <string>" << app->icon << "</string>";
        // SkyDome has no document icon, so its list declares no document types at all. For Player
        // the array gets zk1 and zk2, for Pro only zk3.
        if (app->documentIcon) {
            s << "\n    <key>CFBundleDocumentTypes</key>"
              << "\n    <array>"
              << "\n        <dict>"
              << "\n            <key>CFBundleTypeName</key>"
              << "\n            <string>show</string>"
              << "\n            <key>CFBundleTypeIconFile</key>"
              << "\n            <string>" << app->documentIcon << "</string>"
              << "\n            <key>CFBundleTypeRole</key>"
              << "\n            <string>Editor</string>"
              << "\n            <key>CFBundleTypeExtensions</key>"
              << "\n            <array>";
            for (const char *extension : app->extensions) {
                if (extension)
                    s << "\n                <string>" << extension << "</string>";
            }
            s << "\n            </array>"
              << "\n        </dict>"
              << "\n    </array>";
        }
        s << "\n</dict>"
          << "\n</plist>";
    });
}

bool CMacSetupManager::WriteCleanupScript(const QString &path)
{
    // The text has two readers: Cleanup() runs it in an uninstallation, and RetireEarlier() passes
    // it to RetireOperationsOf() in an installation. A change in the form of its lines affects
    // both.
    return WriteScript(path, [&](QTextStream &s) {
        const QString QD = Q(installDir);
        // Any line that fails ends the script; removing what is not there is
        // no failure (-f).
        s << "#!/bin/sh"
          << "\nset -e"
          << "\n";
        if (InstallSoftware) {
            // The pattern is appended after the quoted directory, outside the quotes, so that the
            // shell expands the asterisk. Inside the quotes rm would look for a file literally
            // named "*.ini" and, because of -f, silently remove nothing.
            for (const char *pattern : {"/*.aeb", "/*.ini", "/*.txt", "/*.eff", "/*.cfg", "/*.dylib"})
                s << "\nsudo rm -f " << QD << pattern;
            s << "\n";
            s << "\nsudo rm -rf " << QD << "/System"
              << "\nsudo rm -rf " << QD << "/Tools";
            // An installation replaces the bundles in place, so that no name
            // is free meanwhile; only the uninstallation removes them here.
            for (const MacApp &app : MacApps) {
                if (!app.chosen->isEmpty() && uninstalling)
                    s << "\nsudo rm -rf " << QD << "/" << Q(FileName(*app.chosen) + QStringLiteral(".app"));
            }
            if (!Chosen3D.isEmpty() && uninstalling)
                s << "\nsudo rm -rf " << QD << "/3D.app";
            if (!ChosenDeviceTool.isEmpty() && uninstalling)
                s << "\nsudo rm -rf " << QD << "/DeviceTool.app";
            if (uninstalling)
                s << "\nsudo rm -rf " << QD << "/" << Q(OemSetupName + QStringLiteral(".app"));
            s << "\n";

            s << "\n# faac"
              << "\nsudo rm -f /usr/local/lib/libfaac.*"
              << "\nsudo rm -f /usr/local/Cellar/faac/1.28/lib/libfaac.*"
              << "\n";
            s << "\n# ffmpeg";
            // The name up to the first dot is kept, so libavcodec.55.39.101.dylib gives the
            // pattern libavcodec.*, which covers the real file and its shorter links. The version
            // folder 2.1.3 is repeated here as text and has to follow the entry in Dependencies().
            for (const Library &library : findDependency("ffmpeg").libraries) {
                const QString name = QString::fromLatin1(library.file).section(QLatin1Char('.'), 0, 0);
                s << "\nsudo rm -f /usr/local/lib/" << name << ".*"
                  << "\nsudo rm -f /usr/local/Cellar/ffmpeg/2.1.3/lib/" << name << ".*";
            }
            s << "\n";
            s << "\n# lame"
              << "\nsudo rm -f /usr/local/lib/libmp3lame.*"
              << "\nsudo rm -f /usr/local/Cellar/ffmpeg/2.1.3/lib/libmp3lame.*"
              << "\n";
            s << "\n# openssl"
              << "\nsudo rm -f /usr/local/Cellar/openssl/1.0.1f/lib/engines/*"
              << "\nsudo rm -f /usr/local/lib/libcrypto.*"
              << "\nsudo rm -f /usr/local/Cellar/openssl/1.0.1f/lib/libcrypto.*"
              << "\nsudo rm -f /usr/local/lib/libssl.*"
              << "\nsudo rm -f /usr/local/Cellar/openssl/1.0.1f/lib/libssl.*"
              << "\n";
            s << "\n# x264"
              << "\nsudo rm -f /usr/local/lib/libx264.*"
              << "\nsudo rm -f /usr/local/Cellar/x264/r2197.4/lib/libx264.*"
              << "\n";
            s << "\n# xvid"
              << "\nsudo rm -f /usr/local/lib/libxvidcore.*"
              << "\nsudo rm -f /usr/local/Cellar/xvid/1.3.2/lib/libxvidcore.*"
              << "\n";
            s << "\n# fmod"
              << "\nsudo rm -f /usr/local/lib/libfmod.*"
              << "\n";
        }
        if (InstallManuals)
            s << "\nsudo rm -rf " << QD << "/Manuals"
              << "\n";
        // These are the names that WriteDriverScript() creates, three libraries and a link to
        // each. They are spelled out instead of using a pattern, so other versions of these
        // libraries in /usr/local/lib stay.
        if (InstallDrivers)
            s << "\n# FTDI drivers"
              << "\nsudo rm -f /usr/local/lib/libftd2xx.1.2.2.dylib"
              << "\nsudo rm -f /usr/local/lib/libftd2xx.dylib"
              << "\n"
              << "\n# Lib USB drivers"
              << "\nsudo rm -f /usr/local/lib/libusb-0.1.4.dylib"
              << "\nsudo rm -f /usr/local/lib/libusb.dylib"
              << "\nsudo rm -f /usr/local/lib/libusb-1.0.0.dylib"
              << "\nsudo rm -f /usr/local/lib/libusb-1.0.dylib"
              << "\n";
        s << "\nexit 0";
    });
}

bool CMacSetupManager::WritePostInstallScript(const QString &path)
{
    return WriteScript(path, [&](QTextStream &s) {
        const QString QD = Q(installDir);
        const QString QT = Q(tempDir);
        // Filled as the bundles are written into the script and read again for the shortcuts, so
        // that no alias points to an application that is not being placed.
        QStringList movedBundles;

        s << "#!/bin/sh"
          << "\nset -e"
          << "\n";
        // Directories are made one level at a time because mkdir -p applies the -m mode only to
        // the last directory of a path; parents made on the way would follow the umask. With -p an
        // existing directory is no error, which matters under "set -e".
        s << "\n# Dependencies"
          << "\ncd /usr"
          << "\nsudo mkdir -p -m 755 local"
          << "\ncd local"
          << "\nsudo mkdir -p -m 755 lib"
          << "\nsudo mkdir -p -m 755 Cellar"
          << "\n";
        // Only what arrived is placed: with "set -e" a library that is not
        // there would end the script. Folders get their mode whatever the
        // umask (-m).
        for (const Dependency &dependency : Placed(QStringLiteral("ffmpeg.zip")) ? Dependencies() : QVector<Dependency>()) {
            const QString package = QLatin1String(dependency.package);
            // Reached only if ffmpeg.zip arrived, since that one archive brings the libraries of
            // all these packages; otherwise the loop runs over an empty list.
            const QString cellar = QStringLiteral("/usr/local/Cellar/%1/%2/lib").arg(package, QLatin1String(dependency.version));
            const bool openssl = package == QLatin1String("openssl");
            s << "\n# " << package;
            // Starts from an absolute path, so it does not matter in which folder the previous
            // package left the shell, such as openssl's lib.
            s << "\ncd /usr/local/Cellar"
              << "\nsudo mkdir -p -m 755 " << package
              << "\ncd " << package
              << "\nsudo mkdir -p -m 755 " << dependency.version
              << "\ncd " << dependency.version
              << "\nsudo mkdir -p -m 755 lib";
            if (openssl)
                s << "\ncd lib"
                  << "\nsudo mkdir -p -m 755 engines";
            s << "\n";
            // install, not cp: the libraries get their mode whatever the umask.
            // Only the libraries: install refuses a folder (openssl's engines).
            s << "\nsudo install -m 755 " << QT << "/ffmpeg/Cellar/" << package << "/*.dylib " << cellar;
            // Takes the plain paths, while the script lines above take the shell-quoted ones;
            // quotes in this call would become part of the file name.
            AddPlacedTree(tempDir + QStringLiteral("/ffmpeg/Cellar/") + package, cellar);
            if (openssl)
                s << "\nsudo install -m 755 " << QT << "/ffmpeg/Cellar/openssl/engines/*.dylib " << cellar << "/engines";
            s << "\n";
            // The links follow the install line, so the file they point to is already in the
            // Cellar when they are made.
            for (const Library &library : dependency.libraries) {
                writeLinks(s, cellar, QLatin1String(library.file), library.links);
                s << "\n";
            }
        }
        if (Placed(QStringLiteral("fmod.zip")))
            s << "\n# fmod"
              << "\nsudo rm -f /usr/local/lib/libfmod.*"
              << "\nsudo install -m 755 " << QT << "/fmod/libfmod.dylib /usr/local/lib"
              << "\n";

        s << "\n# Applications"
          << "\n";
        // Only what arrived goes into place, through the program's own root
        // step: a root-owned copy of the bundle (folders 0755, programs 0755,
        // other files 0644) that replaces the older one once it is complete.
        const QString place = QStringLiteral("\nsudo ") + RootStep(RootPlaceOption) + QStringLiteral(" \\\n    ");
        // Writes one "tree" operation and records its result at the same time, before the script
        // has run. The chosen name is quoted for the shell because it may contain spaces; the
        // bundle name is one of the fixed names used here.
        const auto moved = [&](const char *comment, const QString &bundle, const QString &name) {
            s << "\n# " << comment << place << "tree " << QT << "/" << bundle << " " << QD << "/" << Q(name) << "\n";
            movedBundles << name;
            AddPlacedTree(tempDir + QLatin1Char('/') + bundle, installDir + QLatin1Char('/') + name);
        };
        // Being chosen is not enough: the application must not have failed, and its archive must
        // have arrived. One that drops out here leaves the installed bundle of that name untouched
        // by this script.
        for (const MacApp &app : MacApps) {
            if (app.chosen->isEmpty() || ApplicationFailed(QLatin1String(app.key)) || !Placed(QLatin1String(app.package)))
                continue;
            moved(app.moveComment, QLatin1String(app.bundle), FileName(*app.chosen) + QStringLiteral(".app"));
        }
        if (!Chosen3D.isEmpty() && Placed(QStringLiteral("3D.zip")))
            moved("3D", QStringLiteral("3D.app"), QStringLiteral("3D.app"));
        if (!ChosenDeviceTool.isEmpty() && Placed(QStringLiteral("DeviceTool.zip")))
            moved("DeviceTool", QStringLiteral("DeviceTool.app"), QStringLiteral("DeviceTool.app"));
        if (Placed(QStringLiteral("Setup.zip")))
            moved("Setup", QStringLiteral("Setup.app"), OemSetupName + QStringLiteral(".app"));
        // A single file rather than a bundle, hence the "file" operation with its mode 644 given
        // explicitly.
        if (Placed(QStringLiteral("Firmwares.ini"))) {
            s << place << "file 644 " << QT << "/Firmwares.ini " << QD << "/Firmwares.ini"
              << "\n";
            AddPlaced(installDir + QStringLiteral("/Firmwares.ini"));
        }

        // The aliases come last, after every bundle is in place. Under "set -e" a refusal by the
        // Finder ends the script here, with the applications already installed.
        s << "\n# Shortcuts";
        for (const MacApp &app : MacApps) {
            if (app.chosen->isEmpty() || !movedBundles.contains(FileName(*app.chosen) + QStringLiteral(".app")))
                continue;
            // osascript runs without sudo, so the Finder is addressed as the user who runs the
            // script. The closing END_SCRIPT has to stand alone at the start of its line, or the
            // here-document does not end.
            s << "\n# " << app.aliasComment
              << "\nosascript <<END_SCRIPT"
              << "\ntell application \"Finder\""
              << "\nmake new alias to file (posix file \"" << appleScriptInHereDoc(installDir) << "/"
              << appleScriptInHereDoc(FileName(*app.chosen)) << ".app\") at desktop"
              << "\nend tell"
              << "\nEND_SCRIPT"
              << "\n";
        }
        s << "\nexit 0";
    });
}

bool CMacSetupManager::WriteDriverScript(const QString &path)
{
    return WriteScript(path, [&](QTextStream &s) {
        // The libraries are taken from the top level of tempDir, where UnzipDestination() sends
        // Drivers.zip. A missing one makes install fail, and "set -e" then ends the script before
        // the link to it is made.
        const QString QT = Q(tempDir);
        // The links lie beside the libraries, in /usr/local/lib, where the
        // loader looks and where the clean-up removes them.
        s << "#!/bin/sh"
          << "\nset -e"
          << "\n"
          << "\n# Dependencies"
          << "\ncd /usr"
          << "\nsudo mkdir -p -m 755 local"
          << "\ncd local"
          << "\nsudo mkdir -p -m 755 lib"
          << "\n"
          << "\n# FTDI drivers"
          << "\nsudo install -m 755 " << QT << "/libftd2xx.1.2.2.dylib /usr/local/lib"
          << "\nsudo ln -sf /usr/local/lib/libftd2xx.1.2.2.dylib /usr/local/lib/libftd2xx.dylib"
          << "\n"
          << "\n# Lib USB drivers"
          << "\nsudo install -m 755 " << QT << "/libusb-0.1.4.dylib /usr/local/lib"
          << "\nsudo ln -sf /usr/local/lib/libusb-0.1.4.dylib /usr/local/lib/libusb.dylib"
          << "\nsudo install -m 755 " << QT << "/libusb-1.0.0.dylib /usr/local/lib"
          << "\nsudo ln -sf /usr/local/lib/libusb-1.0.0.dylib /usr/local/lib/libusb-1.0.dylib"
          << "\n"
          << "\nexit 0";
    });
}
