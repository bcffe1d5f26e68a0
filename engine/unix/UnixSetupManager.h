#pragma once

#include "engine/SetupManager.h"

#include <QByteArray>
#include <QString>

#include <functional>

class QFile;
class QTextStream;

// What both Unix engines share: the administrator password and its prompt,
// a runner that executes one shell command as root through sudo, the Unix
// file operations and the installation record under "/usr/local/".
class CUnixSetupManager : public CSetupManager
{
    Q_OBJECT

public:
    CUnixSetupManager();
    ~CUnixSetupManager() override;

    // Held in memory only: it reaches sudo on its standard input, never on a
    // command line, in the environment or in a file.
    QString sudoPassword;

    // Where each attempt's password comes from when there is no one to ask
    // (unattended runs): fills the password and returns true, or returns
    // false when there is no (further) password to try. Unset: the prompt.
    std::function<bool(QString &password)> passwordSource;

    // How long RunCommand waits for a command to end.
    int commandTimeoutMs = 30000;
    // Folder of the installation record, with its trailing slash.
    QString recordDir = QStringLiteral("/usr/local/");

    // Runs `command` as root ("sudo -S -k " + command, through sh -c) and
    // returns what it wrote to its standard output so far. The second form
    // also gives the exit status, -1 when the command did not end in time.
    QByteArray RunCommand(const QString &command);
    QByteArray RunCommand(const QString &command, int *exitCode);
    bool AskPassword();
    void Copy(const QString &from, const QString &to);
    void RunScript(const QString &path);

    // The value as one shell word between double quotes, expanding nothing.
    static QString Q(const QString &value);

    QString RecordPath() const;

    // The end of a run: on success, the platform's application files and
    // post-install script, then its driver step; then the base steps.
    void Finish(bool ok) override;
    bool Unzip(const QString &archive) override;
    void MakeDir(const QString &path) override;
    void RemoveDir(const QString &path) override;
    void Move(const QString &from, const QString &to) override;
    void ReadInstallRecord() override;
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

    // Set when sudo accepted the password in the current run.
    bool passwordAccepted = false;
};
