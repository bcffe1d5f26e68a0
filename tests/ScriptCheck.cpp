#include "ScriptCheck.h"

#include <QFile>
#include <QProcess>

#include <sys/stat.h>

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

int unixMode(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

QString runCheck(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000))
        return program + QStringLiteral(" did not run");
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QString::fromUtf8(process.readAll()) + QStringLiteral(" (exit %1)").arg(process.exitCode());
    return QString();
}

QString checkScript(const QString &path)
{
    const QString syntax = runCheck(QStringLiteral("sh"), {QStringLiteral("-n"), path});
    if (!syntax.isEmpty())
        return QStringLiteral("sh -n: ") + syntax;
    const QString lint = runCheck(QStringLiteral("shellcheck"), {QStringLiteral("-s"), QStringLiteral("sh"),
                                                                QStringLiteral("-S"), QStringLiteral("error"), path});
    return lint.isEmpty() ? QString() : QStringLiteral("shellcheck: ") + lint;
}
