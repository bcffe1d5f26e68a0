#pragma once

#include "download/DownloadManager.h"

#include <QObject>
#include <QString>

class CSetupManager;

// Obtains the brand INI, the server's Versions.ini and the brand logo, one
// after the other, fills the installation data from them and creates the
// installation engine. A file of the same name in the current directory is
// used instead of its download.
class CSetupConfig : public QObject
{
    Q_OBJECT

public:
    // Creates the platform's engine.
    CSetupConfig();
    // Uses the given engine (not owned: the wizard takes it over).
    explicit CSetupConfig(CSetupManager *engine);

    int m_step = 0;
    CDownloadManager m_downloader;
    bool m_finished = false;
    bool m_online = false;
    CSetupManager *m_setupManager = nullptr;
    // The engine's temporary directory was found safe (or created) by
    // Start(); only then may it be removed again.
    bool m_tempDirReady = false;

    void Start();
    void Next(const QString &file);

public slots:
    void OnDownloadFinished();
    void OnDownloadCanceled();

private:
    void Fetch(const QString &url);
    void Fail();
};
