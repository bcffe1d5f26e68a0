#include "engine/unix/UnixSetupManager.h"

#include "config/InstallData.h"
#include "translation/Translation.h"
#include "wizard/PwdDlg.h"

#include "startup/Log.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QTextStream>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

CUnixSetupManager::CUnixSetupManager() = default;

CUnixSetupManager::~CUnixSetupManager()
{
    sudoPassword.fill(QLatin1Char(' '));
}

QString CUnixSetupManager::Q(const QString &value)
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

QString CUnixSetupManager::RecordPath() const
{
    return recordDir + OemFolderName + QStringLiteral(".log");
}

QByteArray CUnixSetupManager::RunCommand(const QString &command)
{
    return RunCommand(command, nullptr);
}

QByteArray CUnixSetupManager::RunCommand(const QString &command, int *exitCode)
{
    if (exitCode)
        *exitCode = -1;
    qCInfo(lcSetup, "run: sudo -S -k %s", qPrintable(command));
    auto *process = new QProcess(this);
    // -k: the password typed in this run is checked every time, whatever
    // sudo may have cached for the user's terminal.
    process->start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("sudo -S -k ") + command},
                   QIODevice::ReadWrite);
    if (!process->waitForStarted(commandTimeoutMs)) {
        qCDebug(lcSetup, "Cannot start sh: %s", qPrintable(process->errorString()));
        delete process;
        return QByteArray();
    }
    QByteArray input = sudoPassword.toUtf8();
    input.append('\n');
    process->write(input);
    input.fill('\0');
    process->closeWriteChannel();

    const bool ended = process->waitForFinished(commandTimeoutMs);
    const QByteArray output = process->readAllStandardOutput();
    if (!ended) {
        // Left running; the object goes when the command ends.
        qCDebug(lcSetup, "Still running after %d ms: %s", commandTimeoutMs, qPrintable(command));
        connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), process,
                &QObject::deleteLater);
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

bool CUnixSetupManager::AskPassword()
{
    passwordAccepted = false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (passwordSource) {
            if (!passwordSource(sudoPassword))
                break;
        } else {
            QPointer<CPwdDlg> dialog = new CPwdDlg(parentWidget);
            dialog->exec();
            // Whatever closed the dialog, its text is this attempt's password.
            sudoPassword = dialog ? dialog->passwordEdit->text() : QString();
            delete dialog;
        }
        if (!RunCommand(QStringLiteral("sudo echo testpwd")).isEmpty()) {
            passwordAccepted = true;
            return true;
        }
    }
    return false;
}

bool CUnixSetupManager::PasswordGate()
{
    if (AskPassword())
        return true;
    FinishWithMessage(Translate(736));
    return false;
}

void CUnixSetupManager::Finish(bool ok)
{
    if (!IsRunning())
        return;
    if (ok) {
        emit message(Translate(731));
        if (InstallSoftware) {
            PrepareApplications();
            PostInstall();
        }
        if (InstallDrivers)
            RunDriverInstaller();
    }
    CSetupManager::Finish(ok);
}

bool CUnixSetupManager::BeginInstall()
{
    if (!PasswordGate())
        return false;
    CSetupManager::Install();
    if (preparationFailed) {
        StartDownloads(); // ends the run with its failure message
        return false;
    }
    // -p: a parent folder that does not exist yet is made too.
    RunCommand(QStringLiteral("sudo mkdir -p ") + Q(installDir));
    return true;
}

void CUnixSetupManager::Copy(const QString &from, const QString &to)
{
    RunCommand(QStringLiteral("sudo cp ") + Q(from) + QLatin1Char(' ') + Q(to));
}

void CUnixSetupManager::MakeDir(const QString &path)
{
    RunCommand(QStringLiteral("sudo mkdir ") + Q(path));
}

void CUnixSetupManager::RemoveDir(const QString &path)
{
    int status = -1;
    RunCommand(QStringLiteral("sudo rm -r ") + Q(path), &status);
    if (status == 0)
        qCInfo(lcSetup, "removed %s", qPrintable(path));
}

void CUnixSetupManager::Move(const QString &from, const QString &to)
{
    RunCommand(QStringLiteral("sudo mv ") + Q(from) + QLatin1Char(' ') + Q(to));
    // mv keeps the owner; what lands in a system place belongs to root.
    RunCommand(QStringLiteral("sudo chown 0:0 ") + Q(to));
}

