// CUnixSetupManager: the highest repository release this computer accepted,
// a root-owned file beside the installation record. It stays when the
// installation is removed, so that a later one still refuses older releases.

#include "engine/unix/UnixSetupManager.h"

#include "startup/Log.h"

#include <QFile>
#include <QTextStream>

#include <sys/stat.h>

QString CUnixSetupManager::ReleasePath() const
{
    return recordDir + OemFolderName + QStringLiteral(".release");
}

quint64 CUnixSetupManager::ReadAcceptedRelease() const
{
    const QByteArray name = QFile::encodeName(ReleasePath());
    struct stat st;
    if (::lstat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    QFile file(ReleasePath());
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = file.read(32).trimmed();
    bool ok = false;
    const quint64 release = text.toULongLong(&ok);
    if (!ok) {
        qCDebug(lcSetup, "Not a release number in %s", name.constData());
        return 0;
    }
    return release;
}

bool CUnixSetupManager::WriteAcceptedRelease()
{
    // Only ever raised: another run may have raised it since this one read it.
    if (repositoryRelease == 0 || repositoryRelease <= ReadAcceptedRelease())
        return true;
    // As the record: staged here, then root's copy under a fresh name takes
    // the name (a link there is replaced, never followed), in the run's
    // transaction when one is open.
    const QString staged = tempDir + QStringLiteral("/zkrelease");
    const bool placed = WriteText(staged, 0644, [&](QTextStream &s) { s << repositoryRelease << '\n'; })
        && PlaceAsRoot(QStringLiteral("file 644 ") + Q(staged) + QLatin1Char(' ') + Q(ReleasePath()));
    QFile::remove(staged);
    if (!placed) {
        qCDebug(lcSetup, "Cannot write the accepted release %s", qPrintable(ReleasePath()));
        return false;
    }
    acceptedRelease = repositoryRelease;
    return true;
}
