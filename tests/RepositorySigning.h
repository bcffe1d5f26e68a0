#pragma once

// Signing a test repository as a vendor does, with minisign at test time: a
// key pair, scripts/sign-repo.sh, and a manifest that has already expired.
// The test defines SCRIPTS_DIR, the project's scripts folder.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace RepositorySigning {

// The exit code of a program run to its end (-1: it did not end normally);
// its output goes to `output`.
inline int exitCode(const QString &program, const QStringList &args, QByteArray *output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    const bool ended = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit;
    if (output)
        *output = process.readAll();
    return ended ? process.exitCode() : -1;
}

inline bool succeeds(const QString &program, const QStringList &args)
{
    QByteArray output;
    if (exitCode(program, args, &output) == 0)
        return true;
    qWarning("%s %s failed: %s", qPrintable(program), qPrintable(args.join(' ')), output.constData());
    return false;
}

// Makes the key pair dir/repo.key, dir/repo.pub (no password) and returns
// the public key's base64 line; empty when minisign failed.
inline QString makeKeys(const QString &dir)
{
    const QString pub = dir + QStringLiteral("/repo.pub");
    if (!succeeds(QStringLiteral("minisign"),
                  {QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"), pub, QStringLiteral("-s"),
                   dir + QStringLiteral("/repo.key")}))
        return QString();
    QFile file(pub);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(file.readAll().split('\n').value(1).trimmed());
}

// scripts/sign-repo.sh OPTIONS... REPO SECRET_KEY
inline bool sign(const QString &repo, const QString &secretKey, const QStringList &options = {})
{
    return succeeds(QStringLiteral("sh"),
                    QStringList{QStringLiteral(SCRIPTS_DIR "/sign-repo.sh")} + options + QStringList{repo, secretKey});
}

// Gives repo/SHA256SUMS (written by sign-repo.sh) an expiry in the past and
// signs it again with the same key.
inline bool signExpired(const QString &repo, const QString &secretKey,
                        const QByteArray &expires = QByteArrayLiteral("2020-01-01T00:00:00Z"))
{
    QFile list(repo + QStringLiteral("/SHA256SUMS"));
    if (!list.open(QIODevice::ReadOnly))
        return false;
    QString text = QString::fromUtf8(list.readAll());
    list.close();
    text.replace(QRegularExpression(QStringLiteral("^expires=.*$"), QRegularExpression::MultilineOption),
                 QStringLiteral("expires=") + QString::fromLatin1(expires));
    if (!list.open(QIODevice::WriteOnly | QIODevice::Truncate) || list.write(text.toUtf8()) < 0)
        return false;
    list.close();
    QFile::remove(repo + QStringLiteral("/SHA256SUMS.minisig"));
    return succeeds(QStringLiteral("minisign"),
                    {QStringLiteral("-S"), QStringLiteral("-s"), secretKey, QStringLiteral("-m"), list.fileName()});
}

} // namespace RepositorySigning
