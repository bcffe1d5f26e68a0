#include "engine/win/WinSetupManager.h"

#include "branding/OemBrand.h"
#include "config/InstallData.h"
#include "translation/Translation.h"

#include "startup/Log.h"

#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QScopedPointer>
#include <QStandardPaths>
#include <QThread>

using namespace WinPlatform;

const WinApplication WinApplications[WinApplicationCount] = {
    {"Player", &ChosenPlayer, "Player.zip", nullptr, "Player.exe", nullptr, true, ".zk2", "player.zk2", "Player files"},
    {"Pro", &ChosenPro, "Pro.zip", nullptr, "Pro.exe", nullptr, true, ".zk3", "pro.zk3", "Pro files"},
    {"Pro2", &ChosenPro2, "Pro2.zip", nullptr, "Pro2.exe", nullptr, true, ".zk5", "pro2.zk5", "Pro 2 files"},
    {"Korvex", &ChosenKorvex, "KORVEX.zip", nullptr, "KORVEX.exe", nullptr, true, ".zk4", "korvex.zk4", "Korvex files"},
    {"Skydome", &ChosenSkydome, "SkyDome.zip", nullptr, "Sky-Dome 2.exe", nullptr, true, nullptr, nullptr, nullptr},
    {"3D", &Chosen3D, "3D.zip", "3D_Data.zip", "3D.exe", "3D_Data", false, nullptr, nullptr, nullptr},
    {nullptr, &ChosenDeviceTool, "DeviceTool.zip", nullptr, "DeviceTool.exe", nullptr, false, nullptr, nullptr,
     nullptr},
};

QString WinLocalPath(const QString &path)
{
    return QString::fromStdWString(LocalPath(path.toStdWString()));
}

namespace {

QString ErrorText(Status code)
{
    return QString::fromStdWString(SystemMessage(code));
}

// A path as the system's process functions are given it.
QString NativePath(QString path)
{
    return path.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

void RemoveFile(const QString &path)
{
    if (QFile::remove(WinLocalPath(path)))
        qCInfo(lcSetup, "removed %s", qUtf8Printable(path));
}

} // namespace

CWinSetupManager::CWinSetupManager()
{
    installDir = QStringLiteral("C:/") + OemFolderName;
}

void CWinSetupManager::Install()
{
    CSetupManager::Install();
    if (preparationFailed) {
        StartDownloads(); // ends the run as failed
        return;
    }
    MakeDir(installDir);
    ProtectInstallDir();
    const QString win = ServerBaseUrl + QStringLiteral("Win/");
    if (InstallSoftware) {
        QueuePackage(win + QStringLiteral("Qt.zip"));
        QueuePackage(win + QStringLiteral("Misc.zip"));
        for (const WinApplication &app : WinApplications) {
            if (app.chosen->isEmpty())
                continue;
            const QString key = QString::fromLatin1(app.key);
            QueuePackage(win + QLatin1String(app.package), key);
            if (app.dataPackage)
                QueuePackage(win + QLatin1String(app.dataPackage), key);
        }
        QueuePackage(win + QStringLiteral("Setup.zip"));
    }
    if (InstallDrivers)
        QueuePackage(win + QStringLiteral("Drivers.zip"));
    if (InstallMidi)
        QueuePackage(win + QStringLiteral("loopMIDISetup.zip"));
    StartDownloads();
}

bool CWinSetupManager::PlaceFile(const QString &from, const QString &to)
{
    const Status rc = CopyFileWithFlags(from.toStdWString(), to.toStdWString(), 0);
    if (rc != ErrorSuccess) {
        qCDebug(lcSetup).noquote() << QStringLiteral("CopyFileEx( %1 ): %2").arg(to, ErrorText(rc));
        return false;
    }
    qCInfo(lcSetup, "placed %s", qUtf8Printable(to));
    return true;
}

bool CWinSetupManager::Unzip(const QString &archive)
{
    Announce(740, archive);
    // Unpacked on a thread of its own while this one keeps handling events,
    // so that the window repaints and timers run. User input waits until the
    // archive is unpacked, as it did while the unpacking blocked this thread.
    const QString local = WinLocalPath(archive);
    // An archive that declares more than its destination can hold is not
    // unpacked at all.
    if (!CZipTool::FitsFreeSpace(local, QFileInfo(local).absolutePath())) {
        RemoveFile(archive);
        return false;
    }
    const bool extracted = CZipTool::InBackground([this, &local] { return zipTool.Extract(local); });
    RemoveFile(archive);
    return extracted;
}

void CWinSetupManager::Move(const QString &from, const QString &to)
{
    const Status rc = CopyFileWithFlags(from.toStdWString(), to.toStdWString(), CopyFileFailIfExists);
    if (rc != ErrorSuccess)
        qCDebug(lcSetup).noquote() << QStringLiteral("CopyFileEx( %1 ): %2").arg(to, ErrorText(rc));
}

void CWinSetupManager::MakeDir(const QString &path)
{
    const QString local = WinLocalPath(path);
    if (!QFileInfo(local).isDir())
        QDir().mkdir(local);
}

// A folder made below C:\ would inherit rights that let every signed-in user
// change what is in it, and so replace the installed programs. The installing
// user and the administrators may change it, the other users only read and run.
// The administrators become its owner first: a folder of that name that
// another user made beforehand would otherwise stay theirs, and an owner may
// always change the access list again.
void CWinSetupManager::ProtectInstallDir()
{
    const std::wstring folder = NativePath(installDir).toStdWString();
    Status rc = SetFolderOwner(folder, Trustee::Administrators);
    if (rc != ErrorSuccess)
        qCDebug(lcSetup).noquote() << QStringLiteral("SetNamedSecurityInfo( %1, owner ): %2").arg(installDir, ErrorText(rc));
    const std::vector<AccessEntry> entries = {
        {Trustee::CurrentUser, FileAllAccess},
        {Trustee::Administrators, FileAllAccess},
        {Trustee::Users, FileReadAndExecute},
    };
    rc = SetFolderAccess(folder, entries);
    if (rc != ErrorSuccess)
        qCDebug(lcSetup).noquote() << QStringLiteral("SetNamedSecurityInfo( %1 ): %2").arg(installDir, ErrorText(rc));
}

void CWinSetupManager::RemoveDir(const QString &path)
{
    const QString local = WinLocalPath(path);
    if (QFileInfo(local).isDir() && QDir(local).removeRecursively())
        qCInfo(lcSetup, "removed %s", qUtf8Printable(path));
}

void CWinSetupManager::RemoveLooseFiles(const QString &dir)
{
    static const QStringList suffixes = {QStringLiteral("aeb"), QStringLiteral("ini"), QStringLiteral("txt"),
                                         QStringLiteral("dll"), QStringLiteral("eff"), QStringLiteral("cfg")};
    const QDir local(WinLocalPath(dir));
    const QFileInfoList files = local.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QFileInfo &file : files) {
        if (suffixes.contains(file.suffix()) && QFile::remove(file.filePath()))
            qCInfo(lcSetup, "removed %s", qUtf8Printable(file.filePath()));
    }
}

