#include "config/SetupConfig.h"

#include "config/InstallData.h"
#include "config/PlatformEngine.h"
#include "engine/SetupManager.h"
#include "startup/Log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

namespace {

bool isLocalFile(const QString &name)
{
    return !name.isEmpty() && QFileInfo(name).isFile();
}


const QString ManifestName = QStringLiteral("SHA256SUMS");
const QString SignatureName = QStringLiteral("SHA256SUMS.minisig");

// The whole of a small file; false when it cannot be read or is larger.
bool readSmallFile(const QString &path, qint64 limit, QByteArray *bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > limit)
        return false;
    *bytes = file.read(limit + 1);
    return bytes->size() <= limit;
}

bool sameBytes(const QString &a, const QString &b)
{
    QByteArray bytesA, bytesB;
    return readSmallFile(a, CSetupConfig::MaxTextFileSize, &bytesA)
        && readSmallFile(b, CSetupConfig::MaxTextFileSize, &bytesB) && bytesA == bytesB;
}

} // namespace

const qint64 CSetupConfig::MaxTextFileSize;
const qint64 CSetupConfig::MaxLogoFileSize;
const qint64 CSetupConfig::MaxManifestSize;
const qint64 CSetupConfig::MaxSignatureSize;
const int CSetupConfig::MaxLogoSide;

QPixmap CSetupConfig::LoadLogo(const QString &path, const QSize &box, QString *error)
{
    QImageReader reader(path);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > MaxLogoSide || size.height() > MaxLogoSide) {
        if (error) {
            *error = size.isValid() ? QStringLiteral("the logo has %1 x %2 pixels, more than %3 on a side")
                                          .arg(size.width())
                                          .arg(size.height())
                                          .arg(MaxLogoSide)
                                    : QStringLiteral("the logo's size cannot be read: %1").arg(reader.errorString());
        }
        return QPixmap();
    }
    if (size.width() > box.width() || size.height() > box.height())
        reader.setScaledSize(size.scaled(box, Qt::KeepAspectRatio));
    const QImage image = reader.read();
    if (image.isNull()) {
        if (error)
            *error = QStringLiteral("the logo cannot be read: %1").arg(reader.errorString());
        return QPixmap();
    }
    return QPixmap::fromImage(image);
}

CSetupConfig::CSetupConfig()
    : CSetupConfig(CreatePlatformEngine())
{
}

CSetupConfig::CSetupConfig(CSetupManager *engine)
    : m_setupManager(engine)
{
    connect(&m_downloader, &CDownloadManager::finished, this, &CSetupConfig::OnDownloadFinished);
    connect(&m_downloader, &CDownloadManager::canceled, this, &CSetupConfig::OnDownloadCanceled);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        if (m_finished)
            return;
        Fail(QStringLiteral("the configuration did not end within %1 seconds").arg(m_deadlineMs / 1000));
        m_downloader.downloadCanceled();
    });
}

void CSetupConfig::Start()
{
    // The files land in the engine's temporary directory: never in one that
    // is a link, a file or another user's.
    m_tempDirReady = m_setupManager->CreateTempDir();
    if (!m_tempDirReady) {
        Fail();
        return;
    }
    m_setupManager->ReadInstallRecord();
    const QString previous = m_setupManager->previousInstallDir;
    if (!previous.isEmpty()) {
        m_setupManager->installDir = previous;
        // After a crash, Versions.ini may already be the new one while the
        // journal says the run is to be undone: counting its applications as
        // up to date would leave nothing to do, and so nothing would recover
        // the folder. Unknown versions lead to an installation, which
        // recovers first.
        if (!m_setupManager->InterruptedInstallation())
            ParseInstalledVersions(previous + QStringLiteral("/Versions.ini"));
    }
    m_useLocalFiles = !IsInstallationFolder(QDir::currentPath(), previous);
    if (!m_useLocalFiles)
        qCInfo(lcSetup).noquote() << QStringLiteral(
            "The current folder %1 is this brand's installation: its files are not taken for the server's.")
                                         .arg(QDir::currentPath());
    m_step = 0;
    const QString tempDir = m_setupManager->tempDir;
    m_downloader.targetDir = tempDir.endsWith(QLatin1Char('/')) ? tempDir : tempDir + QLatin1Char('/');
    m_deadline.start(m_deadlineMs);
    RepositoryManifest.Clear();
    if (TrustedRepositoryKeys.isEmpty()) {
        static bool told = false;
        if (!told)
            qWarning("The download repository is not verified: no repository key is compiled in.");
        told = true;
        Next(QString());
        return;
    }
    m_manifestStep = 0;
    NextManifestStep(QString());
}

// The installed setup program is started from its own folder (a double-click
// in the file manager, the launcher, the uninstall entry), and that folder
// holds the installation's Versions.ini: the versions installed, not the
// server's. So does a folder whose Versions.ini is a copy of it.
bool CSetupConfig::IsInstallationFolder(const QString &folder, const QString &installDir)
{
    if (installDir.isEmpty())
        return false;
    const QString here = QFileInfo(folder).canonicalFilePath();
    const QString installed = QFileInfo(installDir).canonicalFilePath();
    if (!here.isEmpty() && here == installed)
        return true;
    const QString local = QDir(folder).filePath(QStringLiteral("Versions.ini"));
    const QString record = QDir(installDir).filePath(QStringLiteral("Versions.ini"));
    return QFileInfo(local).isFile() && QFileInfo(record).isFile() && sameBytes(local, record);
}

bool CSetupConfig::UseLocalFile(const QString &name) const
{
    return m_useLocalFiles && isLocalFile(name);
}

