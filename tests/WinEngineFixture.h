#pragma once

// Helpers shared by the Windows engine tests: the simulated drives and
// registry, the desktop, the engine's debug lines, and packages. Files are
// read and written with readFile and writeFile (TestSupport.h).

#include "TestSupport.h"

#include "engine/win/WinSetupManager.h"
#include "engine/win/WinPlatform.h"
#include "winsim/WinSimulation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QStringList>

#include <quazip.h>
#include <quazipfile.h>

#include <cstring>

namespace WinTest {

inline std::wstring W(const QString &s) { return s.toStdWString(); }
inline QString Q(const std::wstring &s) { return QString::fromStdWString(s); }

// The local file of a Windows path ("C:/Oem/Player.exe").
inline QString Local(const QString &path) { return WinLocalPath(path); }

inline QString ReadText(const QString &localPath) { return QString::fromUtf8(readFile(localPath)); }

// A zip archive of (name, content) entries, made at `scratch`; names ending
// in "/" are folders.
inline QByteArray Zip(const QString &scratch, const QList<QPair<QString, QByteArray>> &entries)
{
    QFile::remove(scratch);
    {
        QuaZip zip(scratch);
        if (!zip.open(QuaZip::mdCreate))
            return QByteArray();
        for (const auto &entry : entries) {
            QuaZipFile file(&zip);
            if (!file.open(QIODevice::WriteOnly, QuaZipNewInfo(entry.first)))
                return QByteArray();
            file.write(entry.second);
            file.close();
        }
        zip.close();
    }
    return readFile(scratch);
}

// A registry value as the engine stores it: the text of a REG_SZ,
// "<missing>", or "<type N>" for other types.
inline QString RegText(WinPlatform::RegRoot root, const QString &key, const QString &name = QString())
{
    char buffer[4096];
    std::uint32_t size = sizeof buffer;
    std::uint32_t type = 0;
    const auto rc = WinPlatform::RegistryGetValue(root, W(key), W(name), WinPlatform::RrfRtAny | WinPlatform::RrfNoExpand,
                                                  &type, buffer, &size);
    if (rc != WinPlatform::ErrorSuccess)
        return QStringLiteral("<missing>");
    if (type != WinPlatform::RegSz)
        return QStringLiteral("<type %1>").arg(type);
    // Exactly one terminating zero.
    if (size < 2 || size % 2 || buffer[size - 1] || buffer[size - 2])
        return QStringLiteral("<not terminated>");
    return QString::fromUtf16(reinterpret_cast<const ushort *>(buffer), int(size / 2) - 1);
}

inline WinPlatform::Status SetRegValue(WinPlatform::RegRoot root, const QString &key, const QString &name,
                                       std::uint32_t type, const QByteArray &data)
{
    WinPlatform::RegKey handle = 0;
    const auto rc = WinPlatform::RegistryCreateKey(root, W(key), &handle, nullptr);
    if (rc != WinPlatform::ErrorSuccess)
        return rc;
    const auto set = WinPlatform::RegistrySetValue(handle, W(name), type, data.constData(), std::uint32_t(data.size()));
    WinPlatform::RegistryCloseKey(handle);
    return set;
}

inline QByteArray Utf16z(const QString &text)
{
    QByteArray data(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    return data.append(2, '\0');
}

inline QString Dump(WinPlatform::RegRoot root, const QString &key) { return Q(WinSimulation::DumpKey(root, W(key))); }

// The brand's Start-menu folder of brand 0 in the simulation.
const QString StartMenuOem = QStringLiteral("C:/ProgramData/Microsoft/Windows/Start Menu/Programs/Oem");

// A shell link read through the layer: "target | working folder |
// icon,index | description", or "<no link: code>".
inline QString LinkText(const QString &path)
{
    WinPlatform::ShellLink link;
    const WinPlatform::Status rc = WinPlatform::ReadShellLink(W(path), &link);
    if (rc != WinPlatform::ErrorSuccess)
        return QStringLiteral("<no link: %1>").arg(rc);
    return QStringLiteral("%1 | %2 | %3,%4 | %5")
        .arg(Q(link.target), Q(link.workingDirectory), Q(link.iconPath))
        .arg(link.iconIndex)
        .arg(Q(link.description));
}

// Collects the debug lines written while it lives (the engine's category
// "setup" is quiet unless asked for: it is asked for meanwhile); other
// messages go on to the handler installed before.
class DebugLines
{
public:
    DebugLines()
    {
        current() = this;
        previous = qInstallMessageHandler(&DebugLines::handle);
        QLoggingCategory::setFilterRules(QStringLiteral("setup.debug=true"));
    }
    ~DebugLines()
    {
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(previous);
        current() = nullptr;
    }
    QStringList lines;
    QStringList take()
    {
        QStringList result = lines;
        lines.clear();
        return result;
    }

private:
    static DebugLines *&current()
    {
        static DebugLines *instance = nullptr;
        return instance;
    }
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (type == QtDebugMsg && current())
            current()->lines << text;
        else if (current() && current()->previous)
            current()->previous(type, context, text);
    }
    QtMessageHandler previous = nullptr;
};

// The engine's info lines of the category "setup" while it lives.
class InfoLines
{
public:
    InfoLines()
    {
        current() = this;
        previous = qInstallMessageHandler(&InfoLines::handle);
        QLoggingCategory::setFilterRules(QStringLiteral("setup.info=true"));
    }
    ~InfoLines()
    {
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(previous);
        current() = nullptr;
    }
    QStringList lines;

private:
    static InfoLines *&current()
    {
        static InfoLines *instance = nullptr;
        return instance;
    }
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (type == QtInfoMsg && current() && qstrcmp(context.category, "setup") == 0)
            current()->lines << text;
        else if (current() && current()->previous && type != QtInfoMsg && type != QtDebugMsg)
            current()->previous(type, context, text);
    }
    QtMessageHandler previous = nullptr;
};

// Points the user's desktop (QStandardPaths::DesktopLocation) at home/Desktop.
inline QString UseHome(const QString &home)
{
    // Its real path: the engine refuses a desktop that a link leads to (as
    // one above the temporary folder may, /var on macOS).
    QDir().mkpath(home);
    qputenv("HOME", QFile::encodeName(QFileInfo(home).canonicalFilePath()));
    qunsetenv("XDG_CONFIG_HOME");
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    QDir().mkpath(desktop);
    return desktop;
}

} // namespace WinTest
