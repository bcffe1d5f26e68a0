#include "engine/win/WinTransactionFs.h"

#include "engine/win/WinPlatform.h"
#include "startup/Log.h"

using namespace WinPlatform;

namespace {

std::wstring Native(const QString &path)
{
    return QString(path).replace(QLatin1Char('/'), QLatin1Char('\\')).toStdWString();
}

bool IsMissing(Status rc)
{
    return rc == ErrorFileNotFound || rc == ErrorPathNotFound;
}

// What Windows answers for a file it will not delete while a program holds
// it (a running image: access denied; an open file: a sharing violation).
bool IsInUse(Status rc)
{
    return rc == ErrorAccessDenied || rc == ErrorSharingViolation;
}

void LogFailure(const char *call, const QString &path, Status rc)
{
    qCInfo(lcSetup, "%s( %s ): %s", call, qUtf8Printable(path),
           qUtf8Printable(QString::fromStdWString(SystemMessage(rc))));
}

// A journal is small; anything larger is not one of this program.
constexpr std::size_t MaxJournalSize = 16 << 20;

// A path as the held folders are compared: "/"-separated, without a
// trailing "/".
QString Clean(const QString &path)
{
    QString clean = QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (clean.size() > 1 && clean.endsWith(QLatin1Char('/')) && !clean.endsWith(QLatin1String(":/")))
        clean.chop(1);
    return clean;
}

// Windows paths name the same object whatever their case.
bool SamePath(const QString &a, const QString &b)
{
    return Clean(a).compare(Clean(b), Qt::CaseInsensitive) == 0;
}

} // namespace

CWinTransactionFs::~CWinTransactionFs()
{
    ReleaseFolders();
}

QString CWinTransactionFs::HoldFolder(const QString &path)
{
    HeldFolder held;
    held.folder = Clean(path);
    std::wstring real;
    const Status rc = WinPlatform::HoldFolder(Native(held.folder), &held.handle, &held.identity, &real);
    if (rc != ErrorSuccess) {
        held.refusal = QStringLiteral("it cannot be opened (%1)").arg(QString::fromStdWString(SystemMessage(rc)));
    } else if (held.identity.attributes & FileAttributeReparsePoint) {
        held.refusal = QStringLiteral("it is a junction or symbolic link");
    } else {
        // Held, nothing above it can change any more: each folder above
        // it, from the first below the drive (or the share).
        const QStringList parts = held.folder.split(QLatin1Char('/'));
        const int first = held.folder.startsWith(QLatin1String("//")) ? 4 : 1;
        QString above = QStringList(parts.mid(0, first)).join(QLatin1Char('/'));
        for (int i = first; i < parts.size() - 1 && held.refusal.isEmpty(); ++i) {
            above += QLatin1Char('/') + parts.at(i);
            std::uint32_t attributes = 0;
            const Status found = FileAttributes(Native(above), &attributes);
            const QString shown = QString::fromStdWString(Native(above));
            if (found != ErrorSuccess)
                held.refusal = QStringLiteral("%1 above it cannot be looked at (%2)")
                                   .arg(shown, QString::fromStdWString(SystemMessage(found)));
            else if (attributes & FileAttributeReparsePoint)
                held.refusal = QStringLiteral("%1 above it is a junction or symbolic link").arg(shown);
        }
        if (held.refusal.isEmpty() && !SamePath(QString::fromStdWString(real), held.folder))
            held.refusal = QStringLiteral("the system takes it for %1").arg(QString::fromStdWString(real));
    }
    if (!held.refusal.isEmpty() && held.handle) {
        ReleaseFolder(held.handle);
        held.handle = 0;
    }
    m_held.append(held);
    return held.refusal;
}

void CWinTransactionFs::ReleaseFolders()
{
    for (const HeldFolder &held : qAsConst(m_held)) {
        if (held.handle)
            ReleaseFolder(held.handle);
    }
    m_held.clear();
}

CWinTransactionFs::HeldFolder *CWinTransactionFs::HolderOf(const QString &path, bool itself) const
{
    const QString clean = Clean(path);
    for (HeldFolder &held : m_held) {
        if ((itself && SamePath(clean, held.folder))
            || (clean.size() > held.folder.size() + 1 && clean.at(held.folder.size()) == QLatin1Char('/')
                && SamePath(clean.left(held.folder.size()), held.folder)))
            return &held;
    }
    return nullptr;
}

