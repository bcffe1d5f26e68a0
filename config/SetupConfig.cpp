#include "config/SetupConfig.h"

#include "config/InstallData.h"
#include "config/PlatformEngine.h"
#include "engine/SetupManager.h"

#include <QFileInfo>

namespace {

bool isLocalFile(const QString &name)
{
    return !name.isEmpty() && QFileInfo(name).isFile();
}

} // namespace

CSetupConfig::CSetupConfig()
    : CSetupConfig(CreatePlatformEngine())
{
}

CSetupConfig::CSetupConfig(CSetupManager *engine)
    : m_setupManager(engine)
{
    connect(&m_downloader, &CDownloadManager::finished, this, &CSetupConfig::OnDownloadFinished);
    connect(&m_downloader, &CDownloadManager::canceled, this, &CSetupConfig::OnDownloadCanceled);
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
        ParseInstalledVersions(previous + QStringLiteral("/Versions.ini"));
    }
    m_step = 0;
    const QString tempDir = m_setupManager->tempDir;
    m_downloader.targetDir = tempDir.endsWith(QLatin1Char('/')) ? tempDir : tempDir + QLatin1Char('/');
    Next(QString());
}

void CSetupConfig::Next(const QString &file)
{
    ++m_step;
    const QString brandFolder = ServerBaseUrl + QStringLiteral("OEM/") + OemStem + QLatin1Char('/');
    switch (m_step) {
    case 1: {
        const QString name = OemStem + QStringLiteral(".ini");
        if (isLocalFile(name))
            Next(name);
        else
            Fetch(brandFolder + name);
        break;
    }
    case 2: {
        ParseOemIni(file);
        const QString name = QStringLiteral("Versions.ini");
        if (isLocalFile(name))
            Next(name);
        else
            Fetch(ServerBaseUrl + name);
        break;
    }
    case 3:
        ParseVersions(file);
        if (isLocalFile(OemLogo))
            Next(OemLogo);
        else
            Fetch(brandFolder + OemLogo);
        break;
    default:
        OemLogoPath = file;
        m_online = true;
        m_finished = true;
        break;
    }
}

void CSetupConfig::Fetch(const QString &url)
{
    m_downloader.url = url;
    m_downloader.schedule();
}

void CSetupConfig::Fail()
{
    m_online = false;
    m_finished = true;
}

void CSetupConfig::OnDownloadFinished()
{
    if (m_finished)
        return;
    // After a success url holds the stored file, possibly under a numbered
    // name when a file of the same name already lay there.
    if (m_downloader.succeeded && QFileInfo(m_downloader.url).isFile())
        Next(m_downloader.url);
    else
        Fail();
}

void CSetupConfig::OnDownloadCanceled()
{
    if (!m_finished)
        Fail();
}
