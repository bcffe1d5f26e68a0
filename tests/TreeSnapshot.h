#pragma once

// Everything below a folder as lines "path mode content-hash" (or "-> link
// text"), the basis for checking that an installation is exactly what it
// was: same files, same bytes, same modes, no leftovers.

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStringList>

#include <sys/stat.h>

// Paths and link texts are given relative to `root`; names in `skip` (one
// component anywhere in the path) are left out.
inline QStringList treeSnapshot(const QString &root, const QStringList &skip = {})
{
    QStringList lines;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(root.size());
        bool skipped = false;
        for (const QString &part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts))
            skipped = skipped || skip.contains(part);
        if (skipped)
            continue;
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        QString line = relative + QStringLiteral(" %1 ").arg(st.st_mode, 0, 8);
        if (S_ISLNK(st.st_mode)) {
            QString text = QFile::symLinkTarget(path);
            line += QStringLiteral("-> ") + (text.startsWith(root) ? text.mid(root.size()) : text);
        } else if (S_ISREG(st.st_mode)) {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            line += QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
        }
        lines << line;
    }
    lines.sort();
    return lines;
}

// Whether two snapshots are the same; says what differs.
inline bool sameTree(const QStringList &now, const QStringList &expected)
{
    for (const QString &line : expected)
        if (!now.contains(line))
            qWarning("missing or changed: %s", qPrintable(line));
    for (const QString &line : now)
        if (!expected.contains(line))
            qWarning("unexpected: %s", qPrintable(line));
    return now == expected;
}