bool CWinTransactionFs::StillHeld(HeldFolder &held) const
{
    if (!held.refusal.isEmpty())
        return false;
    FileIdentity now;
    if (IdentifyFile(Native(held.folder), &now) == ErrorSuccess && now.volume == held.identity.volume
        && now.index == held.identity.index && !(now.attributes & FileAttributeReparsePoint))
        return true;
    held.refusal = QStringLiteral("it is no longer the folder this run holds");
    ReleaseFolder(held.handle);
    held.handle = 0;
    qCInfo(lcSetup, "%s is no longer the folder this run holds (replaced, or made a junction in place): nothing "
                    "more is made, replaced or removed in it",
           qUtf8Printable(held.folder));
    return false;
}

bool CWinTransactionFs::Usable(const QString &folder) const
{
    HeldFolder *held = HolderOf(folder, true);
    return !held || StillHeld(*held);
}

bool CWinTransactionFs::Reachable(const QString &path) const
{
    HeldFolder *held = HolderOf(path, false);
    if (!held || StillHeld(*held))
        return true;
    qCInfo(lcSetup, "%s is not used: %s is refused (%s)", qUtf8Printable(path), qUtf8Printable(held->folder),
           qUtf8Printable(held->refusal));
    return false;
}

QString CWinTransactionFs::AsideName(const QString &a)
{
    return a + QStringLiteral(".zk-aside");
}

CTransactionFileSystem::Presence CWinTransactionFs::Identity(const QString &path, QByteArray *id)
{
    if (!Reachable(path))
        return Presence::Unknown;
    FileIdentity identity;
    const Status rc = IdentifyFile(Native(path), &identity);
    if (IsMissing(rc))
        return Presence::Absent;
    if (rc != ErrorSuccess) {
        LogFailure("GetFileInformationByHandle", path, rc);
        return Presence::Unknown;
    }
    *id = QByteArray::number(identity.volume, 16) + ':' + QByteArray::number(qulonglong(identity.index), 16);
    return Presence::Present;
}

bool CWinTransactionFs::IsFolder(const QString &path)
{
    FileIdentity identity;
    return Reachable(path) && IdentifyFile(Native(path), &identity) == ErrorSuccess
           && (identity.attributes & (FileAttributeDirectory | FileAttributeReparsePoint)) == FileAttributeDirectory;
}

bool CWinTransactionFs::List(const QString &folder, QList<QPair<QString, bool>> *entries)
{
    if (!Reachable(folder))
        return false;
    std::vector<FolderEntry> found;
    const Status rc = ListFolder(Native(folder), &found);
    if (rc != ErrorSuccess) {
        LogFailure("FindFirstFileEx", folder, rc);
        return false;
    }
    entries->clear();
    for (const FolderEntry &entry : found) {
        // A link is never entered: it is placed as the link.
        const bool folderItself = (entry.attributes & (FileAttributeDirectory | FileAttributeReparsePoint))
                                  == FileAttributeDirectory;
        entries->append({QString::fromStdWString(entry.name), folderItself});
    }
    return true;
}

bool CWinTransactionFs::Rename(const QString &from, const QString &to)
{
    if (!Reachable(from) || !Reachable(to))
        return false;
    const Status rc = RenameNoReplace(Native(from), Native(to));
    if (rc != ErrorSuccess)
        LogFailure("MoveFileEx", from + QStringLiteral(" -> ") + to, rc);
    return rc == ErrorSuccess;
}

bool CWinTransactionFs::Exchange(const QString &a, const QString &b)
{
    // `spare` is the object the transaction can do without if this stops
    // half-way; `kept` must stay at one of the two names at all times.
    const QString aside = AsideName(a);
    QByteArray id;
    if (Identity(aside, &id) != Presence::Absent && !RemoveTree(aside))
        return false;
    const QString spare = m_rollingBack ? b : a;
    const QString kept = m_rollingBack ? a : b;
    if (!Rename(spare, aside))
        return false;
    if (!Rename(kept, spare)) {
        Rename(aside, spare);
        return false;
    }
    return Rename(aside, kept);
}

bool CWinTransactionFs::RemoveTree(const QString &path)
{
    if (!Reachable(path))
        return false;
    const Status rc = WinPlatform::RemoveTree(Native(path));
    if (rc == ErrorSuccess || IsMissing(rc))
        return true;
    LogFailure("RemoveTree", path, rc);
    return false;
}

// The folders of a run are made with the rights their parent passes on:
// the staging folder inside the installation folder gets that folder's.
bool CWinTransactionFs::MakeFolder(const QString &path, int)
{
    if (!Reachable(path))
        return false;
    const Status rc = WinPlatform::MakeFolder(Native(path));
    if (rc != ErrorSuccess)
        LogFailure("CreateDirectory", path, rc);
    return rc == ErrorSuccess;
}

bool CWinTransactionFs::RemoveEmptyFolder(const QString &path)
{
    if (!Reachable(path))
        return false;
    const Status rc = WinPlatform::RemoveEmptyFolder(Native(path));
    return rc == ErrorSuccess || IsMissing(rc);
}

