// CWinSetupManager: what the Windows engine writes outside the installation
// directory (install record, document types, uninstall entry, shortcuts).

#include "engine/win/WinSetupManager.h"

#include "branding/OemBrand.h"
#include "config/InstallData.h"
#include "engine/win/ShortcutScript.h"
#include "engine/win/WinRegistry.h"
#include "startup/Log.h"

#include <QFile>
#include <QStandardPaths>
#include <QStringList>

using namespace WinPlatform;

namespace {

// The script host from the system directory, so that no program of that name
// beside the installer or in the current directory is run instead.
QString ScriptHost()
{
    const QString systemRoot = qEnvironmentVariable("SystemRoot");
    if (systemRoot.isEmpty())
        return QStringLiteral("cscript");
    QString path = systemRoot + QStringLiteral("\\System32\\cscript.exe");
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return QLatin1Char('"') + path + QLatin1Char('"');
}

void NotifyAssociationsChanged()
{
    ShellChangeNotify(ShcneAssocChanged, ShcnfIdList);
}

} // namespace

QString CWinSetupManager::InstallRecordKey()
{
    return QStringLiteral("SOFTWARE\\Classes\\") + OemFolderName;
}

QString CWinSetupManager::UninstallKey()
{
    return QStringLiteral("SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + OemFolderName;
}

bool CWinSetupManager::IsShortcutName(const QString &name)
{
    // Windows refuses these characters in file names, and drops a trailing
    // dot or blank (so "." and ".." name no file either).
    static const QString refused = QStringLiteral("<>:\"/\\|?*");
    if (name.isEmpty() || name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return false;
    for (const QChar c : name) {
        if (c.unicode() < 32 || refused.contains(c))
            return false;
    }
    return true;
}

void CWinSetupManager::SetRegistryValue(RegRoot root, const QString &key, const QString &valueName,
                                        const QString &text)
{
    if (!recordingRegistry) {
        RegSet(root, key, valueName, text);
        return;
    }
    // Within an installation's transaction: the earlier value is kept
    // before it is changed, and the first failure stops the writing.
    if (registryFailed)
        return;
    registryFailed = !RecordEarlierValue(root, key, valueName) || !RegSet(root, key, valueName, text);
    if (registryFailed)
        qCInfo(lcSetup, "cannot write the registry value %s of %s", qUtf8Printable(valueName), qUtf8Printable(key));
}

void CWinSetupManager::DeleteRegistryKey(RegRoot root, const QString &key)
{
    RegDelete(root, key);
}

void CWinSetupManager::ReadInstallRecord()
{
    QString value;
    if (RegGet(RegRoot::LocalMachine, InstallRecordKey(), value) && !value.isEmpty())
        previousInstallDir = value;
    acceptedRelease = ReadAcceptedRelease();
}

void CWinSetupManager::WriteInstallRecord()
{
    if (deferInstallRecord)
        return;
    SetRegistryValue(RegRoot::LocalMachine, InstallRecordKey(), QString(), installDir);
    // Only ever raised: another run may have raised it since this one read it.
    if (repositoryRelease > ReadAcceptedRelease()) {
        SetRegistryValue(RegRoot::LocalMachine, InstallRecordKey(), ReleaseValueName(),
                         QString::number(repositoryRelease));
        acceptedRelease = ReadAcceptedRelease();
    }
}

QString CWinSetupManager::ReleaseValueName()
{
    return QStringLiteral("Release");
}

quint64 CWinSetupManager::ReadAcceptedRelease()
{
    QString value;
    if (!RegGet(RegRoot::LocalMachine, InstallRecordKey(), value, ReleaseValueName()) || value.isEmpty())
        return 0;
    bool ok = false;
    const quint64 release = value.toULongLong(&ok);
    return ok ? release : 0;
}

void CWinSetupManager::RegisterFileType(RegRoot root, const QString &dirWithBackslash, const QString &typeName,
                                        const QString &executable, const QString &extension,
                                        const QString &description, int iconIndex)
{
    const QString program = dirWithBackslash + executable;
    SetRegistryValue(root, QStringLiteral("SOFTWARE\\Classes\\%1\\OpenWithProgIds").arg(extension), typeName,
                     QString());
    SetRegistryValue(root, QStringLiteral("SOFTWARE\\Classes\\%1").arg(typeName), QString(), description);
    SetRegistryValue(root, QStringLiteral("SOFTWARE\\Classes\\%1\\Defaulticon").arg(typeName), QString(),
                     program + QStringLiteral(",%1").arg(iconIndex));
    // The %1 is for the shell to fill in.
    SetRegistryValue(root, QStringLiteral("SOFTWARE\\Classes\\%1\\shell\\open\\command").arg(typeName), QString(),
                     QLatin1Char('"') + program + QStringLiteral("\" \"%1\""));
    SetRegistryValue(root, QStringLiteral("SOFTWARE\\Classes\\Applications\\%1\\SupportedTypes").arg(executable),
                     extension, QString());
}

void CWinSetupManager::UnregisterFileType(RegRoot root, const QString &typeName, const QString &executable,
                                          const QString &extension)
{
    DeleteRegistryKey(RegRoot::ClassesRoot, extension);
    DeleteRegistryKey(RegRoot::ClassesRoot, typeName);
    DeleteRegistryKey(root, QStringLiteral("SOFTWARE\\Classes\\%1").arg(extension));
    DeleteRegistryKey(root, QStringLiteral("SOFTWARE\\Classes\\%1").arg(typeName));
    DeleteRegistryKey(root, QStringLiteral("SOFTWARE\\Classes\\Applications\\%1").arg(executable));
}

void CWinSetupManager::RegisterInstallation()
{
    const int icon = BrandIconIndex();
    const QString dir = QString(installDir).replace(QLatin1Char('/'), QLatin1Char('\\'));
    const QString dirWithBackslash = dir + QLatin1Char('\\');
    for (const WinApplication &app : WinApplications) {
        if (app.extension && !app.chosen->isEmpty())
            RegisterFileType(RegRoot::LocalMachine, dirWithBackslash, QLatin1String(app.typeName),
                             QLatin1String(app.executable), QLatin1String(app.extension),
                             QLatin1String(app.description), icon);
    }
    const QString key = UninstallKey();
    const RegRoot root = RegRoot::LocalMachine;
    SetRegistryValue(root, key, QStringLiteral("DisplayIcon"), dir + QStringLiteral("\\%1.exe,0").arg(OemSetupName));
    SetRegistryValue(root, key, QStringLiteral("DisplayName"), OemFolderName);
    SetRegistryValue(root, key, QStringLiteral("DisplayVersion"), QStringLiteral("v1.1.1"));
    SetRegistryValue(root, key, QStringLiteral("InstallDir"), dir);
    SetRegistryValue(root, key, QStringLiteral("Publisher"), OemFolderName);
    SetRegistryValue(root, key, QStringLiteral("UninstallDirectory"), dir);
    SetRegistryValue(root, key, QStringLiteral("UninstallString"), dir + QStringLiteral("\\%1.exe").arg(OemSetupName));
    NotifyAssociationsChanged();
}

void CWinSetupManager::UnregisterInstallation()
{
    DeleteRegistryKey(RegRoot::LocalMachine, QStringLiteral("SOFTWARE\\Classes\\ZkInstallLog"));
    DeleteRegistryKey(RegRoot::LocalMachine, UninstallKey());
    for (const WinApplication &app : WinApplications) {
        if (app.extension && !app.chosen->isEmpty())
            UnregisterFileType(RegRoot::LocalMachine, QLatin1String(app.typeName), QLatin1String(app.executable),
                               QLatin1String(app.extension));
    }
    NotifyAssociationsChanged();
}

int CWinSetupManager::BrandIconIndex()
{
    static const QStringList icons = [] {
        QStringList names;
        for (int i = 1; i <= OemBrandCount; ++i)
            names << QStringLiteral("IDI_ICON%1").arg(i);
        names.sort();
        return names;
    }();
    return icons.indexOf(QStringLiteral("IDI_ICON%1").arg(int(CurrentOemBrand) + 1));
}

void CWinSetupManager::CreateShortcuts()
{
    const int icon = BrandIconIndex();
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    for (const WinApplication &app : WinApplications) {
        if (!app.shortcut || app.chosen->isEmpty())
            continue;
        // The sky dome program carries the brand icons only for brand 15.
        const int index = app.extension ? icon : (CurrentOemBrand == 15 ? 1 : 0);
        CreateShortcut(installDir + QLatin1Char('/') + QLatin1String(app.executable), desktop, CleanName(*app.chosen),
                       index);
    }
}

void CWinSetupManager::CreateShortcut(const QString &target, const QString &linkDir, const QString &name,
                                      int iconIndex)
{
    if (!IsShortcutName(name))
        return;
    const QString staging = QStringLiteral("%1/%2.lnk").arg(installDir, name);
    const QString link = QStringLiteral("%1/%2.lnk").arg(linkDir, name);
    if (!WriteShortcutFile(target, staging, iconIndex))
        return;
    CopyFileWithFlags(staging.toStdWString(), link.toStdWString(), 0);
    QFile::remove(WinLocalPath(staging));
}

bool CWinSetupManager::WriteShortcutFile(const QString &target, const QString &file, int iconIndex)
{
    const QString scriptPath = tempDir + QStringLiteral("/CreateShortcut.vbs");
    QFile script(WinLocalPath(scriptPath));
    if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const std::string bytes = ShortcutScript::FileBytes(
        ShortcutScript::Text(file.toStdWString(), target.toStdWString(), iconIndex));
    const bool written = script.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size());
    script.close();
    if (!written)
        return false;

    const QString nativeScript = QString(scriptPath).replace(QLatin1Char('/'), QLatin1Char('\\'));
    const QString commandLine = ScriptHost() + QStringLiteral(" /nologo \"%1\" 100 200").arg(nativeScript);
    qCInfo(lcSetup, "run: %s", qUtf8Printable(commandLine));
    ProcessHandles handles;
    if (CreateProcessFromCommandLine(commandLine.toStdWString(), CreateNoWindow | NormalPriorityClass, &handles)
        == ErrorSuccess) {
        WaitForProcess(handles.process, Infinite);
        CloseProcessHandle(handles.process);
        CloseProcessHandle(handles.thread);
    }
    std::uint32_t attributes = 0;
    return FileAttributes(QString(file).replace(QLatin1Char('/'), QLatin1Char('\\')).toStdWString(), &attributes)
               == ErrorSuccess
           && !(attributes & FileAttributeDirectory);
}
