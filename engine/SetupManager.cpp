#include "engine/SetupManager.h"

#include "branding/OemBrand.h"
#include "config/InstallData.h"
#include "download/DlProgressBarWnd.h"
#include "translation/Translation.h"

#include "startup/Log.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextStream>
#include <QTimer>
#include <QUrl>

#ifdef Q_OS_UNIX
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

QString OemStem;
QString OemFolderName;
QString OemCfgName;

QString CSetupManager::LastComponent(const QString &urlOrPath)
{
    return urlOrPath.mid(urlOrPath.lastIndexOf(QLatin1Char('/')) + 1);
}

void CSetupManager::Announce(int row, const QString &urlOrPath)
{
    const QString name = LastComponent(urlOrPath);
    emit message(Translate(row) + QLatin1Char(' ') + name.left(name.indexOf(QLatin1Char('.'))));
}

void CSetupManager::ReportUnpackProgress(int percent)
{
    if (percent < 0 || percent > 100)
        return;
    // The download's window shows the unpacking the same way: its bar
    // follows the percentage. The caller's event loop redraws it.
    if (CDlProgressBarWnd *window = downloader.progressWnd) {
        window->receivedBytes = percent;
        window->totalBytes = 100;
        window->statusText.clear();
        window->ShowCounters();
    }
    emit unpackProgress(percent);
}

namespace {

// The name under which a queued package is placed in the installation
// directory: the decoded last component of its URL.
QString packageFileName(const QString &url)
{
    return CSetupManager::LastComponent(QUrl::fromUserInput(url).path(QUrl::FullyDecoded));
}

} // namespace

CSetupManager::CSetupManager()
{
    tempDir = QStandardPaths::writableLocation(QStandardPaths::TempLocation) + QStringLiteral("/ZkSetupTemp");
    OemStem = QLatin1String(OemStems[CurrentOemBrand]);
    OemFolderName = OemStem.left(1).toUpper() + OemStem.mid(1);
    OemCfgName = OemStem + QStringLiteral(".cfg");
    connect(&downloader, &CDownloadManager::finished, this, &CSetupManager::OnDownloadFinished);
    connect(&downloader, &CDownloadManager::canceled, this, &CSetupManager::OnDownloadCanceled);
}

CSetupManager::~CSetupManager() = default;

void CSetupManager::QueuePackage(const QString &url, const QString &application)
{
    downloadQueue.append(url);
    if (!application.isEmpty())
        packageApplications.insert(url, application);
}

void CSetupManager::Install()
{
    uninstalling = false;
    downloadIndex = 0;
    running = false;
    runFailed = false;
    stepFailed = false;
    rollbackReason.clear();
    failedApplications.clear();
    packageApplications.clear();
    downloadQueue.clear();
    missingFiles.clear();
    // The temporary directory comes first: platform clean-up steps write
    // their scripts into it.
    preparationFailed = !CreateTempDir();
    if (preparationFailed)
        return;
    Cleanup();
    WriteInstallRecord();
    downloader.targetDir = tempDir.endsWith(QLatin1Char('/')) ? tempDir : tempDir + QLatin1Char('/');
    if (InstallSoftware) {
        QueuePackage(ServerBaseUrl + QStringLiteral("Common.zip"));
        QueuePackage(ServerBaseUrl + QStringLiteral("Firmwares.zip"));
        QueuePackage(ServerBaseUrl + QStringLiteral("Firmwares.ini"));
        QueuePackage(ServerBaseUrl + QStringLiteral("OEM/") + OemStem + QLatin1Char('/') + OemCfgName);
    }
    if (InstallManuals)
        QueuePackage(ServerBaseUrl + QStringLiteral("Manuals.zip"));
    if (InstallProfiles)
        QueuePackage(ServerBaseUrl + QStringLiteral("Profiles.zip"));
}

void CSetupManager::StartDownloads()
{
    if (preparationFailed) {
        FinishWithOutcome(SetupOutcome::Failed);
        return;
    }
    running = true;
    downloadIndex = 0;
    if (EndIfCanceled())
        return;
    if (downloadQueue.isEmpty()) {
        // Nothing to fetch: the run still ends with its message and done().
        QTimer::singleShot(0, this, [this] {
            if (running && !EndIfCanceled())
                Finish(true);
        });
        return;
    }
    Download(downloadQueue.at(0));
}

