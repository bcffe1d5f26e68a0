#pragma once

#include "download/DownloadManager.h"

#include <QObject>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QTimer>

class CSetupManager;

// Obtains the brand INI, the server's Versions.ini and the brand logo, one
// after the other, fills the installation data from them and creates the
// installation engine. A file of the same name in the current directory is
// used instead of its download, unless the current directory is this brand's
// installation (whose Versions.ini lists the installed versions).
//
// While repository keys are trusted (TrustedRepositoryKeys), the repository's
// signed manifest (SHA256SUMS and SHA256SUMS.minisig) comes first, and every
// file after it, downloaded or local, must match it. A missing, malformed or
// wrongly signed manifest ends the configuration like a failed download; so
// does a signed one whose release is older than the highest this computer
// accepted (the engine's acceptedRelease) or whose expiry has passed
// (m_refusal says which).
//
// Bounds on what the server sends: each file has a size cap, the logo a
// pixel cap read from its header, and the whole configuration a deadline.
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
    // The whole configuration ends (as failed) after this long.
    int m_deadlineMs = 60000;
    // Set when a correctly signed repository was refused all the same: an
    // older release than this computer accepted before, or an expired one.
    // Says so in a sentence for the user.
    QString m_refusal;

    static const qint64 MaxTextFileSize = 1024 * 1024;      // brand INI, Versions.ini
    static const qint64 MaxLogoFileSize = 8 * 1024 * 1024;
    static const qint64 MaxManifestSize = 8 * 1024 * 1024;  // SHA256SUMS
    static const qint64 MaxSignatureSize = 4096;           // SHA256SUMS.minisig
    static const int MaxLogoSide = 4096;                   // pixels
    // The space the wizard gives the logo.
    static QSize LogoBox() { return QSize(400, 200); }

    // The logo at path, checked against the pixel cap before it is decoded
    // and scaled down to fit `box`; a null pixmap when it cannot be used.
    static QPixmap LoadLogo(const QString &path, const QSize &box = LogoBox(), QString *error = nullptr);

    void Start();
    void Next(const QString &file);

    // folder is the installation in installDir, or holds a copy of its
    // Versions.ini: its files are never taken for the server's.
    static bool IsInstallationFolder(const QString &folder, const QString &installDir);

public slots:
    void OnDownloadFinished();
    void OnDownloadCanceled();

private:
    void Fetch(const QString &url, qint64 sizeLimit, bool checkManifest = true);
    void Fail(const QString &reason = QString());
    void NextManifestStep(const QString &file);
    bool LocalFileTrusted(const QString &name, const QString &relativePath);
    bool UseLocalFile(const QString &name) const;
    void TakeLocalOrFetch(const QString &name, const QString &relativePath, qint64 sizeLimit);

    // Files in the current directory may replace downloads (false in the
    // installation's own folder).
    bool m_useLocalFiles = true;

    // 0: not fetching the manifest; 1: SHA256SUMS; 2: its signature.
    int m_manifestStep = 0;
    QString m_manifestFile;
    QTimer m_deadline;
};
