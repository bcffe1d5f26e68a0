#include "engine/unix/RootShell.h"

#include "startup/Log.h"
#include "wizard/PwdDlg.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimer>

QString CRootShell::sudoProgram = QStringLiteral("/usr/bin/sudo");
QString CRootShell::shProgram = QStringLiteral("/bin/sh");

// Whatever ends the engine ends its root shell and leaves no password in
// memory.
CRootShell::~CRootShell()
{
    CloseRootSession();
    sudoPassword.fill(QLatin1Char(' '));
}

QString CRootShell::Q(const QString &value)
{
    QString quoted;
    quoted.reserve(value.size() + 2);
    quoted += QLatin1Char('"');
    for (const QChar c : value) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\') || c == QLatin1Char('$') || c == QLatin1Char('`'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    return quoted;
}

QByteArray CRootShell::RunCommand(const QString &command)
{
    return RunCommand(command, nullptr);
}

QByteArray CRootShell::RunCommand(const QString &command, int *exitCode)
{
    return RunCommandFor(command, exitCode, -1);
}

QByteArray CRootShell::RunCommand(const QString &command, int *exitCode,
                                  const std::function<void(const QByteArray &line)> &onLine)
{
    return RunInSession(command, exitCode, onLine);
}

QByteArray CRootShell::RunCommandFor(const QString &command, int *exitCode, int timeoutMs)
{
    if (timeoutMs >= 0)
        return RunOnce(command, exitCode, timeoutMs);
    return RunInSession(command, exitCode);
}

namespace {

QByteArray nonce()
{
    return "zk-" + QByteArray::number(QRandomGenerator::system()->generate64(), 16)
           + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
}

// Hands sudo the password as sudo -S reads it, one line on its standard
// input, once sudo has shown its prompt: a sudo that asks for none (a rule
// without a password, or the installer run as root) reads nothing, and the
// line would go to the command it starts. Counts the prompts: a second one
// means the password was refused. The copy made for writing is wiped.
void answerPrompt(QProcess *process, const QByteArray &prompt, const QString &password, QByteArray &errors, int &prompts)
{
    errors += process->readAllStandardError();
    const int seen = errors.count(prompt);
    if (seen > 0 && prompts == 0) {
        QByteArray input = password.toUtf8();
        input.append('\n');
        process->write(input);
        input.fill('\0');
    }
    prompts = seen;
}

} // namespace

// Nothing the user's PATH names is started as root: sudo and the shell by
// their absolute paths, and the commands they start from the system's own
// folders.
QProcessEnvironment CRootShell::RunnerEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString sudoDir = QFileInfo(sudoProgram).path();
    environment.insert(QStringLiteral("PATH"),
                       sudoDir + QStringLiteral(":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"));
    return environment;
}

QByteArray CRootShell::RunOnce(const QString &command, int *exitCode, int timeoutMs)
{
    if (exitCode)
        *exitCode = -1;
    // -k: the password typed in this run is checked, whatever sudo may have
    // cached for the user's terminal. -n where sudo wants no password: it
    // then fails instead of asking.
    const QString prompt = QString::fromLatin1(nonce() + "-password:");
    const QString options = m_passwordNeeded ? QStringLiteral(" -S -k -p ") + Q(prompt) : QStringLiteral(" -n -k");
    qCInfo(lcSetup, "run: sudo %s %s", m_passwordNeeded ? "-S -k" : "-n -k", qPrintable(command));
    auto *process = new QProcess(this);
    process->setProcessEnvironment(RunnerEnvironment());
    process->setProgram(shProgram);
    process->setArguments({QStringLiteral("-c"), Q(sudoProgram) + options + QLatin1Char(' ') + command});

    // Waited for in a local event loop: the window keeps repainting however
    // long the command takes.
    QEventLoop loop;
    bool ended = false;
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop, [&] {
        ended = true;
        loop.quit();
    });
    connect(process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            ended = true;
            loop.quit();
        }
    });
    QByteArray errors;
    int prompts = 0;
    if (m_passwordNeeded) {
        connect(process, &QProcess::readyReadStandardError, &loop, [&] {
            answerPrompt(process, prompt.toLatin1(), sudoPassword, errors, prompts);
            // Refused: sudo asks again, and is given nothing more.
            if (prompts > 1)
                process->closeWriteChannel();
        });
        process->start(QIODevice::ReadWrite);
    } else {
        process->setStandardInputFile(QProcess::nullDevice());
        process->start(QIODevice::ReadOnly);
    }

    QTimer deadline;
    if (timeoutMs >= 0) {
        deadline.setSingleShot(true);
        connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        deadline.start(timeoutMs);
    }
    if (!ended)
        loop.exec(QEventLoop::ExcludeUserInputEvents);

    if (process->error() == QProcess::FailedToStart) {
        qCDebug(lcSetup, "Cannot start %s: %s", qPrintable(shProgram), qPrintable(process->errorString()));
        delete process;
        return QByteArray();
    }
    const QByteArray output = process->readAllStandardOutput();
    if (!ended) {
        // A password check that hangs is ended, so that nothing runs on
        // unseen.
        qCDebug(lcSetup, "Still running after %d ms, stopped: %s", timeoutMs, qPrintable(command));
        process->kill();
        process->waitForFinished(5000);
        delete process;
        return output;
    }
    const int status = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    if (status != 0)
        qCDebug(lcSetup, "Exit status %d: %s", status, qPrintable(command));
    if (exitCode)
        *exitCode = status;
    delete process;
    return output;
}

bool CRootShell::SudoWantsPassword()
{
    const bool saved = m_passwordNeeded;
    m_passwordNeeded = false;
    int status = -1;
    RunOnce(QStringLiteral("true"), &status, passwordCheckTimeoutMs);
    m_passwordNeeded = saved;
    return status != 0;
}

// One password check for the run instead of one per command: sudo's check
// costs a hash of the password (about 150 ms each with yescrypt), and an
// installation runs some forty commands.
bool CRootShell::OpenRootSession()
{
    if (m_session && m_session->state() == QProcess::Running)
        return true;
    CloseRootSession();

    // The marker that ends each command's output is never on a command line
    // (where others could read it): only in what the shell reads from us.
    m_sessionMarker = nonce();
    const QByteArray ready = nonce();
    // A prompt of its own: when it appears a second time, sudo refused the
    // password and waits for another, which it is never given.
    const QByteArray prompt = nonce() + "-password:";
    const QString shell = Q(shProgram) + QStringLiteral(" -c ")
                          + Q(QStringLiteral("echo ") + QString::fromLatin1(ready) + QStringLiteral("; exec ") + Q(shProgram)
                              + QStringLiteral(" -s"));
    const QString options = m_passwordNeeded ? QStringLiteral(" -S -k -p ") + Q(QString::fromLatin1(prompt)) : QStringLiteral(" -n -k");
    qCInfo(lcSetup, "run: sudo %s %s -s (root shell for this run)", m_passwordNeeded ? "-S -k" : "-n -k",
           qPrintable(shProgram));

    auto *process = new QProcess(this);
    process->setProcessEnvironment(RunnerEnvironment());
    process->setProgram(shProgram);
    process->setArguments({QStringLiteral("-c"), Q(sudoProgram) + options + QLatin1Char(' ') + shell});
    m_session = process;
    m_sessionOutput.clear();

    QEventLoop loop;
    bool opened = false;
    QByteArray errors;
    int prompts = 0;
    connect(process, &QProcess::readyReadStandardOutput, &loop, [&] {
        m_sessionOutput += process->readAllStandardOutput();
        if (m_sessionOutput.contains(ready + '\n')) {
            opened = true;
            loop.quit();
        }
    });
    connect(process, &QProcess::readyReadStandardError, &loop, [&] {
        if (m_passwordNeeded)
            answerPrompt(process, prompt, sudoPassword, errors, prompts);
        else
            errors += process->readAllStandardError();
        if (prompts > 1)
            loop.quit();
    });
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop, &QEventLoop::quit);
    connect(process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            loop.quit();
    });
    process->start(QIODevice::ReadWrite);

    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(passwordCheckTimeoutMs);
    if (process->state() != QProcess::NotRunning)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    disconnect(process, nullptr, &loop, nullptr);

    if (!opened || process->state() != QProcess::Running) {
        qCDebug(lcSetup, "No root shell: %s", prompts > 1 ? "the password was refused"
                                              : process->state() == QProcess::Running ? "no answer in time"
                                                                                      : "sudo ended");
        CloseRootSession();
        return false;
    }
    m_sessionOutput.remove(0, m_sessionOutput.indexOf(ready + '\n') + ready.size() + 1);
    // What the commands write on their error output goes to the log, once
    // per command.
    connect(process, &QProcess::readyReadStandardError, this,
            [this, process] { m_sessionErrors += process->readAllStandardError(); });
    m_sessionErrors.clear();
    // $USER in a command means the installing user, as it did when the
    // user's own shell read the command.
    const QByteArray user = qgetenv("USER");
    process->write(user.isEmpty() ? QByteArray("unset USER\n")
                                  : ("USER=" + Q(QString::fromLocal8Bit(user)).toLocal8Bit() + "; export USER\n"));
    return true;
}

void CRootShell::CloseRootSession()
{
    if (!m_session)
        return;
    QProcess *process = m_session;
    m_session = nullptr;
    m_sessionOutput.clear();
    disconnect(process, nullptr, this, nullptr);
    if (process->state() != QProcess::NotRunning) {
        // The shell ends at the end of its input.
        process->closeWriteChannel();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    delete process;
}

QByteArray CRootShell::RunInSession(const QString &command, int *exitCode,
                                    const std::function<void(const QByteArray &line)> &onLine)
{
    if (exitCode)
        *exitCode = -1;
    qCInfo(lcSetup, "run as root: %s", qPrintable(command));
    if (!OpenRootSession())
        return QByteArray();
    QString root = command;
    if (root.startsWith(QStringLiteral("sudo ")))
        root.remove(0, 5); // already root: one sudo is enough
    // Through sh -c, as the user's shell read it before: a command that is
    // not well formed fails on its own, it cannot swallow the next lines.
    QByteArray line = (Q(shProgram) + QStringLiteral(" -c ") + Q(Q(sudoProgram) + QLatin1Char(' ') + root)
                       + QStringLiteral(" </dev/null\n"))
                          .toLocal8Bit();
    line += "printf '\\n%s %s\\n' " + m_sessionMarker + " \"$?\"\n";

    QProcess *process = m_session;
    QEventLoop loop;
    const QByteArray end = '\n' + m_sessionMarker + ' ';
    int status = -1;
    bool ended = false;
    QByteArray output;
    const auto take = [&] {
        const int at = m_sessionOutput.indexOf(end);
        if (at < 0)
            return false;
        const int eol = m_sessionOutput.indexOf('\n', at + end.size());
        if (eol < 0)
            return false;
        bool ok = false;
        status = m_sessionOutput.mid(at + end.size(), eol - at - end.size()).toInt(&ok);
        if (!ok)
            status = -1;
        output = m_sessionOutput.left(at);
        m_sessionOutput.remove(0, eol + 1);
        return true;
    };
    // How far the command's lines have been handed to onLine.
    int scanned = 0;
    const auto passLines = [&] {
        // The marker's first byte may be the last line end passed on.
        const int at = m_sessionOutput.indexOf(end, qMax(0, scanned - 1));
        // Up to the line end that starts the marker.
        const int limit = at < 0 ? m_sessionOutput.size() : at + 1;
        for (int eol; scanned < limit && (eol = m_sessionOutput.indexOf('\n', scanned)) >= 0 && eol < limit;
             scanned = eol + 1)
            onLine(m_sessionOutput.mid(scanned, eol - scanned));
    };
    connect(process, &QProcess::readyReadStandardOutput, &loop, [&] {
        m_sessionOutput += process->readAllStandardOutput();
        if (onLine)
            passLines();
        if (take()) {
            ended = true;
            loop.quit();
        }
    });
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop, &QEventLoop::quit);
    process->write(line);
    // Waited for in a local event loop: the window keeps repainting however
    // long the command takes (unpacking a large package, a slow script).
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    disconnect(process, nullptr, &loop, nullptr);

    if (!ended) {
        // The shell ended under the command: what it wrote is all there is.
        output = m_sessionOutput;
        qCDebug(lcSetup, "The root shell ended during: %s", qPrintable(command));
        CloseRootSession();
        return output;
    }
    m_sessionErrors += process->readAllStandardError();
    if (!m_sessionErrors.trimmed().isEmpty())
        qCDebug(lcSetup, "%s", m_sessionErrors.trimmed().constData());
    m_sessionErrors.clear();
    if (status != 0)
        qCDebug(lcSetup, "Exit status %d: %s", status, qPrintable(command));
    if (exitCode)
        *exitCode = status;
    return output;
}

bool CRootShell::AskPassword(QWidget *dialogParent)
{
    passwordAccepted = false;
    CloseRootSession(); // opened again with the password accepted now
    // Where sudo asks for no password (a rule without one, or the installer
    // run as root), none is asked for or handed on.
    m_passwordNeeded = SudoWantsPassword();
    if (!m_passwordNeeded) {
        qCInfo(lcSetup, "sudo asks for no password");
        passwordAccepted = true;
        return true;
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (passwordSource) {
            if (!passwordSource(sudoPassword))
                break;
        } else {
            QPointer<CPwdDlg> dialog = new CPwdDlg(dialogParent);
            dialog->exec();
            // Whatever closed the dialog, its text is this attempt's password.
            sudoPassword = dialog ? dialog->passwordEdit->text() : QString();
            delete dialog;
        }
        if (!RunCommandFor(QStringLiteral("sudo echo testpwd"), nullptr, passwordCheckTimeoutMs).isEmpty()) {
            passwordAccepted = true;
            return true;
        }
    }
    return false;
}
