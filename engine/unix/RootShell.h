#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>

#include <functional>

class QProcess;
class QWidget;

// The administrator password, its prompt, and the root shell through which
// a run executes its commands as root with sudo. It knows nothing of the
// installation: the engine owns one and hands it the window the prompt
// belongs to.
class CRootShell : public QObject
{
    Q_OBJECT

public:
    CRootShell() = default;
    ~CRootShell() override;

    // Held in memory only: it reaches sudo on its standard input once sudo
    // has shown its prompt (a sudo that asks for none never gets it), never
    // on a command line, in the environment or in a file.
    QString sudoPassword;

    // How long the password check may take. Every other command is waited
    // for until it ends.
    int passwordCheckTimeoutMs = 30000;
    // sudo and the shell that starts it, by absolute path (tests put a
    // stand-in in place of sudo).
    static QString sudoProgram;
    static QString shProgram;

    // Where each attempt's password comes from when there is no one to ask
    // (unattended runs): fills the password and returns true, or returns
    // false when there is no (further) password to try. Unset: the prompt.
    std::function<bool(QString &password)> passwordSource;

    // Set when sudo accepted the password in the current run.
    bool passwordAccepted = false;

    // The value as one shell word between double quotes, expanding nothing.
    static QString Q(const QString &value);

    // Runs `command` as root and returns what it wrote to its standard
    // output. The second form also gives the exit status (-1: it could not
    // start or was killed). The event loop runs meanwhile, with user input
    // held back.
    //
    // sudo checks the password once per run: the first command opens a root
    // shell ("sudo -S -k -p PROMPT /bin/sh ...", or "sudo -n -k ..." where
    // sudo asks for no password), which then starts each
    // command as `sudo COMMAND` (a leading "sudo" of the command is not
    // doubled) through sh -c, with its input from /dev/null. The shell
    // reads only from this process's pipe and ends with the run
    // (CloseRootSession(), which the engine calls when its run is done).
    QByteArray RunCommand(const QString &command);
    QByteArray RunCommand(const QString &command, int *exitCode);
    // The same, handing each line of its output to `onLine` (without its
    // line end) while the command still runs.
    QByteArray RunCommand(const QString &command, int *exitCode, const std::function<void(const QByteArray &line)> &onLine);
    // With timeoutMs >= 0: a call of its own, "sudo -S -k -p PROMPT " +
    // command (or "sudo -n -k ") through sh -c, ended after timeoutMs (the
    // password check). With -1:
    // as RunCommand.
    QByteArray RunCommandFor(const QString &command, int *exitCode, int timeoutMs);
    // Ends the root shell (the next command opens another).
    void CloseRootSession();
    // Up to three attempts, each password from passwordSource or else from
    // a prompt over `dialogParent`; true once sudo accepted one (or wants
    // none).
    bool AskPassword(QWidget *dialogParent);

private:
    bool OpenRootSession();
    QByteArray RunInSession(const QString &command, int *exitCode,
                            const std::function<void(const QByteArray &line)> &onLine = {});
    QByteArray RunOnce(const QString &command, int *exitCode, int timeoutMs);
    // Asks sudo, without a password, whether it wants one ("sudo -n -k true").
    bool SudoWantsPassword();
    QProcessEnvironment RunnerEnvironment() const;

    QProcess *m_session = nullptr;
    QByteArray m_sessionMarker; // unguessable: ends each command's output
    QByteArray m_sessionOutput;
    QByteArray m_sessionErrors;
    // Whether sudo asks for a password in this run; when it does not, no
    // password is written anywhere.
    bool m_passwordNeeded = true;
};