void CSetupManager::Download(const QString &url)
{
    retried = false;
    // The message is drawn by processing events: a cancel may arrive here,
    // while the downloader has nothing to abort.
    Announce(739, url);
    if (EndIfCanceled())
        return;
    downloader.url = url;
    downloader.schedule();
}

void CSetupManager::RequestCancel()
{
    cancelRequested = true;
    downloader.downloadCanceled();
}

bool CSetupManager::EndIfCanceled()
{
    if (!cancelRequested || !running)
        return false;
    Finish(false);
    return true;
}

void CSetupManager::PackageFailed(const QString &url)
{
    missingFiles.append(packageFileName(url));
    const QString application = packageApplications.value(url);
    if (!application.isEmpty())
        failedApplications.insert(application);
}

void CSetupManager::OnDownloadFinished()
{
    if (!running || downloadIndex < 0 || downloadIndex >= downloadQueue.size())
        return;
    // Cancelled while the transfer was completing, too late to abort it.
    if (EndIfCanceled())
        return;
    const QString url = downloadQueue.at(downloadIndex);
    const QString stored = downloader.url;
    if (downloader.succeeded && QFileInfo(stored).isFile()) {
        const QString dest = installDir + QLatin1Char('/') + packageFileName(url);
        bool inPlace = PlaceFile(stored, dest);
        if (inPlace && dest.endsWith(QStringLiteral(".zip")))
            inPlace = Unzip(dest);
        if (!inPlace)
            PackageFailed(url);
    } else if (!retried) {
        // Fetch the package itself again, whatever the failed attempt left
        // in the downloader's url.
        retried = true;
        downloader.url = url;
        downloader.schedule();
        return;
    } else {
        PackageFailed(url);
    }
    // Placing and unpacking may process events: a cancel there ends the run.
    if (EndIfCanceled())
        return;
    ++downloadIndex;
    if (downloadIndex < downloadQueue.size())
        Download(downloadQueue.at(downloadIndex));
    else
        Finish(true);
}

void CSetupManager::OnDownloadCanceled()
{
    if (!running)
        return;
    // The downloader was cancelled directly (not through RequestCancel):
    // a cancel all the same.
    cancelRequested = true;
    Finish(false);
}

bool CSetupManager::PlaceFile(const QString &from, const QString &to)
{
    if (QFileInfo::exists(to) && !QFile::remove(to)) {
        qCDebug(lcSetup, "Cannot replace %s", qPrintable(to));
        return false;
    }
    if (!QFile::copy(from, to)) {
        qCDebug(lcSetup, "Cannot copy %s to %s", qPrintable(from), qPrintable(to));
        return false;
    }
    qCInfo(lcSetup, "placed %s", qPrintable(to));
    return true;
}

void CSetupManager::Finish(bool ok)
{
    if (!running)
        return;
    // A cancel during the platform's last steps: the run did not complete.
    const bool cancelled = cancelRequested;
    if (cancelled)
        ok = false;
    running = false;
    runFailed = !ok;
    if (InstallSoftware) {
        WriteVersions(tempDir + QStringLiteral("/Versions.ini"));
        Move(tempDir + QStringLiteral("/Versions.ini"), installDir + QStringLiteral("/Versions.ini"));
    }
    // A run that failed or was cancelled leaves the earlier installation
    // as it was; one whose changes cannot be made final fails.
    if (!CompleteChanges(ok && !stepFailed && !cancelled) && ok && !cancelled)
        stepFailed = true;
    RemoveTempDir();
    if (cancelled)
        FinishWithOutcome(SetupOutcome::Cancelled);
    else if (!ok || stepFailed)
        FinishWithOutcome(SetupOutcome::Failed);
    else if (!missingFiles.isEmpty())
        FinishWithOutcome(SetupOutcome::MissingFiles);
    else
        FinishWithOutcome(SetupOutcome::Succeeded);
}

void CSetupManager::FinishWithOutcome(SetupOutcome result, const QString &reason)
{
    // Every run ends here: the next one starts without a cancel request.
    cancelRequested = false;
    outcome = result;
    outcomeReason = reason;
    emit message(OutcomeMessage());
    emit done();
}

