#pragma once

#include "download/DownloadManager.h"
#include "engine/SetupOutcome.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class QWidget;

// Brand strings derived from the current brand when the engine is built.
extern QString OemStem;       // the brand's stem, its folder on the server
extern QString OemFolderName; // the stem with an upper-case first letter
extern QString OemCfgName;    // the stem + ".cfg"

// The installation engine: builds the list of packages, downloads them one
// after the other, hands each to the platform and reports the outcome. All
// work on the operating system is done by the platform's overrides.
class CSetupManager : public QObject
{
    Q_OBJECT

public:
    CSetupManager();
    ~CSetupManager() override;

    int downloadIndex = -1;
    bool retried = false;
    QWidget *parentWidget = nullptr;
    QString previousInstallDir;
    QString installDir;
    QString tempDir;
    QStringList downloadQueue;
    QStringList missingFiles;
    CDownloadManager downloader;
    // The highest repository release this computer accepted, kept by the
    // platform beside its installation record (ReadInstallRecord; 0: none),
    // and the release of this run's verified repository (0: not verified),
    // which WriteInstallRecord keeps when it is higher.
    quint64 acceptedRelease = 0;
    quint64 repositoryRelease = 0;

    void StartDownloads();
    void Download(const QString &url);
    // Ends the run: sets its outcome, emits its message (OutcomeMessage)
    // and then done(). `reason` says why a run failed; it follows the
    // "Failed" text.
    void FinishWithOutcome(SetupOutcome outcome, const QString &reason = QString());
    void WriteVersions(const QString &path);
    void SetInstallDir(const QString &dir);
    QString InstallParentDir() const;
    QString InstallFolderName() const;

    // Queues a package that belongs to an application (a key such as
    // "Player"); if it does not end up in place, the application's version is
    // not recorded as installed.
    void QueuePackage(const QString &url, const QString &application = QString());

    // The last component of a URL or path.
    static QString LastComponent(const QString &urlOrPath);

    // Whether a run (installation) is in progress.
    bool IsRunning() const { return running; }

    // How the last run ended; Failed until a run has ended.
    SetupOutcome Outcome() const { return outcome; }
    // Whether the last run was (or the current run is) an uninstallation.
    bool IsUninstallation() const { return uninstalling; }
    // The final message of the last run: "Successfull ( <installDir> )." for
    // an installation (bare for an uninstallation), followed by the list of
    // missing files; "Failed" (with ": " and the reason when one is known);
    // "Invalid password"; for NothingToDo the reason itself.
    QString OutcomeMessage() const;

    // Cancels the current run: a download in flight or queued is aborted at
    // once, and the run ends as failed at its next step boundary (before a
    // download, after a download or unpacking, before a successful end), so
    // a cancel that arrives while a step is working is not lost. The request
    // is cleared when the run ends.
    void RequestCancel();
    bool CancelRequested() const { return cancelRequested; }

signals:
    void show();
    void hide();
    void done();
    void message(const QString &text);
    // How much of the package being unpacked is done, 0 to 100 (after its
    // "Uncompress" message).
    void unpackProgress(int percent);

public slots:
    void OnDownloadFinished();
    void OnDownloadCanceled();

public:
    virtual void Finish(bool ok);
    virtual bool Unzip(const QString &archive);
    virtual void MakeDir(const QString &path);
    virtual void RemoveDir(const QString &path);
    virtual void Move(const QString &from, const QString &to);
    virtual void ReadInstallRecord();
    virtual void WriteInstallRecord();
    virtual void Cleanup();
    virtual void PostInstall();
    virtual void RunDriverInstaller();
    virtual bool CreateTempDir();
    virtual void RemoveTempDir();
    virtual void Install();
    virtual void Uninstall();
    // The end of a run's changes: with `keep`, makes them final (they all
    // stand, and what they replaced goes); otherwise undoes them, so that
    // the earlier installation is exactly as it was. Returns whether the
    // run's changes stand. Platforms without a transaction return `keep`.
    virtual bool CompleteChanges(bool keep);
    // Whether an earlier run's changes were cut short (a crash) and wait to
    // be completed or undone by the next installation or uninstallation.
    virtual bool InterruptedInstallation() const { return false; }

protected:
    // Emits message(): the text of a translation row, a blank, and the file
    // name of urlOrPath up to its first dot ("Player.zip" -> "Player").
    void Announce(int row, const QString &urlOrPath);

    // Shows how far the current unpacking is (0 to 100; anything else is
    // ignored) in the download's window, without processing events, and
    // emits unpackProgress().
    void ReportUnpackProgress(int percent);

    // Puts a received file at its place in the installation directory,
    // replacing an older copy. Platforms that need privileges override it.
    virtual bool PlaceFile(const QString &from, const QString &to);

    // Whether a package of the application (a key such as "Player") failed
    // in the current run.
    bool ApplicationFailed(const QString &application) const { return failedApplications.contains(application); }

    // Set when Install() or Uninstall() could not prepare the run (an unsafe
    // temporary directory); the platform must then not go on.
    bool preparationFailed = false;

    // Set by a platform step that failed (a command or script that did not
    // succeed): the run then ends as failed, never as a success.
    bool stepFailed = false;

    // Why the run's changes were undone (empty: they were not).
    QString rollbackReason;

    // Set by the base Install() (false) and Uninstall() (true); a platform
    // that works before calling them sets it first.
    bool uninstalling = false;

    // For a platform whose run is complete before its last steps end: a
    // cancel that arrives then is too late to undo anything.
    void ForgetCancelRequest() { cancelRequested = false; }

private:
    void PackageFailed(const QString &url);
    // Ends the run as failed when a cancel was requested; true if it did.
    bool EndIfCanceled();

    bool running = false;
    bool runFailed = false;
    SetupOutcome outcome = SetupOutcome::Failed;
    QString outcomeReason;
    bool cancelRequested = false;
    QHash<QString, QString> packageApplications; // URL -> application key
    QSet<QString> failedApplications;
};
