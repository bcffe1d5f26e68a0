/*
 * Carries out the steps of a transaction on the real file system, with calls relative to open
 * folder descriptors. Methods that take a path mostly pass it to openParent(), which yields the
 * holding folder and the last name, and then act on that name without following a link. Removal
 * ends in RemoveTreeAt(), renaming without overwriting in renameNoReplaceAt(). Results often
 * depend on errno, where ENOENT counts as already gone, so no other call may slip in before it is
 * read. SetLeftoverFolder() has to come before RemoveLeftover() can move anything aside or
 * EmptyLeftovers() has work.
 */
#include "engine/unix/RootFileSystem.h"

#include "engine/unix/RootSteps.h"

#include "engine/unix/DirHandle.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef Q_OS_MACOS
#include <sys/types.h>
#endif

// One value for all instances: an Exchange() on another object overwrites it, so read it right
// after the call.
bool CRootFileSystem::exchangeFellBack = false;

namespace {


// The folder that holds `path`, opened without links, and the last name.
bool openParent(const QString &path, Fd &folder, QByteArray &name)
{
    QByteArray clean = QFile::encodeName(path);
    // "/srv/app/" becomes "/srv/app", giving folder "/srv" and name "app". A lone "/" is kept by
    // the size test and refused below, because its last name is empty.
    while (clean.size() > 1 && clean.endsWith('/'))
        clean.chop(1);
    const int slash = clean.lastIndexOf('/');
    if (!clean.startsWith('/') || slash < 0)
        return false;
    name = clean.mid(slash + 1);
    // "." and ".." would name the folder itself or its parent instead of an entry in it.
    if (name.isEmpty() || name == "." || name == "..")
        return false;
    // For "/app" the slash is at 0 and the part before it is empty, so the root folder is named
    // explicitly.
    folder.reset(OpenFolderWithoutLinks(slash == 0 ? QByteArray("/") : clean.left(slash)));
    return folder.valid();
}


bool removeAt(int parent, const QByteArray &name)
{
    return RemoveTreeAt(parent, name, false, nullptr);
}

// Both names must exist; neither is missing at any moment of the swap.
int exchangeAt(int fromDir, const char *from, int toDir, const char *to)
{
#if defined(Q_OS_LINUX)
    return ::renameat2(fromDir, from, toDir, to, RENAME_EXCHANGE);
#elif defined(Q_OS_MACOS)
    return ::renameatx_np(fromDir, from, toDir, to, RENAME_SWAP);
#else
    // One of the errors that send Exchange() to its fallback of plain renames.
    errno = EINVAL;
    return -1;
#endif
}

int renameNoReplaceAt(int fromDir, const char *from, int toDir, const char *to)
{
#if defined(Q_OS_LINUX)
    const int done = ::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE);
    // Only these two errors mean that the flag or the call is not supported. Any other, such as
    // EEXIST for a taken name, is the final answer.
    if (done == 0 || (errno != EINVAL && errno != ENOSYS))
        return done;
#elif defined(Q_OS_MACOS)
    return ::renameatx_np(fromDir, from, toDir, to, RENAME_EXCL);
#endif
    // A file system without the flag: the name was checked free.
    struct stat st;
    // A plain rename would silently replace a file at the target. A link counts as taken even when
    // it leads nowhere.
    if (::fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::renameat(fromDir, from, toDir, to);
}

} // namespace

namespace {

// One folder on the way from the top of the tree to the current one. It holds no descriptor, so
// depth costs memory only; device and inode let the walk recognise the folder when it comes back
// up.
struct Level
{
    QByteArray name; // in the level above
    dev_t dev;
    ino_t ino;
    QList<QByteArray> entries;
    int next = 0;
    // Cleared when something below stayed, for whatever reason; the folder is then not empty and
    // its removal is not tried.
    bool whole = true; // everything below went
};

// An inode number is unique only within one file system, so the device has to match too.
bool sameObject(const struct stat &a, dev_t dev, ino_t ino)
{
    return a.st_dev == dev && a.st_ino == ino;
}

} // namespace

