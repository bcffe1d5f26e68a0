// CWinSetupManager: what the Windows engine writes outside the installation
// directory (install record, document types, uninstall entry, shortcuts on
// the desktop and in the Start menu).

#include "engine/win/WinSetupManager.h"

#include "branding/OemBrand.h"
#include "config/InstallData.h"
#include "engine/win/WinRegistry.h"
#include "startup/Log.h"

#include <QStandardPaths>
#include <QStringList>

using namespace WinPlatform;

namespace {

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

QString CWinSetupManager::StartMenuValueName()
{
    return QStringLiteral("StartMenuFolder");
}

QString CWinSetupManager::StartMenuFolder() const
{
    QString folder;
    if (uninstalling) {
        // Where the installation put it, which the all-users Start menu may
        // no longer be.
        RegGet(RegRoot::LocalMachine, InstallRecordKey(), folder, StartMenuValueName());
    } else {
        const QString programs = QString::fromStdWString(CommonProgramsFolder());
        if (!programs.isEmpty())
            folder = programs + QLatin1Char('\\') + OemFolderName;
    }
    return folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

QString CWinSetupManager::DesktopFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

// The desktop is the installing user's: a program of hers may have put a
// junction or symbolic link in its place, or in the place of a folder above
// it, so that the elevated run makes or removes a shortcut in a folder she
// may not change. It is opened as itself and held until the run ends; one
// that goes through a link, or that the system takes for another folder,
// is not used: the run goes on without desktop shortcuts.
void CWinSetupManager::HoldDesktop()
{
    transactionFs.ReleaseFolders();
    const QString desktop = DesktopFolder();
    if (desktop.isEmpty())
        return;
    const QString refusal = transactionFs.HoldFolder(desktop);
    if (!refusal.isEmpty())
        qCInfo(lcSetup, "the desktop %s is not used: %s. No shortcut is made, replaced or removed there in this run",
               qUtf8Printable(desktop), qUtf8Printable(refusal));
}

QList<CWinSetupManager::Shortcut> CWinSetupManager::Shortcuts(bool arrivedOnly) const
{
    QList<Shortcut> shortcuts;
    const int icon = BrandIconIndex();
    QString desktop = DesktopFolder();
    if (!desktop.isEmpty() && !transactionFs.Usable(desktop))
        desktop.clear();
    const QString startMenu = StartMenuFolder();
    for (const WinApplication &app : WinApplications) {
        if (!app.shortcut || app.chosen->isEmpty() || (arrivedOnly && ApplicationFailed(QLatin1String(app.key))))
            continue;
        const QString name = CleanName(*app.chosen);
        if (!IsShortcutName(name))
            continue;
        Shortcut shortcut;
        shortcut.name = name;
        shortcut.target = installDir + QLatin1Char('/') + QLatin1String(app.executable);
        // The sky dome program carries the brand icons only for brand 15.
        shortcut.iconIndex = app.extension ? icon : (CurrentOemBrand == 15 ? 1 : 0);
        if (!desktop.isEmpty()) {
            shortcut.link = desktop + QLatin1Char('/') + name + QStringLiteral(".lnk");
            shortcuts << shortcut;
        }
        if (!startMenu.isEmpty()) {
            shortcut.link = startMenu + QLatin1Char('/') + name + QStringLiteral(".lnk");
            shortcuts << shortcut;
        }
    }
    return shortcuts;
}

WinPlatform::Status CWinSetupManager::WriteShortcutFile(const Shortcut &shortcut, const QString &file) const
{
    const auto native = [](QString path) { return path.replace(QLatin1Char('/'), QLatin1Char('\\')).toStdWString(); };
    ShellLink link;
    link.target = native(shortcut.target);
    link.workingDirectory = native(installDir);
    // Without an index the shell shows the program's first icon.
    if (shortcut.iconIndex >= 0) {
        link.iconPath = link.target;
        link.iconIndex = shortcut.iconIndex;
    }
    link.description = shortcut.name.toStdWString();
    return CreateShellLink(native(file), link);
}