QString CSetupManager::OutcomeMessage() const
{
    switch (outcome) {
    case SetupOutcome::Succeeded:
    case SetupOutcome::MissingFiles: {
        if (uninstalling)
            return Translate(737);
        QString text = Translate(737) + QStringLiteral(" ( %1 ).").arg(installDir);
        if (!missingFiles.isEmpty()) {
            text += QStringLiteral("\n\nWARNING - Missing files :\n");
            for (const QString &name : missingFiles)
                text += QLatin1Char('\n') + name;
        }
        return text;
    }
    case SetupOutcome::Failed:
        return outcomeReason.isEmpty() ? Translate(738) : Translate(738) + QStringLiteral(": ") + outcomeReason;
    case SetupOutcome::Cancelled:
        return Translate(738);
    case SetupOutcome::WrongPassword:
        return Translate(736);
    case SetupOutcome::NothingToDo:
        return outcomeReason;
    }
    return Translate(738);
}

void CSetupManager::WriteVersions(const QString &path)
{
    QStringList versions;
    for (const AppData &app : Apps) {
        if (app.chosen->isEmpty())
            versions << *app.installedVersion;
        else if (runFailed || failedApplications.contains(QLatin1String(app.key)))
            versions << QString(); // not (or no longer) in place: offer it again next time
        else
            versions << *app.serverVersion;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    stream << FormatVersions(versions);
}

void CSetupManager::SetInstallDir(const QString &dir)
{
    installDir = dir;
}

QString CSetupManager::InstallParentDir() const
{
    const int slash = installDir.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? installDir : installDir.left(slash);
}

QString CSetupManager::InstallFolderName() const
{
    const int slash = installDir.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? installDir : installDir.mid(slash + 1);
}

void CSetupManager::Uninstall()
{
    uninstalling = true;
    InstallSoftware = true;
    InstallManuals = true;
    InstallProfiles = true;
    InstallDrivers = true;
    if (!previousInstallDir.isEmpty())
        installDir = previousInstallDir;
    stepFailed = false;
    preparationFailed = !CreateTempDir();
    if (preparationFailed)
        return;
    Cleanup();
}

bool CSetupManager::CreateTempDir()
{
#ifdef Q_OS_UNIX
    // The temporary location is shared by all users, and scripts written
    // here may run as root: use only a real directory of our own, 0700.
    const QByteArray path = QFile::encodeName(tempDir);
    struct stat st;
    if (::lstat(path.constData(), &st) != 0) {
        if (::mkdir(path.constData(), 0700) != 0) {
            qCDebug(lcSetup, "Cannot create %s", path.constData());
            return false;
        }
        if (::lstat(path.constData(), &st) != 0)
            return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        // Another user's folder, or a link, under the shared name: never
        // used, and it does not stop the run either.
        qCDebug(lcSetup, "Not using %s: not a directory of this user", path.constData());
        QByteArray pattern = path + "-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            qCDebug(lcSetup, "Cannot create a private temporary directory beside %s", path.constData());
            return false;
        }
        tempDir = QFile::decodeName(pattern);
        return true;
    }
    if ((st.st_mode & 07777) != 0700 && ::chmod(path.constData(), 0700) != 0)
        return false;
    return true;
#else
    if (QFileInfo(tempDir).isDir())
        return true;
    return QDir().mkdir(tempDir);
#endif
}

void CSetupManager::RemoveTempDir()
{
    QFileInfo info(tempDir);
    if (info.isSymLink()) {
        qCDebug(lcSetup, "Not removing %s: it is a symbolic link", qPrintable(tempDir));
        return;
    }
    if (info.isDir())
        QDir(tempDir).removeRecursively();
}

bool CSetupManager::Unzip(const QString &archive)
{
    Q_UNUSED(archive);
    return true;
}

bool CSetupManager::CompleteChanges(bool keep)
{
    return keep;
}

void CSetupManager::MakeDir(const QString &path) { Q_UNUSED(path); }
void CSetupManager::RemoveDir(const QString &path) { Q_UNUSED(path); }
void CSetupManager::Move(const QString &from, const QString &to) { Q_UNUSED(from); Q_UNUSED(to); }
void CSetupManager::ReadInstallRecord() {}
void CSetupManager::WriteInstallRecord() {}
void CSetupManager::Cleanup() {}
void CSetupManager::PostInstall() {}
void CSetupManager::RunDriverInstaller() {}