// Walks the tree depth first with one folder open at a time: the way back
// up is the folder's "..", checked to be the folder it came from (a folder
// moved meanwhile ends the walk there, with nothing removed outside the
// tree). The names still to visit are kept in memory, level by level.
bool RemoveTreeAt(int parent, const QByteArray &name, bool onlyOwn, bool *kept)
{
    if (kept)
        *kept = false;
    struct stat st;
    if (::fstatat(parent, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    // A top entry of another user stays untouched with all it holds, and this counts as success.
    if (onlyOwn && st.st_uid != ::geteuid()) {
        if (kept)
            *kept = true;
        return true;
    }
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(parent, name.constData(), 0) == 0 || errno == ENOENT;
    // The fstat replaces the earlier result, so the first level records the folder that was really
    // opened.
    Fd dir(::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid() || ::fstat(dir.get(), &st) != 0)
        return false;
    QList<Level> levels;
    levels.append({name, st.st_dev, st.st_ino, FolderEntries(dir.get())});
    // Kept and failed are counted apart: both leave folders standing, but only a failure makes the
    // result false when onlyOwn is set.
    bool keptAny = false;
    bool failedAny = false;
    const auto fail = [&failedAny](Level &level) {
        level.whole = false;
        failedAny = true;
    };
    for (;;) {
        // Fetched anew each round, since adding or taking a level invalidates the reference.
        Level &level = levels.last();
        if (level.next < level.entries.size()) {
            // The index moves on before the entry is handled, so an entry that fails is passed
            // over and not tried forever.
            const QByteArray entry = level.entries.at(level.next++);
            if (::fstatat(dir.get(), entry.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT)
                    fail(level);
                continue;
            }
            // Not entered, even if it is a folder holding files of this user. It marks the level
            // as not whole without counting as a failure.
            if (onlyOwn && st.st_uid != ::geteuid()) {
                keptAny = true;
                level.whole = false;
                continue;
            }
            if (!S_ISDIR(st.st_mode)) {
                if (::unlinkat(dir.get(), entry.constData(), 0) != 0 && errno != ENOENT)
                    fail(level);
                continue;
            }
            // An empty folder goes at once; another is entered.
            if (::unlinkat(dir.get(), entry.constData(), AT_REMOVEDIR) == 0)
                continue;
            const int sub = ::openat(dir.get(), entry.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct stat subSt;
            // The name may lead to another folder since the fstatat above; only the object whose
            // owner was checked is entered.
            if (sub < 0 || ::fstat(sub, &subSt) != 0 || !sameObject(subSt, st.st_dev, st.st_ino)) {
                if (sub >= 0)
                    ::close(sub);
                fail(level);
                continue;
            }
            // Closes the folder above, which is why the way back needs "..".
            dir.reset(sub);
            levels.append({entry, subSt.st_dev, subSt.st_ino, FolderEntries(sub)});
            continue;
        }
        // This folder is done: back to the one above, then the folder goes.
        const Level done = levels.takeLast();
        if (levels.isEmpty()) {
            dir.reset();
            if (kept)
                *kept = keptAny;
            // With onlyOwn, a tree holding one own file and one of another user loses the first,
            // keeps the second and returns true with kept set. Without onlyOwn, anything left
            // means false.
            if (!done.whole)
                return onlyOwn && !failedAny;
            return ::unlinkat(parent, name.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT;
        }
        const int up = ::openat(dir.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        dir.reset(up);
        struct stat upSt;
        // Two checks before the removal: ".." is the folder recorded one level up, and the name in
        // it still leads to the folder just emptied. Otherwise the call below could remove a
        // different folder.
        if (up < 0 || ::fstat(up, &upSt) != 0 || !sameObject(upSt, levels.last().dev, levels.last().ino)
            || ::fstatat(up, done.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !sameObject(st, done.dev, done.ino))
            return false;
        Level &above = levels.last();
        if (!done.whole)
            above.whole = false;
        else if (::unlinkat(up, done.name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            fail(above);
    }
}

// The id is device and inode in decimal, such as "2049:131", and so stays the same across a
// rename. It is set only for Present; errors other than ENOENT give Unknown, so that an unreadable
// entry is not taken for a missing one.
CTransactionFileSystem::Presence CRootFileSystem::Identity(const QString &path, QByteArray *id)
{
    Fd folder;
    QByteArray name;
    if (!openParent(path, folder, name))
        return errno == ENOENT ? Presence::Absent : Presence::Unknown;
    struct stat st;
    if (::fstatat(folder.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Presence::Absent : Presence::Unknown;
    *id = QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino));
    return Presence::Present;
}

// False for a link to a folder, and also when the path is missing or cannot be reached.
bool CRootFileSystem::IsFolder(const QString &path)
{
    Fd folder;
    QByteArray name;
    struct stat st;
    return openParent(path, folder, name) && ::fstatat(folder.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISDIR(st.st_mode);
}

bool CRootFileSystem::List(const QString &folder, QList<QPair<QString, bool>> *entries)
{
    Fd dir(OpenFolderWithoutLinks(QFile::encodeName(folder)));
    if (!dir.valid())
        return false;
    QList<QByteArray> found = FolderEntries(dir.get());
    // Folders list their names in no fixed order; sorting by bytes makes the result repeatable.
    std::sort(found.begin(), found.end());
    for (const QByteArray &name : qAsConst(found)) {
        struct stat st;
        // Also fails when an entry vanishes during the listing; entries may then already hold part
        // of the names.
        if (::fstatat(dir.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        entries->append({QFile::decodeName(name), S_ISDIR(st.st_mode)});
    }
    return true;
}

// Fails when the target exists, never replacing it.
bool CRootFileSystem::Rename(const QString &from, const QString &to)
{
    Fd fromDir, toDir;
    QByteArray fromName, toName;
    return openParent(from, fromDir, fromName) && openParent(to, toDir, toName)
        && renameNoReplaceAt(fromDir.get(), fromName.constData(), toDir.get(), toName.constData()) == 0;
}

bool CRootFileSystem::Exchange(const QString &a, const QString &b)
{
    Fd aDir, bDir;
    QByteArray aName, bName;
    if (!openParent(a, aDir, aName) || !openParent(b, bDir, bName))
        return false;
    exchangeFellBack = false;
    if (exchangeAt(aDir.get(), aName.constData(), bDir.get(), bName.constData()) == 0)
        return true;
    // These errors mean the swap is not supported here; any other is a real failure, and plain
    // renames are not tried.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
    // No atomic exchange here: b steps aside for the moment of two renames.
    exchangeFellBack = true;
    // In b's own folder, so stepping aside stays within one file system. For /x/a and /x/b: b goes
    // to b.zk-aside, a to b, then b.zk-aside to a.
    const QByteArray aside = bName + ".zk-aside";
    if (::renameat(bDir.get(), bName.constData(), bDir.get(), aside.constData()) != 0)
        return false;
    if (::renameat(aDir.get(), aName.constData(), bDir.get(), bName.constData()) != 0) {
        ::renameat(bDir.get(), aside.constData(), bDir.get(), bName.constData());
        return false;
    }
    return ::renameat(bDir.get(), aside.constData(), aDir.get(), aName.constData()) == 0;
}

bool CRootFileSystem::RemoveTree(const QString &path)
{
    Fd folder;
    QByteArray name;
    if (!openParent(path, folder, name))
        return errno == ENOENT;
    return removeAt(folder.get(), name);
}

// Looks at the entry alone, not at what a folder holds; a link is judged by its own owner. False
// when nothing is found.
bool CRootFileSystem::OwnedByOthers(const QString &path)
{
    Fd folder;
    QByteArray name;
    struct stat st;
    return openParent(path, folder, name) && ::fstatat(folder.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
        && st.st_uid != ::geteuid();
}

bool CRootFileSystem::RemoveOwn(const QString &path, bool *kept)
{
    *kept = false;
    Fd folder;
    QByteArray name;
    if (!openParent(path, folder, name))
        return errno == ENOENT;
    return RemoveTreeAt(folder.get(), name, true, kept);
}

bool CRootFileSystem::RemoveLeftover(const QString &path, QStringList *log)
{
    if (RemoveTree(path))
        return true;
    if (m_leftovers.isEmpty())
        return false;
    Fd from;
    QByteArray name;
    if (!openParent(path, from, name))
        return false;
    // Opened first and created only if that fails; the second open shows whether MakeFolder()
    // worked.
    Fd into(OpenFolderWithoutLinks(QFile::encodeName(m_leftovers)));
    if (!into.valid()) {
        MakeFolder(m_leftovers, 0700);
        into.reset(OpenFolderWithoutLinks(QFile::encodeName(m_leftovers)));
    }
    struct stat st;
    // No permission for group or others: 0700 passes, while 0755 leaves 055 under the mask and is
    // refused.
    if (!into.valid() || ::fstat(into.get(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077))
        return false;
    // The name as it is: each comes from a fresh name of a run of its own.
    if (renameNoReplaceAt(from.get(), name.constData(), into.get(), name.constData()) != 0)
        return false;
    if (log)
        log->append(QStringLiteral("could not remove %1: moved into %2").arg(path, m_leftovers));
    return true;
}

void CRootFileSystem::EmptyLeftovers()
{
    if (m_leftovers.isEmpty())
        return;
    Fd into(OpenFolderWithoutLinks(QFile::encodeName(m_leftovers)));
    struct stat st;
    if (!into.valid() || ::fstat(into.get(), &st) != 0 || st.st_uid != ::geteuid())
        return;
    bool all = true;
    // The removal stands before "&& all", so the remaining entries are still tried after one has
    // failed.
    for (const QByteArray &entry : FolderEntries(into.get()))
        all = RemoveTreeAt(into.get(), entry, false, nullptr) && all;
    into.reset();
    if (all)
        RemoveEmptyFolder(m_leftovers);
}

bool CRootFileSystem::MakeFolder(const QString &path, int mode)
{
    Fd folder;
    QByteArray name;
    // Fails if the name exists, so an existing folder is never adopted. It starts as 0700, closed
    // to others until its owner is set.
    if (!openParent(path, folder, name) || ::mkdirat(folder.get(), name.constData(), 0700) != 0)
        return false;
    Fd made(::openat(folder.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!made.valid())
        return false;
    // A new folder can take its group from the folder above, so root sets both owner and group.
    if (::geteuid() == 0 && ::fchown(made.get(), 0, 0) != 0)
        return false;
    // Last, because it may open the folder to others; unlike the mode given to mkdirat, it is not
    // cut by the umask.
    return ::fchmod(made.get(), mode_t(mode)) == 0;
}

bool CRootFileSystem::RemoveEmptyFolder(const QString &path)
{
    Fd folder;
    QByteArray name;
    if (!openParent(path, folder, name))
        return errno == ENOENT;
    return ::unlinkat(folder.get(), name.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

bool CRootFileSystem::AppendDurably(const QString &journal, const QByteArray &line)
{
    Fd folder;
    QByteArray name;
    if (!openParent(journal, folder, name))
        return false;
    Fd file(::openat(folder.get(), name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    struct stat st;
    // An existing file is accepted only as a regular file of this user, closed to group and
    // others.
    if (!file.valid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()
        || (st.st_mode & 077))
        return false;
    // An existing but empty journal counts as new too, which costs just one more fsync.
    const bool created = st.st_size == 0;
    for (const char *at = line.constData(), *end = at + line.size(); at < end;) {
        // A write may take only part of the line, so the loop goes on from where it stopped; an
        // interrupted one is repeated.
        const ssize_t written = ::write(file.get(), at, size_t(end - at));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        at += written;
    }
    if (::fsync(file.get()) != 0)
        return false;
    // A new journal must survive a power cut too: its name is in the folder.
    return !created || ::fsync(folder.get()) == 0;
}

bool CRootFileSystem::ReadJournal(const QString &journal, QByteArray *text)
{
    Fd folder;
    QByteArray name;
    if (!openParent(journal, folder, name))
        return false;
    Fd file(::openat(folder.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!file.valid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // Cleared only once the file is accepted: a missing or refused journal leaves the caller's
    // text as it was.
    text->clear();
    return ReadToEnd(file.get(), text);
}

bool CRootFileSystem::RemoveJournal(const QString &journal)
{
    Fd folder;
    QByteArray name;
    if (!openParent(journal, folder, name))
        return false;
    // The result is settled before the fsync, which may change errno. That fsync makes the removal
    // itself last through a power cut.
    const bool removed = ::unlinkat(folder.get(), name.constData(), 0) == 0 || errno == ENOENT;
    ::fsync(folder.get());
    return removed;
}

// Covers whole file systems, so the changed folders need not be known here. sync() returns
// nothing, so a write error is not reported.
void CRootFileSystem::Flush()
{
    // The renames of the run reach the disk before the journal says they
    // are complete.
    ::sync();
}
