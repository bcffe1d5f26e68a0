#pragma once

#include "engine/SetupManager.h"
#include "engine/unix/RootShell.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class QFile;
class QTextStream;

// What both Unix engines share: the administrator password and the root
// shell (a CRootShell of its own, whose members it passes on under the same
// names), the Unix file operations and the installation record under
// "/usr/local/".
class CUnixSetupManager : public CSetupManager
{
    Q_OBJECT

private:
    // First among the members: the references below are bound to its own.
    CRootShell m_rootShell;

public:
    CUnixSetupManager();
    ~CUnixSetupManager() override;

    // The root shell's password, where it comes from unattended, the time
    // limit of its check and the programs that start the shell (RootShell.h),
    // under the names the engines and their callers use.
    QString &sudoPassword = m_rootShell.sudoPassword;
    std::function<bool(QString &password)> &passwordSource = m_rootShell.passwordSource;
    int &passwordCheckTimeoutMs = m_rootShell.passwordCheckTimeoutMs;
    static inline QString &sudoProgram = CRootShell::sudoProgram;
    static inline QString &shProgram = CRootShell::shProgram;
    // The program whose root steps ("--root-unpack", "--root-place",
    // "--root-remove") root runs; empty: this program.
    static QString unpackProgram;

    // Every path this and earlier runs put into the system (files, links,
    // folders), kept root-owned beside the record; the uninstallation
    // removes exactly these.
    QStringList placedPaths;
    QString PlacedListPath() const;
    // Set by Uninstall() for its clean-up: the launchers and programs go
    // only then; an installation replaces them in place.
    using CSetupManager::uninstalling;
    // Package files (as "Qt.zip", "Firmwares.ini") put in place in this run:
    // the platform integrates only what arrived.
    QSet<QString> placedPackages;

    // Why the installation folder cannot be used (empty: it can). On
    // success installDir holds the checked absolute path.
    QString CheckInstallDir();
    // Why users other than root and this one could change the absolute
    // folder path or put something else in its place (empty: they cannot).
    static QString FolderPathProblem(const QString &path);

    // Folder of the installation record, with its trailing slash.
    QString recordDir = QStringLiteral("/usr/local/");

    // Commands as root through the root shell, which ends with the run
    // (done()); see CRootShell for how sudo is started and when it checks
    // the password.
    // Each line a step prints as it runs goes through NoteStepLine().
    QByteArray RunCommand(const QString &command) { return RunCommand(command, nullptr); }
    QByteArray RunCommand(const QString &command, int *exitCode)
    {
        return m_rootShell.RunCommand(command, exitCode, [this](const QByteArray &line) { NoteStepLine(line); });
    }
    QByteArray RunCommand(const QString &command, int *exitCode, const std::function<void(const QByteArray &line)> &onLine)
    {
        return m_rootShell.RunCommand(command, exitCode, [this, &onLine](const QByteArray &line) {
            NoteStepLine(line);
            onLine(line);
        });
    }
    // A step that waits for another one of the same installation says so
    // (shown, so that a run that waits is never a silent one); a user's file
    // that a merge kept is logged.
    void NoteStepLine(const QByteArray &line);
    QByteArray RunCommandFor(const QString &command, int *exitCode, int timeoutMs)
    {
        return m_rootShell.RunCommandFor(command, exitCode, timeoutMs);
    }
    void CloseRootSession() { m_rootShell.CloseRootSession(); }
    // The prompt, where there is one, opens over parentWidget (the wizard's
    // window; none in an unattended run).
    bool AskPassword() { return m_rootShell.AskPassword(parentWidget); }
    // Both return whether the step succeeded. Copy puts root's copy (0644)
    // of `from` at exactly `to`, replacing only a file of root's there.
    bool Copy(const QString &from, const QString &to);
    bool RunScript(const QString &path);

    // The value as one shell word between double quotes, expanding nothing.
    static QString Q(const QString &value) { return CRootShell::Q(value); }

    QString RecordPath() const;
    // The paths in `folder` whose names begin with one of `prefixes` that
    // the list of placed paths names (what an earlier run placed there).
    QStringList PlacedBefore(const QString &folder, const QStringList &prefixes) const;
    // The highest repository release accepted here (UnixRelease.cpp): one
    // number in a root-owned file, mode 0644, beside the record.
    QString ReleasePath() const;
    quint64 ReadAcceptedRelease() const;
    // Raises it to repositoryRelease as root; false when that fails.
    bool WriteAcceptedRelease();

    // The end of a run: on success, the earlier files put aside, the staged
    // packages merged into the installation folder, the platform's
    // application files and post-install script, then its driver step; then
    // the base steps, which complete the transaction.
    void Finish(bool ok) override;
    bool CompleteChanges(bool keep) override;

    // The "--root-place" operations that put aside what the "sudo rm -f"
    // and "sudo rm -rf" lines of a generated clean-up script remove: a
    // path, or the entries of a folder that match a pattern.
    static QString RetireOperationsOf(const QString &script);

