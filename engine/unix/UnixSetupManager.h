#pragma once

#include "engine/SetupManager.h"

#include <QByteArray>
#include <QString>

class QFile;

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

    // Creates `path` afresh (an older file or link of that name is removed)
    // with the given permissions, whatever the umask, and opens it for
    // writing. Generated scripts are owner-only: they run as root.
    static bool OpenNewFile(QFile &file, const QString &path, int mode);
    static bool OpenNewScript(QFile &file, const QString &path) { return OpenNewFile(file, path, 0700); }

    // Set when sudo accepted the password in the current run.
    bool passwordAccepted = false;
};