bool CWinTransactionFs::AppendDurably(const QString &journal, const QByteArray &line)
{
    const Status rc = AppendToFile(Native(journal), line.toStdString());
    if (rc != ErrorSuccess)
        LogFailure("WriteFile", journal, rc);
    return rc == ErrorSuccess;
}

bool CWinTransactionFs::ReadJournal(const QString &journal, QByteArray *text)
{
    std::string bytes;
    const Status rc = ReadWholeFile(Native(journal), MaxJournalSize, &bytes);
    if (rc != ErrorSuccess) {
        if (!IsMissing(rc))
            LogFailure("ReadFile", journal, rc);
        return false;
    }
    *text = QByteArray::fromStdString(bytes);
    return true;
}

bool CWinTransactionFs::RemoveJournal(const QString &journal)
{
    return RemoveTree(journal);
}

void CWinTransactionFs::Flush()
{
    for (const QString &path : qAsConst(m_volumes)) {
        const Status rc = FlushVolume(Native(path));
        if (rc != ErrorSuccess)
            LogFailure("FlushFileBuffers", path, rc);
    }
}

bool CWinTransactionFs::RemoveLeftover(const QString &path, QStringList *log)
{
    if (!Reachable(path))
        return false;
    const Status rc = WinPlatform::RemoveTree(Native(path));
    if (rc == ErrorSuccess || IsMissing(rc))
        return true;
    LogFailure("RemoveTree", path, rc);
    return IsInUse(rc) && TakeAwayInUse(path, log);
}

bool CWinTransactionFs::TakeAwayInUse(const QString &path, QStringList *log)
{
    FileIdentity identity;
    Status rc = IdentifyFile(Native(path), &identity);
    if (IsMissing(rc))
        return true;
    if (rc != ErrorSuccess) {
        LogFailure("GetFileInformationByHandle", path, rc);
        return false;
    }
    QString place = path;
    if ((identity.attributes & (FileAttributeDirectory | FileAttributeReparsePoint)) == FileAttributeDirectory) {
        // Windows will not rename a folder while a file in it is in use:
        // its entries go one by one.
        QList<QPair<QString, bool>> entries;
        if (!List(path, &entries))
            return false;
        bool ok = true;
        for (const auto &entry : qAsConst(entries))
            ok = TakeAwayInUse(path + QLatin1Char('/') + entry.first, log) && ok;
        if (!ok)
            return false;
        rc = WinPlatform::RemoveEmptyFolder(Native(path));
        if (rc == ErrorSuccess || IsMissing(rc))
            return true;
    } else {
        rc = WinPlatform::RemoveTree(Native(path));
        if (rc == ErrorSuccess || IsMissing(rc))
            return true;
        if (!IsInUse(rc)) {
            LogFailure("RemoveTree", path, rc);
            return false;
        }
        const QString aside = LeftoverName(path);
        if (!aside.isEmpty()) {
            rc = RenameNoReplace(Native(path), Native(aside));
            if (rc == ErrorSuccess)
                place = aside;
            else
                LogFailure("MoveFileEx", path + QStringLiteral(" -> ") + aside, rc);
        }
    }
    // Scheduled after what it held, a folder is empty by then.
    rc = RemoveAtRestart(Native(place));
    if (rc != ErrorSuccess) {
        LogFailure("MoveFileEx (at the next restart)", place, rc);
        // Out of the installation all the same: the next run removes it.
        return place != path;
    }
    if (log)
        log->append(place == path ? QStringLiteral("%1 is in use: removed at the next restart").arg(path)
                                  : QStringLiteral("%1 is in use: removed at the next restart (moved to %2)")
                                        .arg(path, place));
    return true;
}

QString CWinTransactionFs::LeftoverName(const QString &path)
{
    if (m_leftovers.isEmpty())
        return QString();
    QByteArray id;
    const Presence folder = Identity(m_leftovers, &id);
    if (folder == Presence::Unknown || (folder == Presence::Present && !IsFolder(m_leftovers))
        || (folder == Presence::Absent && !MakeFolder(m_leftovers, 0700)))
        return QString();
    const int slash = qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const QString name = m_leftovers + QLatin1Char('/') + path.mid(slash + 1);
    for (int n = 0; n < 1000; ++n) {
        const QString candidate = n ? name + QLatin1Char('.') + QString::number(n) : name;
        const Presence there = Identity(candidate, &id);
        if (there == Presence::Absent)
            return candidate;
        if (there == Presence::Unknown)
            break;
    }
    return QString();
}

bool CWinTransactionFs::RemoveEarlierLeftovers()
{
    QByteArray id;
    return m_leftovers.isEmpty() || Identity(m_leftovers, &id) == Presence::Absent || RemoveTree(m_leftovers);
}
