#include "engine/win/WinSetupManager.h"

#include "BuildConfig.h"
#include "branding/OemBrand.h"
#include "config/InstallData.h"
#include "engine/win/WinRegistry.h"
#include "translation/Translation.h"

#include "startup/Log.h"

#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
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

// Windows paths name the same file whatever their case and separators.
bool SamePath(const QString &a, const QString &b)
{
    const auto clean = [](QString path) { return QDir::cleanPath(path.replace(QLatin1Char('\\'), QLatin1Char('/'))); };
    return clean(a).compare(clean(b), Qt::CaseInsensitive) == 0;
}

} // namespace

CWinSetupManager::CWinSetupManager()
{
    installDir = QStringLiteral("C:/") + OemFolderName;
    // Every run ends here: what it held, it lets go.
    connect(this, &CSetupManager::done, this, [this] { transactionFs.ReleaseFolders(); });
    for (const QString &publisher : QString::fromUtf8(SETUP_DRIVER_PUBLISHERS).split(QLatin1Char(';'))) {
        if (!publisher.trimmed().isEmpty())
            driverPublishers << publisher.trimmed();
    }
}

void CWinSetupManager::Install()
{
    uninstalling = false;
    arrivedPackages.clear();
    stagedPackages.clear();
    stageDir.clear();
    packageFolders = 0;
    transaction.reset();
    HoldDesktop();
    QString problem;
    if (!RecoverEarlierRun(&problem)) {
        FinishWithOutcome(SetupOutcome::Failed, problem);
        return;
    }
    // Checked before anything is changed, and again once the folder is the
    // administrators': what its former owner put into it meanwhile counts.
    problem = CheckInstallDir();
    if (problem.isEmpty()) {
        MakeDir(installDir);
        ProtectInstallDir();
        problem = CheckInstallDir();
    }
    std::uint32_t attributes = 0;
    if (problem.isEmpty()
        && (FileAttributes(NativePath(installDir).toStdWString(), &attributes) != ErrorSuccess
            || !(attributes & FileAttributeDirectory)))
        problem = QStringLiteral("The installation folder %1 cannot be made.").arg(NativePath(installDir));
    if (!problem.isEmpty()) {
        FinishWithOutcome(SetupOutcome::Failed, problem);
        return;
    }
    // The install record is written with the other registry values, once
    // the files are in place.
    deferInstallRecord = true;
    CSetupManager::Install();
    deferInstallRecord = false;
    if (preparationFailed) {
        StartDownloads(); // ends the run as failed
        return;
    }
    if (!OpenTransaction(&problem)) {
        qCInfo(lcSetup, "the installation cannot start: %s", qUtf8Printable(problem));
        UndoRun();
        RemoveTempDir();
        FinishWithOutcome(SetupOutcome::Failed, problem);
        return;
    }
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

bool CWinSetupManager::PlaceFile(const QString &from, const QString &dest)
{
    // Each received file gets a folder of its own in the stage: a package
    // that does not arrive whole is then simply not merged.
    QString to = dest;
    if (!stageDir.isEmpty()) {
        lastPackageFolder = stageDir + QStringLiteral("/%1").arg(++packageFolders);
        const Status made = WinPlatform::MakeFolder(NativePath(lastPackageFolder).toStdWString());
        if (made != ErrorSuccess) {
            qCDebug(lcSetup).noquote() << QStringLiteral("CreateDirectory( %1 ): %2").arg(lastPackageFolder, ErrorText(made));
            return false;
        }
        to = StagedPath(dest);
    }
    const Status rc = CopyFileWithFlags(from.toStdWString(), to.toStdWString(), 0);
    if (rc != ErrorSuccess) {
        qCDebug(lcSetup).noquote() << QStringLiteral("CopyFileEx( %1 ): %2").arg(to, ErrorText(rc));
        return false;
    }
    qCInfo(lcSetup, "placed %s", qUtf8Printable(to));
    if (!stageDir.isEmpty() && !to.endsWith(QStringLiteral(".zip")))
        stagedPackages << lastPackageFolder;
    return true;
}

QString CWinSetupManager::StagedPath(const QString &dest) const
{
    if (stageDir.isEmpty() || lastPackageFolder.isEmpty())
        return dest;
    return lastPackageFolder + QLatin1Char('/') + LastComponent(dest);
}

bool CWinSetupManager::Unzip(const QString &packageFile)
{
    const QString archive = StagedPath(packageFile);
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
    const bool extracted = CZipTool::InBackground(
        [this, &local](const CZipTool::Progress &report) {
            zipTool.progress = report;
            const bool ok = zipTool.Extract(local);
            zipTool.progress = nullptr;
            return ok;
        },
        [this](int percent) { ReportUnpackProgress(percent); });
    RemoveFile(archive);
    if (extracted) {
        arrivedPackages.insert(LastComponent(archive));
        if (archive != packageFile)
            stagedPackages << lastPackageFolder;
    }
    return extracted;
}

bool CWinSetupManager::PackageArrived(const QString &package) const
{
    if (arrivedPackages.contains(package))
        return true;
    qCDebug(lcSetup, "%s did not arrive in this run: its installer is not started", qUtf8Printable(package));
    return false;
}

void CWinSetupManager::Move(const QString &from, const QString &to)
{
    // The version file of an installation goes in with its transaction; a
    // run that did not complete keeps the earlier one, which describes the
    // files that stay.
    if (versionsInTransaction && SamePath(to, installDir + QStringLiteral("/Versions.ini")))
        return;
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

QString CWinSetupManager::CheckInstallDir() const
{
    // Every part of the path that exists, from the first below the drive.
    const QStringList parts = NativePath(installDir).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    QString path = parts.value(0);
    for (int i = 1; i < parts.size(); ++i) {
        path += QLatin1Char('\\') + parts[i];
        std::uint32_t attributes = 0;
        const Status rc = FileAttributes(path.toStdWString(), &attributes);
        if (rc == ErrorFileNotFound || rc == ErrorPathNotFound)
            break;
        if (rc != ErrorSuccess)
            return QStringLiteral("The installation folder cannot be checked: %1 (%2).").arg(path, ErrorText(rc));
        if (attributes & FileAttributeReparsePoint)
            return QStringLiteral("The installation folder goes through a junction or symbolic link: %1.").arg(path);
        if (!(attributes & FileAttributeDirectory))
            return QStringLiteral("%1 is not a folder.").arg(path);
    }
    const QDir existing(WinLocalPath(installDir));
    QStringList entries = existing.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    // The profiles an uninstallation keeps do not make the folder foreign.
    std::uint32_t profiles = 0;
    if (FileAttributes(NativePath(installDir + QStringLiteral("/Profiles")).toStdWString(), &profiles) == ErrorSuccess
        && (profiles & FileAttributeDirectory) && !(profiles & FileAttributeReparsePoint))
        entries.removeAll(QStringLiteral("Profiles"));
    if (!existing.exists() || entries.isEmpty())
        return QString();
    QString recorded;
    if (RegGet(RegRoot::LocalMachine, InstallRecordKey(), recorded) && !recorded.isEmpty()
        && SamePath(recorded, installDir))
        return QString();
    return QStringLiteral("The installation folder %1 already holds files that are not of an earlier installation of %2.")
        .arg(NativePath(installDir), OemFolderName);
}

// Removed without following a junction or symbolic link: such a link in the
// folder, or the folder itself being one, goes as the link.
void CWinSetupManager::RemoveDir(const QString &path)
{
    const std::wstring native = NativePath(path).toStdWString();
    std::uint32_t attributes = 0;
    if (FileAttributes(native, &attributes) != ErrorSuccess
        || !(attributes & (FileAttributeDirectory | FileAttributeReparsePoint)))
        return;
    const Status rc = RemoveTree(native);
    if (rc == ErrorSuccess)
        qCInfo(lcSetup, "removed %s", qUtf8Printable(path));
    else
        qCDebug(lcSetup).noquote() << QStringLiteral("RemoveTree( %1 ): %2").arg(path, ErrorText(rc));
}

QStringList CWinSetupManager::CleanupTargets() const
{
    QStringList targets;
    const auto folder = [&targets](const QString &path) {
        std::uint32_t attributes = 0;
        if (FileAttributes(NativePath(path).toStdWString(), &attributes) == ErrorSuccess
            && (attributes & (FileAttributeDirectory | FileAttributeReparsePoint)) && !targets.contains(path))
            targets << path;
    };
    const auto file = [&targets](const QString &path) {
        std::uint32_t attributes = 0;
        if (FileAttributes(NativePath(path).toStdWString(), &attributes) == ErrorSuccess
            && !(attributes & FileAttributeDirectory) && !targets.contains(path))
            targets << path;
    };
    // An application whose package did not arrive keeps its files.
    const auto kept = [this](const WinApplication &app) {
        return !uninstalling && app.key && ApplicationFailed(QLatin1String(app.key));
    };
    if (InstallSoftware) {
        static const QStringList suffixes = {QStringLiteral("aeb"), QStringLiteral("ini"), QStringLiteral("txt"),
                                             QStringLiteral("dll"), QStringLiteral("eff"), QStringLiteral("cfg")};
        std::vector<FolderEntry> entries;
        if (ListFolder(NativePath(installDir).toStdWString(), &entries) == ErrorSuccess) {
            for (const FolderEntry &entry : entries) {
                const QString name = QString::fromStdWString(entry.name);
                if (!(entry.attributes & FileAttributeDirectory) && suffixes.contains(QFileInfo(name).suffix()))
                    file(installDir + QLatin1Char('/') + name);
            }
        }
        folder(installDir + QStringLiteral("/Qt"));
        folder(installDir + QStringLiteral("/Drivers"));
        folder(installDir + QStringLiteral("/System"));
        for (const WinApplication &app : WinApplications) {
            if (app.chosen->isEmpty() || kept(app))
                continue;
            file(installDir + QLatin1Char('/') + QLatin1String(app.executable));
            if (app.dataDir)
                folder(installDir + QLatin1Char('/') + QLatin1String(app.dataDir));
        }
        for (const Shortcut &shortcut : Shortcuts(!uninstalling))
            file(shortcut.link);
        if (uninstalling || arrivedPackages.contains(QStringLiteral("Setup.zip")))
            file(installDir + QLatin1Char('/') + OemSetupName + QStringLiteral(".exe"));
    }
    if (InstallManuals)
        folder(installDir + QStringLiteral("/Manuals"));
    if (InstallDrivers)
        folder(installDir + QStringLiteral("/Drivers"));
    return targets;
}

// An installation only takes note here: what goes is put aside once the
// downloads are over, right before the new files are merged (SwapIn).
void CWinSetupManager::Cleanup()
{
    if (!uninstalling)
        return;
    QString problem;
    if (!RemoveCleanupTargets(&problem))
        stepFailed = true;
}

bool CWinSetupManager::RemoveCleanupTargets(QString *problem)
{
    QString why;
    bool ok = OpenTransaction(&why);
    for (const QString &target : CleanupTargets()) {
        if (!ok)
            break;
        ok = transaction->Retire(target);
        if (ok)
            qCInfo(lcSetup, "removed %s", qUtf8Printable(target));
        else
            why = transaction->Error();
    }
    QStringList log;
    if (ok && !CTransaction::Commit(transactionFs, JournalPath(), &log)) {
        ok = false;
        why = QStringLiteral("the journal %1 cannot be completed").arg(JournalPath());
    }
    for (const QString &line : qAsConst(log))
        qCInfo(lcSetup, "commit: %s", qUtf8Printable(line));
    if (!ok) {
        qCInfo(lcSetup, "the removal is undone: %s", qUtf8Printable(why));
        UndoRun();
    }
    transaction.reset();
    if (problem)
        *problem = why;
    return ok;
}

void CWinSetupManager::Finish(bool ok)
{
    // Events may be processed meanwhile (the wizard shows each message at
    // once): a cancel then ends the run through here once more.
    if (!IsRunning() || finishing)
        return;
    finishing = true;
    if (CancelRequested())
        ok = false;
    bool installed = false;
    if (ok) {
        emit message(Translate(731));
        QString reason;
        installed = SwapIn(&reason);
        if (!installed) {
            ok = false;
            qCInfo(lcSetup, "the installation is undone: %s", qUtf8Printable(reason));
        }
    }
    if (!installed)
        UndoRun();
    transaction.reset();
    stageDir.clear();
    if (installed) {
        // Complete: a cancel from now on is too late.
        ForgetCancelRequest();
        if (InstallDrivers || InstallMidi) {
            emit hide();
            if (InstallDrivers)
                RunDriverInstaller();
            if (InstallMidi)
                RunMidiInstaller();
            emit show();
        }
    }
    finishing = false;
    versionsInTransaction = true;
    CSetupManager::Finish(ok);
    versionsInTransaction = false;
}

void CWinSetupManager::RunDriverInstaller()
{
    if (PackageArrived(QStringLiteral("Drivers.zip")))
        RunElevatedAndWait(installDir + QStringLiteral("/Drivers/usb dmx drivers.exe"), QString());
}

void CWinSetupManager::RunMidiInstaller()
{
    const QString installer = installDir + QStringLiteral("/loopMIDISetup.exe");
    if (PackageArrived(QStringLiteral("loopMIDISetup.zip")))
        RunElevatedAndWait(installer, QString());
    RemoveFile(installer);
}

bool CWinSetupManager::IsDriverPublisher(const Signer &signer) const
{
    static const QRegularExpression thumbprint(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    const QString name = QString::fromStdWString(signer.name);
    const QString sha256 = QString::fromStdString(signer.sha256);
    for (const QString &publisher : driverPublishers) {
        if (thumbprint.match(publisher).hasMatch() ? publisher.compare(sha256, Qt::CaseInsensitive) == 0
                                                   : publisher == name)
            return true;
    }
    return false;
}

// The installation folder is the installing user's to change, and so is
// anything a program of that user (elevated or not) may reach: a copy in a
// folder of the administrators' is what is checked and started, and no
// library can be put beside it. C:\Windows\Temp lets users add entries but
// not remove or rename those of others.
QString CWinSetupManager::MakeElevationFolder() const
{
    const QString parent = QString::fromStdWString(WindowsFolder()) + QStringLiteral("\\Temp");
    const std::vector<AccessEntry> entries = {
        {Trustee::Administrators, FileAllAccess},
        {Trustee::System, FileAllAccess},
    };
    Status rc = ErrorAlreadyExists;
    for (int attempt = 0; attempt < 8 && rc == ErrorAlreadyExists; ++attempt) {
        const QString folder = QStringLiteral("%1\\%2 Setup %3")
                                   .arg(parent, OemFolderName)
                                   .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
        rc = CreateFolderWithAccess(folder.toStdWString(), Trustee::Administrators, entries);
        if (rc == ErrorSuccess)
            return folder;
    }
    qCDebug(lcSetup).noquote() << QStringLiteral("CreateDirectory( %1 ): %2").arg(parent, ErrorText(rc));
    return QString();
}

bool CWinSetupManager::RunElevatedAndWait(const QString &file, const QString &parameters)
{
    if (driverPublishers.isEmpty()) {
        qCDebug(lcSetup, "%s is not started: this installer names no publisher of driver installers",
                qUtf8Printable(file));
        return false;
    }
    const QString folder = MakeElevationFolder();
    if (folder.isEmpty())
        return false;
    const auto run = [&] {
        const QString copy = folder + QLatin1Char('\\') + NativePath(file).section(QLatin1Char('\\'), -1);
        Status rc = CopyFileWithFlags(NativePath(file).toStdWString(), copy.toStdWString(), CopyFileFailIfExists);
        if (rc != ErrorSuccess) {
            qCDebug(lcSetup).noquote() << QStringLiteral("CopyFileEx( %1 ): %2").arg(file, ErrorText(rc));
            return false;
        }
        Signer signer;
        rc = VerifyFileSigner(copy.toStdWString(), &signer);
        if (rc != ErrorSuccess) {
            qCDebug(lcSetup).noquote() << QStringLiteral("WinVerifyTrust( %1 ): %2").arg(file, ErrorText(rc));
            return false;
        }
        if (!IsDriverPublisher(signer)) {
            qCDebug(lcSetup).noquote() << QStringLiteral("%1 is signed by \"%2\" (SHA-256 %3), not by a publisher this "
                                                         "installer names")
                                              .arg(file, QString::fromStdWString(signer.name),
                                                   QString::fromStdString(signer.sha256));
            return false;
        }
        qCInfo(lcSetup, "run elevated: %s (signed by %s) %s", qUtf8Printable(copy),
               qUtf8Printable(QString::fromStdWString(signer.name)), qUtf8Printable(parameters));
        Handle process = 0;
        rc = ShellExecuteProcess(L"runas", copy.toStdWString(), parameters.toStdWString(), &process);
        if (rc != ErrorSuccess) {
            qCDebug(lcSetup).noquote() << QStringLiteral("ShellExecuteEx( %1 ): %2").arg(file, ErrorText(rc));
            return false;
        }
        if (process) {
            WaitForProcess(process, Infinite);
            CloseProcessHandle(process);
        }
        return true;
    };
    const bool started = run();
    const Status rc = RemoveTree(folder.toStdWString());
    if (rc != ErrorSuccess)
        qCDebug(lcSetup).noquote() << QStringLiteral("RemoveTree( %1 ): %2").arg(folder, ErrorText(rc));
    return started;
}

void CWinSetupManager::Uninstall()
{
    HoldDesktop();
    QString problem;
    if (!RecoverEarlierRun(&problem)) {
        FinishWithOutcome(SetupOutcome::Failed, problem);
        return;
    }
    CSetupManager::Uninstall();
    if (preparationFailed || stepFailed) {
        RemoveTempDir();
        FinishWithOutcome(SetupOutcome::Failed);
        return;
    }
    // The brand's Start-menu folder goes once its entries are gone, unless
    // someone put something else there.
    const QString startMenu = StartMenuFolder();
    if (!startMenu.isEmpty()) {
        const Status rc = RemoveEmptyFolder(NativePath(startMenu).toStdWString());
        if (rc == ErrorSuccess)
            qCInfo(lcSetup, "removed %s", qUtf8Printable(startMenu));
        else if (rc != ErrorFileNotFound && rc != ErrorPathNotFound)
            qCInfo(lcSetup, "kept %s: %s", qUtf8Printable(startMenu), qUtf8Printable(ErrorText(rc)));
    }
    RegistryDeleteValue(RegRoot::LocalMachine, InstallRecordKey().toStdWString(), StartMenuValueName().toStdWString());
    UnregisterInstallation();
    // The installation's own copy of its log goes too, and the folder when
    // nothing of the users' is left in it.
    RemoveFile(installDir + QStringLiteral("/Setup.log"));
    const std::wstring folder = NativePath(installDir).toStdWString();
    Status rc = RemoveEmptyFolder(folder);
    // An empty folder that is still some program's current folder (the
    // uninstaller's own, started in it) goes at the next restart.
    if (rc == ErrorAccessDenied || rc == ErrorSharingViolation) {
        std::vector<FolderEntry> entries;
        if (ListFolder(folder, &entries) == ErrorSuccess && entries.empty()) {
            rc = RemoveAtRestart(folder);
            qCInfo(lcSetup, rc == ErrorSuccess ? "%s is in use: removed at the next restart" : "%s is in use: it stays",
                   qUtf8Printable(NativePath(installDir)));
        }
    }
    FinishWithOutcome(SetupOutcome::Succeeded);
}