// SHA256SUMS, then its signature; then the signature is checked and the
// configuration goes on with the brand INI.
void CSetupConfig::NextManifestStep(const QString &file)
{
    ++m_manifestStep;
    switch (m_manifestStep) {
    case 1:
        if (UseLocalFile(ManifestName))
            NextManifestStep(ManifestName);
        else
            Fetch(ServerBaseUrl + ManifestName, MaxManifestSize, false);
        break;
    case 2:
        m_manifestFile = file;
        // A local manifest goes with a local signature.
        if (UseLocalFile(ManifestName) && file == ManifestName)
            NextManifestStep(SignatureName);
        else
            Fetch(ServerBaseUrl + SignatureName, MaxSignatureSize, false);
        break;
    default: {
        m_manifestStep = 0;
        QByteArray list;
        QByteArray signature;
        if (!readSmallFile(m_manifestFile, MaxManifestSize, &list)) {
            Fail(QStringLiteral("the repository's manifest %1 cannot be read").arg(m_manifestFile));
            return;
        }
        if (!readSmallFile(file, MaxSignatureSize, &signature)) {
            Fail(QStringLiteral("the manifest's signature %1 cannot be read").arg(file));
            return;
        }
        QString error;
        if (!RepositoryManifest.Load(list, signature, TrustedRepositoryKeys, QUrl(ServerBaseUrl), &error)) {
            Fail(QStringLiteral("the repository's manifest is not trusted: %1").arg(error));
            return;
        }
        // Correctly signed, but older than what this computer accepted, or
        // expired: the same for a local pair as for the server's.
        const QString refusal =
            RepositoryManifest.Refusal(m_setupManager->acceptedRelease, QDateTime::currentDateTimeUtc());
        if (!refusal.isEmpty()) {
            m_refusal = m_manifestFile == ManifestName
                ? QStringLiteral("The signed list %1 in the current folder is not used: %2.").arg(ManifestName, refusal)
                : QStringLiteral("The download repository %1 is not used: %2.").arg(ServerBaseUrl, refusal);
            RepositoryManifest.Clear();
            Fail(m_refusal);
            return;
        }
        m_setupManager->repositoryRelease = RepositoryManifest.Release();
        Next(QString());
        break;
    }
    }
}

// A file in the current directory replaces a download only when it is the
// one the signed manifest lists; any other is left alone and the server's
// file is fetched.
bool CSetupConfig::LocalFileTrusted(const QString &name, const QString &relativePath)
{
    if (TrustedRepositoryKeys.isEmpty())
        return true;
    ManifestEntry entry;
    QString error;
    if (!RepositoryManifest.LookupPath(relativePath, &entry))
        error = QStringLiteral("the repository's signed manifest does not list %1").arg(relativePath);
    else if (CRepositoryManifest::FileMatches(name, entry, &error))
        return true;
    qWarning("The local file %s is not used: %s; it is downloaded instead.", qUtf8Printable(name),
             qUtf8Printable(error));
    return false;
}

void CSetupConfig::TakeLocalOrFetch(const QString &name, const QString &relativePath, qint64 sizeLimit)
{
    if (UseLocalFile(name) && LocalFileTrusted(name, relativePath))
        Next(name);
    else
        Fetch(ServerBaseUrl + relativePath, sizeLimit);
}

void CSetupConfig::Next(const QString &file)
{
    if (m_finished)
        return;
    ++m_step;
    const QString brandPath = QStringLiteral("OEM/") + OemStem + QLatin1Char('/');
    switch (m_step) {
    case 1: {
        const QString name = OemStem + QStringLiteral(".ini");
        TakeLocalOrFetch(name, brandPath + name, MaxTextFileSize);
        break;
    }
    case 2: {
        ParseOemIni(file);
        const QString name = QStringLiteral("Versions.ini");
        TakeLocalOrFetch(name, name, MaxTextFileSize);
        break;
    }
    case 3:
        ParseVersions(file);
        TakeLocalOrFetch(OemLogo, brandPath + OemLogo, MaxLogoFileSize);
        break;
    default: {
        // The logo's size is read from its header: a picture too large to
        // decode safely ends the configuration like a failed download.
        QImageReader reader(file);
        const QSize size = reader.size();
        if (size.isValid() && (size.width() > MaxLogoSide || size.height() > MaxLogoSide)) {
            Fail(QStringLiteral("the logo %1 has %2 x %3 pixels, more than %4 on a side")
                     .arg(file)
                     .arg(size.width())
                     .arg(size.height())
                     .arg(MaxLogoSide));
            return;
        }
        OemLogoPath = file;
        m_online = true;
        m_finished = true;
        m_deadline.stop();
        break;
    }
    }
}

void CSetupConfig::Fetch(const QString &url, qint64 sizeLimit, bool checkManifest)
{
    m_downloader.url = url;
    m_downloader.sizeLimit = sizeLimit;
    m_downloader.checkManifest = checkManifest;
    m_downloader.schedule();
}

void CSetupConfig::Fail(const QString &reason)
{
    if (!reason.isEmpty() && !m_finished)
        qWarning("Configuration failed: %s", qUtf8Printable(reason));
    m_online = false;
    m_finished = true;
    m_deadline.stop();
}

void CSetupConfig::OnDownloadFinished()
{
    if (m_finished)
        return;
    // After a success url holds the stored file, possibly under a numbered
    // name when a file of the same name already lay there.
    if (!m_downloader.succeeded || !QFileInfo(m_downloader.url).isFile())
        Fail(m_downloader.resultText.trimmed());
    else if (m_manifestStep > 0)
        NextManifestStep(m_downloader.url);
    else
        Next(m_downloader.url);
}

void CSetupConfig::OnDownloadCanceled()
{
    if (!m_finished)
        Fail();
}
