/*
 * Runs checker programs and turns their outcome into text, where an empty string means accepted; a
 * script reaches shellcheck only after sh has parsed it.
 */
#include "ScriptCheck.h"

#include <QProcess>

QString runCheck(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // False both for a program that cannot start and for one still running after 60 seconds.
    if (!process.waitForFinished(60000))
        return program + QStringLiteral(" did not run");
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QString::fromUtf8(process.readAll()) + QStringLiteral(" (exit %1)").arg(process.exitCode());
    return QString();
}

QString checkScript(const QString &path)
{
    // -n parses the script without running it.
    const QString syntax = runCheck(QStringLiteral("sh"), {QStringLiteral("-n"), path});
    if (!syntax.isEmpty())
        return QStringLiteral("sh -n: ") + syntax;
    const QString lint = runCheck(QStringLiteral("shellcheck"), {QStringLiteral("-s"), QStringLiteral("sh"),
                                                                QStringLiteral("-S"), QStringLiteral("error"), path});
    return lint.isEmpty() ? QString() : QStringLiteral("shellcheck: ") + lint;
}