    // An installation is one transaction (engine/transaction): its journal,
    // root's (0600) beside the record, and the folder in the installation
    // folder that the packages are unpacked into until they are complete.
    QString JournalPath() const;
    QString StagePath() const;
    // Completes or undoes what an interrupted run left in the journal; the
    // log says which. False when that did not succeed.
    bool RecoverUnfinished();
    // The message of a run that found such a run and could not undo it.
    QString RecoveryFailure() const;
    bool Unzip(const QString &archive) override;
    void MakeDir(const QString &path) override;
    void RemoveDir(const QString &path) override;
    void Move(const QString &from, const QString &to) override;
    void ReadInstallRecord() override;
    bool InterruptedInstallation() const override;
    void WriteInstallRecord() override;
    void RemoveTempDir() override;
    void Uninstall() override;

protected:
    // The installation directory belongs to root: files go in as root.
    bool PlaceFile(const QString &from, const QString &to) override;

    // The start of Install(): asks for the password and ends the run with
    // "Invalid password" when it is refused.
    bool PasswordGate();

    // The start of both engines' Install(): the password gate, the base
    // preparation and the installation directory made as root. False when
    // the run has already ended.
    bool BeginInstall();

    // Finish(true) with applications: what the platform completes before
    // its post-install script runs.
    virtual void PrepareApplications() {}
    // Finish(true): puts aside, in the run's transaction, what the
    // platform's clean-up removes before the new files go in.
    virtual void RetireEarlier() {}

    // Set while the run's transaction is open: the root steps of the run
    // journal their changes, each with the run's token (a step of a run
    // that ended, killed and then undone by a later start, changes
    // nothing). The first step begins the journal.
    bool journaled = false;
    QString m_runToken;
    bool m_journalBegun = false;
    void BeginJournal();

    // The folder an archive is unpacked into: the temporary directory for
    // names ending in "Qt.zip" or "Drivers.zip", else the installation
    // directory.
    virtual QString UnzipDestination(const QString &archive) const;

    // Creates `path` afresh (an older file or link of that name is removed)
    // with the given permissions, whatever the umask, and opens it for
    // writing. Generated scripts are owner-only: they run as root.
    static bool OpenNewFile(QFile &file, const QString &path, int mode);

    // Creates `path` as OpenNewFile does and writes what `write` puts into
    // its UTF-8 text stream; false when any of it could not be written.
    static bool WriteText(const QString &path, int mode, const std::function<void(QTextStream &)> &write);
    static bool WriteScript(const QString &path, const std::function<void(QTextStream &)> &write)
    {
        return WriteText(path, 0700, write);
    }

    // Marks the run as failed (stepFailed) and says why in the log.
    void StepFailed(const QString &what);
    // Writes a generated script and runs it as root; a script that cannot
    // be written or does not succeed fails the run.
    void WriteAndRun(const QString &path, bool written);

    // Set when sudo accepted the password in the current run.
    bool &passwordAccepted = m_rootShell.passwordAccepted;

    // The program root starts for its steps: this one (or unpackProgram)
    // when nobody else can change it, else a private copy of it.
    QString UnpackProgram();
    // The command line that starts that program's root step `option`
    // (RootSteps.h), to be followed by its arguments.
    QString RootStep(const char *option);
    // Runs "--root-place OPERATIONS" as root (operations as shell words);
    // true when every one succeeded.
    bool PlaceAsRoot(const QString &operations);
    // The start of both engines' Cleanup(): the folder checked again, and
    // taken over by root for an installation. False (the run has failed)
    // when it cannot be used; nothing is to touch it then.
    bool HoldInstallDir();

    // Unpacks in-process on a worker thread while the event loop runs.
    bool ExtractInBackground(const QString &archive, const QString &dest);
    bool Placed(const QString &package) const { return placedPackages.contains(package); }
    // Paths of the system the platform step is about to place.
    void AddPlaced(const QString &path);
    void AddPlacedTree(const QString &stagedRoot, const QString &target);
    // Writes the list of placed paths (with the earlier runs') as root.
    bool WritePlacedList();
    // What an uninstallation removes: the listed paths, the log's copy,
    // Versions.ini, the list and the record, but the users' profiles;
    // deepest first.
    QStringList UninstallPaths() const;
    // An uninstallation's clean-up script at `path` (`written`: it was
    // written), made undoable: what it and the listed paths remove, but
    // folders, is put aside in the run's transaction first; then it runs.
    // False when nothing ran because the putting aside failed.
    bool RunUninstallCleanup(const QString &path, bool written);
    // Removes `paths` as root (a folder only once empty); false when that
    // did not succeed.
    bool RemovePlacedPaths(const QStringList &paths);
    // Ends the run's transaction: completes it (keep) or undoes it. True
    // when it was completed.
    bool FinishJournal(bool keep);

private:
    QString m_pendingArchive; // the downloaded package the next Unzip() takes
    // The staging folders of the packages that arrived whole, in order,
    // and those made so far.
    QStringList m_mergeStages;
    QSet<QString> m_madeStages;
    // The current package's staging folder, made on first use (empty when
    // it cannot be made).
    QString PackageStage();
    bool m_recordFailed = false;
    QString m_dirProblem; // why the folder could not be held
    QStringList m_uninstallPaths; // taken before the list is put aside
    // The put-aside of RunUninstallCleanup(); false when it did not succeed.
    bool PutAsideForUninstall(const QString &cleanupScript);
    // Writes `paths`, one a line, to the new file `list` for a root step.
    bool WritePathList(const QString &list, const QStringList &paths);
};
