#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class CPwdDlg;

// A stand-in for sudo, put first on PATH: with -S it shows its prompt (-p),
// reads one password line from standard input, logs it and refuses it
// unless it matches the expected one; with -n it fails where it would want
// a password; then it runs its arguments (without a nested "sudo") with the
// test's own rights (a call without options runs at once, as a nested sudo
// does, and as the runner's root shell calls it). Every call's arguments
// are logged, one call a line, each argument in brackets; the start of a
// root shell is counted apart, in sessions(). In capture mode a script run
// as "sh FILE" is not run: the file and a copy of its folder are kept for
// the test.
class SudoStandIn
{
public:
    // Writes the stand-in into `dir` and puts `dir` first on PATH.
    bool install(const QString &dir);

    void setExpectedPassword(const QString &password);
    void setCaptureScripts(bool on);
    // In capture mode, the script of this name ends with status 1 (empty:
    // none does).
    void setFailingScript(const QString &name);
    // Every call with this exact argument fails, saying the disk is full
    // (empty: none does).
    void setFailingCommand(const QString &argument);
    // Like sudo with the user's credentials cached: -S without -k then
    // reads no password and accepts.
    void setCachedCredentials(bool on);
    // Password: every sudo -S -k asks. NoPassword: a rule without one (or
    // root): -n succeeds, -S reads nothing. Unprompted: -n fails, yet -S
    // reads nothing, as if the rule changed between the two.
    enum class Rule { Password, NoPassword, Unprompted };
    void setRule(Rule rule);
    void clearLogs();

    QStringList passwords() const; // one entry per -S call
    QStringList calls() const;     // "[arg][arg]..." per call
    int sessions() const;          // root shells started
    QByteArray environments() const;

    // The captured script NAME, and the copy of its folder at that moment.
    QString capturedScript(const QString &name) const;
    QString capturedFolder(const QString &name) const;
    QStringList capturedScripts() const;

    QString dir;
};

// Answers every password dialog that opens: fills passwordEdit with the next
// answer, then presses Ok (or closes the dialog when `confirm` is false).
// A dialog beyond the prepared answers is closed empty.
class PasswordAnswerer : public QObject
{
    Q_OBJECT

public:
    struct Answer
    {
        QString text;
        bool confirm = true;
    };

    PasswordAnswerer();
    ~PasswordAnswerer() override;

    void expect(const QList<Answer> &list);
    void expect(const QStringList &texts);

    int dialogs = 0;
    QList<Answer> answers;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void answer();
};