void CWinSetupManager::Cleanup()
{
    if (InstallSoftware) {
        RemoveLooseFiles(installDir);
        RemoveDir(installDir + QStringLiteral("/Qt"));
        RemoveDir(installDir + QStringLiteral("/Drivers"));
        RemoveDir(installDir + QStringLiteral("/System"));
        const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        for (const WinApplication &app : WinApplications) {
            if (app.chosen->isEmpty())
                continue;
            RemoveFile(installDir + QLatin1Char('/') + QLatin1String(app.executable));
            const QString name = CleanName(*app.chosen);
            if (app.shortcut && IsShortcutName(name))
                RemoveFile(desktop + QLatin1Char('/') + name + QStringLiteral(".lnk"));
            if (app.dataDir)
                RemoveDir(installDir + QLatin1Char('/') + QLatin1String(app.dataDir));
        }
        RemoveFile(installDir + QLatin1Char('/') + OemSetupName + QStringLiteral(".exe"));
    }
    if (InstallManuals)
        RemoveDir(installDir + QStringLiteral("/Manuals"));
    if (InstallDrivers)
        RemoveDir(installDir + QStringLiteral("/Drivers"));
}

void CWinSetupManager::Finish(bool ok)
{
    if (!IsRunning())
        return;
    if (ok) {
        emit message(Translate(731));
        if (InstallSoftware) {
            RegisterInstallation();
            CreateShortcuts();
            QFile::rename(WinLocalPath(installDir + QStringLiteral("/Setup.exe")),
                          WinLocalPath(installDir + QLatin1Char('/') + OemSetupName + QStringLiteral(".exe")));
        }
        if (InstallDrivers || InstallMidi) {
            emit hide();
            if (InstallDrivers)
                RunDriverInstaller();
            if (InstallMidi)
                RunMidiInstaller();
            emit show();
        }
    }
    CSetupManager::Finish(ok);
}

void CWinSetupManager::RunDriverInstaller()
{
    RunElevatedAndWait(installDir + QStringLiteral("/Drivers/usb dmx drivers.exe"), QString());
}

void CWinSetupManager::RunMidiInstaller()
{
    const QString installer = installDir + QStringLiteral("/loopMIDISetup.exe");
    RunElevatedAndWait(installer, QString());
    RemoveFile(installer);
}

bool CWinSetupManager::RunElevatedAndWait(const QString &file, const QString &parameters)
{
    const std::wstring program = NativePath(file).toStdWString();
    Status rc = VerifyFileTrust(program);
    if (rc != ErrorSuccess) {
        qCDebug(lcSetup).noquote() << QStringLiteral("WinVerifyTrust( %1 ): %2").arg(file, ErrorText(rc));
        return false;
    }
    qCInfo(lcSetup, "run elevated: %s %s", qUtf8Printable(file), qUtf8Printable(parameters));
    Handle process = 0;
    rc = ShellExecuteProcess(L"runas", program, parameters.toStdWString(), &process);
    if (rc != ErrorSuccess) {
        qCDebug(lcSetup).noquote() << QStringLiteral("ShellExecuteEx( %1 ): %2").arg(file, ErrorText(rc));
        return false;
    }
    if (process) {
        WaitForProcess(process, Infinite);
        CloseProcessHandle(process);
    }
    return true;
}

void CWinSetupManager::Uninstall()
{
    CSetupManager::Uninstall();
    if (preparationFailed) {
        FinishWithMessage(Translate(738));
        return;
    }
    UnregisterInstallation();
    FinishWithMessage(Translate(737));
}