bool CUnixSetupManager::PlaceFile(const QString &from, const QString &to)
{
    // install, unlike cp, replaces whatever lies at `to` (a link included)
    // instead of writing through it, and gives the copy a fixed mode.
    int status = -1;
    RunCommand(QStringLiteral("sudo install -m 644 ") + Q(from) + QLatin1Char(' ') + Q(to), &status);
    if (status == 0)
        qCInfo(lcSetup, "placed %s", qPrintable(to));
    return status == 0;
}

bool CUnixSetupManager::Unzip(const QString &archive)
{
    Announce(740, archive);
    const QString destination = UnzipDestination(archive);
    // -o: files of an earlier installation are replaced, never asked about.
    int status = -1;
    const QByteArray listing =
        RunCommand(QStringLiteral("sudo unzip -o ") + Q(archive) + QStringLiteral(" -d ") + Q(destination), &status);
    for (const QByteArray &line : listing.split('\n')) {
        const QByteArray entry = line.trimmed();
        if (entry.startsWith("inflating:") || entry.startsWith("extracting:") || entry.startsWith("linking:"))
            qCInfo(lcSetup, "placed %s", entry.mid(entry.indexOf(':') + 1).trimmed().constData());
    }
    // The copy belongs to root when the installation directory does.
    if (!QFile::remove(archive) && (QFileInfo::exists(archive) || QFileInfo(archive).isSymLink()))
        RunCommand(QStringLiteral("sudo rm -f ") + Q(archive));
    return status == 0;
}

QString CUnixSetupManager::UnzipDestination(const QString &archive) const
{
    const bool toTemp = archive.endsWith(QStringLiteral("Qt.zip")) || archive.endsWith(QStringLiteral("Drivers.zip"));
    return toTemp ? tempDir : installDir;
}

void CUnixSetupManager::RemoveTempDir()
{
    CSetupManager::RemoveTempDir();
    const QFileInfo info(tempDir);
    if (info.isSymLink() || !info.isDir() || info.ownerId() != ::getuid())
        return;
    // What root unpacked there needs root to go. sudo is asked only with a
    // password it accepted in this run.
    if (passwordAccepted)
        RunCommand(QStringLiteral("rm -r ") + Q(tempDir));
}

void CUnixSetupManager::ReadInstallRecord()
{
    QFile file(RecordPath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    while (!stream.atEnd()) {
        const QString line = stream.readLine();
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals < 1)
            continue;
        if (line.left(equals) == QLatin1String("Path"))
            previousInstallDir = line.mid(equals + 1);
    }
}

void CUnixSetupManager::WriteInstallRecord()
{
    // Written here, then installed as root: the record steers what later
    // runs remove as root, so no ordinary user may own it.
    const QString staged = tempDir + QStringLiteral("/zkinstall.log");
    QFile file;
    if (!OpenNewFile(file, staged, 0644))
        return;
    {
        QTextStream stream(&file);
        stream.setCodec("UTF-8");
        stream << QStringLiteral("Path=") << installDir;
    }
    file.close();
    RunCommand(QStringLiteral("sudo install -m 644 ") + Q(staged) + QLatin1Char(' ') + Q(RecordPath()));
    QFile::remove(staged);
}

void CUnixSetupManager::RunScript(const QString &path)
{
    RunCommand(QStringLiteral("sudo chmod +x ") + Q(path));
    // Through sh, so that a temporary location mounted noexec does not matter.
    RunCommand(QStringLiteral("sh ") + Q(path));
    QFile::remove(path);
}

void CUnixSetupManager::Uninstall()
{
    if (!AskPassword()) {
        FinishWithMessage(Translate(736));
        return;
    }
    CSetupManager::Uninstall();
    if (preparationFailed) {
        FinishWithMessage(Translate(738));
        return;
    }
    RemoveTempDir();
    FinishWithMessage(Translate(737));
}

bool CUnixSetupManager::OpenNewFile(QFile &file, const QString &path, int mode)
{
    const QByteArray name = QFile::encodeName(path);
    if (::unlink(name.constData()) != 0 && errno != ENOENT) {
        qCDebug(lcSetup, "Cannot replace %s", name.constData());
        return false;
    }
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        qCDebug(lcSetup, "Cannot create %s", name.constData());
        return false;
    }
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0 || !file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        ::unlink(name.constData());
        return false;
    }
    return true;
}

bool CUnixSetupManager::WriteText(const QString &path, int mode, const std::function<void(QTextStream &)> &write)
{
    QFile file;
    if (!OpenNewFile(file, path, mode))
        return false;
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    write(stream);
    stream.flush();
    const bool ok = stream.status() == QTextStream::Ok && file.flush();
    file.close();
    return ok;
}
