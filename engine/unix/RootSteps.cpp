#include "engine/unix/RootSteps.h"

#include "engine/unix/DirHandle.h"

#include "engine/transaction/Transaction.h"
#include "engine/unix/RootFileSystem.h"
#include "engine/unix/RootUnpack.h"

#include <QByteArrayList>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

const char RootPlaceOption[] = "--root-place";
const char RootRemoveOption[] = "--root-remove";
const char RootFinishOption[] = "--root-finish";

namespace {


bool failed = false;
quint64 counter = 0;

// With "--journal": every change goes through the run's transaction.
CRootFileSystem rootFileSystem;
CTransaction *journal = nullptr;

void complain(const QByteArray &what, const char *reason)
{
    std::fprintf(stderr, "root step: %s: %s\n", what.constData(), reason);
    failed = true;
}

// An absolute path as the folder that holds it and its last component.
bool split(const QByteArray &path, QByteArray &folder, QByteArray &name)
{
    QByteArray clean = path;
    while (clean.size() > 1 && clean.endsWith('/'))
        clean.chop(1);
    const int slash = clean.lastIndexOf('/');
    if (!clean.startsWith('/') || slash < 0)
        return false;
    folder = slash == 0 ? QByteArray("/") : clean.left(slash);
    name = clean.mid(slash + 1);
    return !name.isEmpty() && name != "." && name != "..";
}

QByteArray freshName(const char *suffix)
{
    return ".zk-" + QByteArray::number(::getpid()) + '-' + QByteArray::number(++counter) + suffix;
}

// Why `name` in `dir` may not be replaced: it is there and is not the
// step's own (root's), or it is (not) a folder. Null when it may.
const char *notReplaceable(int dir, const QByteArray &name, bool folder)
{
    struct stat st;
    if (::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? nullptr : std::strerror(errno);
    if (st.st_uid != ::geteuid())
        return "there already and not root's";
    if (S_ISDIR(st.st_mode) != folder)
        return folder ? "there already and not a folder" : "a folder is there";
    return nullptr;
}

bool copyData(int from, int to)
{
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        for (const char *at = buffer; got > 0;) {
            const ssize_t written = ::write(to, at, size_t(got));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            at += written;
            got -= written;
        }
    }
}

// Made by root, the files are root's; a step run by another user (the
// tests) gets its own.
bool takeOver(int fd, mode_t mode)
{
    if (::geteuid() == 0 && ::fchown(fd, 0, 0) != 0)
        return false;
    return ::fchmod(fd, mode) == 0;
}


bool removeTree(int parent, const QByteArray &name)
{
    return RemoveTreeAt(parent, name, false, nullptr);
}

// A fresh file in `dir` holding what `source` holds, with `mode`.
bool writeCopy(int source, int dir, const QByteArray &name, mode_t mode)
{
    const int out = ::openat(dir, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0)
        return false;
    bool ok = copyData(source, out) && takeOver(out, mode);
    ok = ::close(out) == 0 && ok;
    return ok;
}

// Copies the folder `from` into the new folder `to`: folders 0755, files
// 0755 or 0644 by the execute bits they have; a link fails the copy.
bool copyTree(int from, int to, const QByteArray &where)
{
    bool ok = true;
    for (const QByteArray &name : FolderEntries(from)) {
        struct stat st;
        if (::fstatat(from, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            complain(where + '/' + name, std::strerror(errno));
            ok = false;
        } else if (S_ISDIR(st.st_mode)) {
            Fd in(::openat(from, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            Fd out(::mkdirat(to, name.constData(), 0700) == 0
                       ? ::openat(to, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                       : -1);
            if (!in.valid() || !out.valid() || !copyTree(in.get(), out.get(), where + '/' + name)
                || !takeOver(out.get(), 0755)) {
                complain(where + '/' + name, "cannot copy the folder");
                ok = false;
            }
        } else if (S_ISREG(st.st_mode)) {
            Fd in(::openat(from, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            if (!in.valid() || !writeCopy(in.get(), to, name, (st.st_mode & 0111) ? 0755 : 0644)) {
                complain(where + '/' + name, "cannot copy the file");
                ok = false;
            }
        } else {
            complain(where + '/' + name, "neither a file nor a folder");
            ok = false;
        }
    }
    return ok;
}

struct Target
{
    QByteArray path;
    QByteArray name;
    Fd folder;
};

bool openTarget(const QByteArray &path, Target &target)
{
    QByteArray folder;
    target.path = path;
    if (!split(path, folder, target.name)) {
        complain(path, "not an absolute path to a name");
        return false;
    }
    target.folder.reset(OpenFolderWithoutLinks(folder));
    if (!target.folder.valid()) {
        complain(path, errno == ELOOP || errno == ENOTDIR ? "its folder is reached through a link" : std::strerror(errno));
        return false;
    }
    return true;
}

// Renames the fresh `temp` in the target's folder to the target's name, if
// what is there may be replaced; otherwise removes it.
void replaceWith(Target &target, const QByteArray &temp, bool folder)
{
    const char *reason = notReplaceable(target.folder.get(), target.name, folder);
    if (!reason && ::renameat(target.folder.get(), temp.constData(), target.folder.get(), target.name.constData()) != 0)
        reason = std::strerror(errno);
    if (reason) {
        if (folder)
            removeTree(target.folder.get(), temp);
        else
            ::unlinkat(target.folder.get(), temp.constData(), 0);
        complain(target.path, reason);
    }
}

// In a journaled run: `make` creates the new object under a fresh name in
// the target's folder, which is then swapped with what is at the target;
// the earlier object stays under the fresh name until the run completes.
void stageAndSwap(Target &to, bool folder, const std::function<bool(const QByteArray &temp)> &make)
{
    if (const char *reason = notReplaceable(to.folder.get(), to.name, folder)) {
        complain(to.path, reason);
        return;
    }
    QByteArray clean = to.path;
    while (clean.size() > 1 && clean.endsWith('/'))
        clean.chop(1);
    const QString target = QFile::decodeName(clean);
    const QString staged = CTransaction::FreshName(target, "new");
    const QByteArray temp = QFile::encodeName(staged.mid(staged.lastIndexOf(QLatin1Char('/')) + 1));
    if (!journal->Swap(staged, target, [&] { return make(temp); }))
        complain(to.path, qPrintable(journal->Error()));
}

void placeFile(mode_t mode, const QByteArray &source, const QByteArray &path)
{
    Target from;
    Target to;
    if (!openTarget(source, from) || !openTarget(path, to))
        return;
    Fd in(::openat(from.folder.get(), from.name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!in.valid() || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        complain(source, "not a file");
        return;
    }
    if (journal) {
        stageAndSwap(to, false, [&](const QByteArray &temp) { return writeCopy(in.get(), to.folder.get(), temp, mode); });
        return;
    }
    const QByteArray temp = freshName(".new");
    if (!writeCopy(in.get(), to.folder.get(), temp, mode)) {
        ::unlinkat(to.folder.get(), temp.constData(), 0);
        complain(path, std::strerror(errno));
        return;
    }
    replaceWith(to, temp, false);
}

void moveFile(const QByteArray &source, const QByteArray &path)
{
    Target from;
    Target to;
    if (!openTarget(source, from) || !openTarget(path, to))
        return;
    struct stat st;
    if (::fstatat(from.folder.get(), from.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)
        || st.st_uid != ::geteuid()) {
        complain(source, "not a file of root's");
        return;
    }
    if (journal) {
        if (const char *reason = notReplaceable(to.folder.get(), to.name, false))
            complain(path, reason);
        else if (!journal->Swap(QFile::decodeName(source), QFile::decodeName(path)))
            complain(path, qPrintable(journal->Error()));
        return;
    }
    const char *reason = notReplaceable(to.folder.get(), to.name, false);
    if (!reason
        && ::renameat(from.folder.get(), from.name.constData(), to.folder.get(), to.name.constData()) != 0)
        reason = std::strerror(errno);
    if (reason)
        complain(path, reason);
}

void placeLink(const QByteArray &text, const QByteArray &path)
{
    Target to;
    if (!openTarget(path, to))
        return;
    if (journal) {
        stageAndSwap(to, false,
                     [&](const QByteArray &temp) { return ::symlinkat(text.constData(), to.folder.get(), temp.constData()) == 0; });
        return;
    }
    const QByteArray temp = freshName(".new");
    if (::symlinkat(text.constData(), to.folder.get(), temp.constData()) != 0) {
        complain(path, std::strerror(errno));
        return;
    }
    replaceWith(to, temp, false);
}

void placeFolder(mode_t mode, const QByteArray &path)
{
    Target to;
    if (!openTarget(path, to))
        return;
    if (journal) {
        if (!journal->MakeFolder(QFile::decodeName(path), 0700)) {
            complain(path, qPrintable(journal->Error()));
            return;
        }
    } else if (::mkdirat(to.folder.get(), to.name.constData(), 0700) != 0 && errno != EEXIST) {
        complain(path, std::strerror(errno));
        return;
    }
    Fd dir(::openat(to.folder.get(), to.name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!dir.valid() || ::fstat(dir.get(), &st) != 0 || st.st_uid != ::geteuid()) {
        complain(path, "there already and not a folder of root's");
        return;
    }
    if (!takeOver(dir.get(), mode))
        complain(path, std::strerror(errno));
}

void placeTree(const QByteArray &source, const QByteArray &path)
{
    Fd from(OpenFolderWithoutLinks(source));
    Target to;
    if (!from.valid()) {
        complain(source, "not a folder reached without links");
        return;
    }
    if (!openTarget(path, to))
        return;
    if (journal) {
        stageAndSwap(to, true, [&](const QByteArray &temp) {
            if (::mkdirat(to.folder.get(), temp.constData(), 0700) != 0)
                return false;
            Fd top(::openat(to.folder.get(), temp.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            return top.valid() && copyTree(from.get(), top.get(), path) && takeOver(top.get(), 0755);
        });
        return;
    }
    const QByteArray temp = freshName(".new");
    if (::mkdirat(to.folder.get(), temp.constData(), 0700) != 0) {
        complain(path, std::strerror(errno));
        return;
    }
    Fd top(::openat(to.folder.get(), temp.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!top.valid() || !copyTree(from.get(), top.get(), path) || !takeOver(top.get(), 0755)) {
        removeTree(to.folder.get(), temp);
        complain(path, "not copied");
        return;
    }
    top.reset();
    // A folder cannot be renamed over a folder that holds something: the
    // older one steps aside first and goes once the new one is in place.
    const char *reason = notReplaceable(to.folder.get(), to.name, true);
    struct stat st;
    QByteArray old;
    if (!reason && ::fstatat(to.folder.get(), to.name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        old = freshName(".old");
        if (::renameat(to.folder.get(), to.name.constData(), to.folder.get(), old.constData()) != 0)
            reason = std::strerror(errno);
    }
    if (!reason && ::renameat(to.folder.get(), temp.constData(), to.folder.get(), to.name.constData()) != 0) {
        reason = std::strerror(errno);
        if (!old.isEmpty())
            ::renameat(to.folder.get(), old.constData(), to.folder.get(), to.name.constData());
        old.clear();
    }
    if (reason) {
        removeTree(to.folder.get(), temp);
        complain(path, reason);
    } else if (!old.isEmpty() && !removeTree(to.folder.get(), old)) {
        complain(path, "the older copy could not be removed");
    }
}

// The first entry below `dir` (but in its subfolder `keep`) that belongs
// to neither the step's user nor `uid`.
QByteArray foreignEntry(int dir, uid_t uid, const QByteArray &keep, const QByteArray &where)
{
    for (const QByteArray &name : FolderEntries(dir)) {
        struct stat st;
        if (::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return where + '/' + name;
        if (st.st_uid != ::geteuid() && st.st_uid != uid)
            return where + '/' + name;
        if (!S_ISDIR(st.st_mode) || name == keep)
            continue;
        Fd sub(::openat(dir, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        const QByteArray found = sub.valid() ? foreignEntry(sub.get(), uid, QByteArray(), where + '/' + name)
                                             : where + '/' + name;
        if (!found.isEmpty())
            return found;
    }
    return QByteArray();
}

void ownFolder(mode_t mode, uid_t uid, const QByteArray &path, const QByteArray &keep)
{
    Fd dir(OpenFolderWithoutLinks(path));
    struct stat st;
    if (!dir.valid() || ::fstat(dir.get(), &st) != 0) {
        complain(path, "not a folder reached without links");
        return;
    }
    if (st.st_uid != ::geteuid() && st.st_uid != uid) {
        complain(path, "belongs to another user");
        return;
    }
    const QByteArray foreign = foreignEntry(dir.get(), uid, keep, path);
    if (!foreign.isEmpty()) {
        complain(foreign, "belongs to another user");
        return;
    }
    if (!takeOver(dir.get(), mode))
        complain(path, std::strerror(errno));
}

bool parseNumber(const char *text, int base, unsigned long limit, unsigned long &value)
{
    char *end = nullptr;
    errno = 0;
    value = std::strtoul(text, &end, base);
    return *text && end && !*end && errno == 0 && value <= limit;
}

struct Operation
{
    const char *name;
    int arguments;
};

// Journaled runs only: entries put aside, a folder staged into, and the
// merge of a staged folder into its target.
void retireMatching(const QByteArray &folder, const QByteArray &pattern)
{
    QList<QPair<QString, bool>> found;
    if (!rootFileSystem.List(QFile::decodeName(folder), &found)) {
        if (errno != ENOENT)
            complain(folder, "cannot be read");
        return;
    }
    for (const auto &entry : qAsConst(found)) {
        const QByteArray name = QFile::encodeName(entry.first);
        if (name.startsWith(".zk-") || ::fnmatch(pattern.constData(), name.constData(), FNM_PERIOD) != 0)
            continue;
        if (!journal->Retire(QFile::decodeName(folder + '/' + name)))
            complain(folder + '/' + name, qPrintable(journal->Error()));
    }
}

// The text of a list of paths (absolute, one a line) that the engine wrote,
// read through no link.
bool readList(const QByteArray &path, QByteArray *text)
{
    Target list;
    if (!openTarget(path, list))
        return false;
    Fd in(::openat(list.folder.get(), list.name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in.valid() || !ReadToEnd(in.get(), text)) {
        complain(path, "cannot be read");
        return false;
    }
    return true;
}

// What an uninstallation removes, put aside: the entries a list names that
// are not folders (its folders go after the commit, once empty, so that
// what users made in them stays). A path reached through a link is left
// alone, as the removal leaves it.
void retireListed(const QByteArray &listPath)
{
    QByteArray text;
    if (!readList(listPath, &text))
        return;
    for (const QByteArray &line : text.split('\n')) {
        if (line.isEmpty())
            continue;
        const QString path = QFile::decodeName(line);
        QByteArray id;
        const CTransactionFileSystem::Presence presence = rootFileSystem.Identity(path, &id);
        if (presence == CTransactionFileSystem::Presence::Unknown)
            std::fprintf(stderr, "root step: %s: reached through a link, left alone\n", line.constData());
        if (presence != CTransactionFileSystem::Presence::Present || rootFileSystem.IsFolder(path))
            continue;
        if (!journal->Retire(path))
            complain(line, qPrintable(journal->Error()));
    }
}

const Operation Operations[] = {{"file", 3}, {"move", 2}, {"link", 2}, {"dir", 2}, {"tree", 2}, {"own", 4},
                                {"retire", 1}, {"retire-matching", 2}, {"retire-listed", 1}, {"scratch", 1}, {"merge", 4}};

bool journaledOnly(const char *name)
{
    for (const char *only : {"retire", "retire-matching", "retire-listed", "scratch", "merge"})
        if (std::strcmp(name, only) == 0)
            return true;
    return false;
}

// How long a step waits for another step of the same installation to
// end (a step of a killed installer ends with its sudo; its last change
// is then made durable and it goes).
constexpr int LockWaitSeconds = 120;

// Holds the journal's lock while a journaled step runs: a step of a killed
// installer that is still working and the next run's recovery never change
// the same installation at once. The lock is a file of root's own, mode
// 0600, beside the journal (JOURNAL.lock): nobody else can open it, so
// nobody else can hold it. Only a step that may begin a journal (`create`)
// makes it; without it, a missing lock means no run is under way. It is
// waited for a bounded time, saying so on standard output; -1 when it was
// not taken (errno ENOENT: there is none).
int lockJournal(const QByteArray &journal, bool create)
{
    Target lock;
    if (!openTarget(journal + ".lock", lock))
        return -1;
    for (int waited = 0;;) {
        Fd fd(::openat(lock.folder.get(), lock.name.constData(),
                       O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0), 0600));
        if (!fd.valid())
            return -1;
        struct stat st;
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077)
            || st.st_nlink != 1) {
            complain(lock.path, "not a lock file of root's own");
            errno = EPERM;
            return -1;
        }
        while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR)
                return -1;
            if (waited == 10) {
                std::printf("waiting for the lock %s: another step of an installation in this folder is still "
                            "running\n",
                            lock.path.constData());
                std::fflush(stdout);
            }
            if (++waited > LockWaitSeconds * 10) {
                complain(lock.path, "still held by another step after two minutes");
                errno = ETIMEDOUT;
                return -1;
            }
            ::usleep(100000);
        }
        // The file may have been removed (by the step that held it, once
        // its journal was gone) while this one waited: the lock counts only
        // on the file at the name.
        struct stat now;
        if (::fstatat(lock.folder.get(), lock.name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev
            && now.st_ino == st.st_ino) {
            const int held = fd.get();
            fd.release();
            return held;
        }
        if (!create && errno == ENOENT)
            return -1;
    }
}

// Once the journal is gone, its lock goes too (while it is still held).
void dropLockIfDone(const QByteArray &journal)
{
    Target at;
    struct stat st;
    if (openTarget(journal, at) && ::fstatat(at.folder.get(), at.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0
        && errno == ENOENT)
        ::unlinkat(at.folder.get(), (at.name + ".lock").constData(), 0);
}

} // namespace

int OpenFolderWithoutLinks(const QByteArray &path)
{
    if (!path.startsWith('/')) {
        errno = EINVAL;
        return -1;
    }
    int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const QByteArray &part : path.split('/')) {
        if (fd < 0)
            break;
        if (part.isEmpty())
            continue;
        const int next = part == "." || part == ".."
            ? (errno = EINVAL, -1)
            : ::openat(fd, part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        ::close(fd);
        errno = error;
        fd = next;
    }
    return fd;
}

int RunRootPlace(int argc, char **argv)
{
    int first = 2;
    QString journalPath;
    QString run;
    bool begin = true;
    if (argc > 3 && std::strcmp(argv[2], "--journal") == 0) {
        journalPath = QFile::decodeName(argv[3]);
        first = 4;
        // The run the step belongs to; only its first step may begin the
        // journal.
        if (argc > 5 && std::strcmp(argv[4], "--run") == 0) {
            run = QString::fromLatin1(argv[5]);
            first = 6;
            begin = argc > 6 && std::strcmp(argv[6], "--begin") == 0;
            if (begin)
                ++first;
        }
    }
    // The whole command line is checked before anything is done.
    for (int i = first; i < argc;) {
        const Operation *operation = nullptr;
        for (const Operation &known : Operations)
            if (std::strcmp(argv[i], known.name) == 0)
                operation = &known;
        unsigned long number = 0;
        const bool hasMode = operation && (std::strcmp(operation->name, "file") == 0 || std::strcmp(operation->name, "dir") == 0
                                           || std::strcmp(operation->name, "own") == 0);
        if (!operation || i + operation->arguments >= argc || (hasMode && !parseNumber(argv[i + 1], 8, 07777, number))
            || (journaledOnly(operation->name) && journalPath.isEmpty())
            || (std::strcmp(operation->name, "own") == 0 && !parseNumber(argv[i + 2], 10, 0xFFFFFFFEul, number))) {
            std::fprintf(stderr, "usage: %s %s OPERATION... (at \"%s\")\n", argv[0], RootPlaceOption, argv[i]);
            return 2;
        }
        i += 1 + operation->arguments;
    }
    failed = false;
    CTransaction transaction(rootFileSystem, journalPath);
    journal = nullptr;
    Fd lock;
    if (!journalPath.isEmpty()) {
        lock.reset(lockJournal(argv[3], begin));
        if (!lock.valid()) {
            complain(argv[3], errno == ENOENT ? "the run has ended: its journal is gone" : "its lock was not taken");
            return 1;
        }
        if (!transaction.Open(run, begin)) {
            complain(argv[3], qPrintable(transaction.Error()));
            return 1;
        }
        journal = &transaction;
    }
    for (int i = first; i < argc;) {
        const QByteArray op = argv[i];
        unsigned long mode = 0;
        unsigned long uid = 0;
        if (op == "file") {
            parseNumber(argv[i + 1], 8, 07777, mode);
            placeFile(mode_t(mode), argv[i + 2], argv[i + 3]);
            i += 4;
        } else if (op == "move") {
            moveFile(argv[i + 1], argv[i + 2]);
            i += 3;
        } else if (op == "link") {
            placeLink(argv[i + 1], argv[i + 2]);
            i += 3;
        } else if (op == "dir") {
            parseNumber(argv[i + 1], 8, 07777, mode);
            placeFolder(mode_t(mode), argv[i + 2]);
            i += 3;
        } else if (op == "tree") {
            placeTree(argv[i + 1], argv[i + 2]);
            i += 3;
        } else if (op == "retire") {
            if (!journal->Retire(QFile::decodeName(argv[i + 1])))
                complain(argv[i + 1], qPrintable(journal->Error()));
            i += 2;
        } else if (op == "retire-matching") {
            retireMatching(argv[i + 1], argv[i + 2]);
            i += 3;
        } else if (op == "retire-listed") {
            retireListed(argv[i + 1]);
            i += 2;
        } else if (op == "scratch") {
            if (!journal->Scratch(QFile::decodeName(argv[i + 1])))
                complain(argv[i + 1], qPrintable(journal->Error()));
            i += 2;
        } else if (op == "merge") {
            const QStringList shared = QFile::decodeName(argv[i + 3]).split(QLatin1Char(','), Qt::SkipEmptyParts);
            const int before = journal->Notes().size();
            if (!journal->Merge(QFile::decodeName(argv[i + 1]), QFile::decodeName(argv[i + 2]), shared,
                                QFile::decodeName(argv[i + 4])))
                complain(argv[i + 2], qPrintable(journal->Error()));
            for (const QString &line : journal->Notes().mid(before))
                std::printf("%s\n", qPrintable(line));
            i += 5;
        } else {
            parseNumber(argv[i + 1], 8, 07777, mode);
            parseNumber(argv[i + 2], 10, 0xFFFFFFFEul, uid);
            ownFolder(mode_t(mode), uid_t(uid), argv[i + 3], argv[i + 4]);
            i += 5;
        }
    }
    journal = nullptr;
    return failed ? 1 : 0;
}

int RunRootFinish(int argc, char **argv)
{
    const QByteArray how = argc == 4 || argc == 5 ? QByteArray(argv[3]) : QByteArray();
    if ((how != "commit" && how != "rollback" && how != "recover") || (how == "recover" && argc == 5)) {
        std::fprintf(stderr, "usage: %s %s JOURNAL commit|rollback [RUN] | recover\n", argv[0], RootFinishOption);
        return 2;
    }
    const QString path = QFile::decodeName(argv[2]);
    Fd lock(lockJournal(argv[2], true));
    if (!lock.valid()) {
        std::fprintf(stderr, "root step: %s: its lock was not taken\n", argv[2]);
        std::printf("not taken\n");
        return 1;
    }
    rootFileSystem.SetLeftoverFolder(path + QStringLiteral(".leftovers"));
    QStringList log;
    bool ok = false;
    QByteArray text;
    if (!rootFileSystem.ReadJournal(path, &text)) {
        // No journal of root's there: nothing was begun (or it is done).
        dropLockIfDone(argv[2]);
        std::printf("no journal\n");
        return 0;
    }
    // Completing or undoing a run is that run's own: not a later one's.
    bool valid = false;
    if (argc == 5 && CTransaction::RunOf(CTransaction::Parse(text, &valid)) != QString::fromLatin1(argv[4])) {
        std::fprintf(stderr, "root step: %s: the journal belongs to another run\n", argv[2]);
        std::printf("another run\n");
        return 1;
    }
    if (how == "commit") {
        ok = CTransaction::Commit(rootFileSystem, path, &log);
        std::printf(ok ? "committed\n" : "not committed\n");
    } else if (how == "rollback") {
        ok = CTransaction::RollBack(rootFileSystem, path, &log);
        std::printf(ok ? "rolled back\n" : "not rolled back\n");
    } else {
        bool committed = false;
        ok = CTransaction::Recover(rootFileSystem, path, &committed, &log);
        std::printf("%s%s\n", ok ? "" : "not ", committed ? "completed" : "rolled back");
    }
    for (const QString &line : qAsConst(log))
        std::fprintf(stderr, "root step: %s\n", qPrintable(line));
    // What an earlier commit could not remove, tried again.
    if (ok)
        rootFileSystem.EmptyLeftovers();
    dropLockIfDone(argv[2]);
    std::fflush(stdout);
    return ok ? 0 : 1;
}

int RunRootRemove(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s %s LIST\n", argv[0], RootRemoveOption);
        return 2;
    }
    failed = false;
    QByteArray text;
    if (!readList(argv[2], &text))
        return 1;
    QByteArray openFolder;
    Fd folder;
    int folderError = 0;
    for (const QByteArray &path : text.split('\n')) {
        QByteArray parent;
        QByteArray name;
        if (path.isEmpty())
            continue;
        if (!split(path, parent, name)) {
            complain(path, "not an absolute path to a name");
            continue;
        }
        if (parent != openFolder || !folder.valid()) {
            folder.reset(OpenFolderWithoutLinks(parent));
            folderError = errno;
            openFolder = parent;
        }
        if (!folder.valid()) {
            if (folderError == ELOOP || folderError == ENOTDIR)
                std::fprintf(stderr, "root step: %s: reached through a link, left alone\n", path.constData());
            else if (folderError != ENOENT)
                complain(path, std::strerror(folderError));
            continue;
        }
        struct stat st;
        if (::fstatat(folder.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                complain(path, std::strerror(errno));
            continue;
        }
        const bool isFolder = S_ISDIR(st.st_mode);
        if (::unlinkat(folder.get(), name.constData(), isFolder ? AT_REMOVEDIR : 0) == 0)
            std::printf("%s\n", path.constData());
        else if (!(isFolder && (errno == ENOTEMPTY || errno == EEXIST)))
            complain(path, std::strerror(errno));
        // The folder itself may be the next one's parent: opened afresh.
        if (isFolder)
            openFolder.clear();
    }
    std::fflush(stdout);
    return failed ? 1 : 0;
}

namespace {

// A root step ends with the sudo that started it (Linux). The engine takes a
// step to be over once its command has ended: a step whose sudo was killed
// under it must not go on changing the installation, nor write its output
// into the answer of the next one.
void endWithParent()
{
#ifdef Q_OS_LINUX
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(137);
#endif
}

} // namespace

int RunRootStep(int argc, char **argv)
{
    if (argc < 2)
        return -1;
    for (const char *option : {RootUnpackOption, RootPlaceOption, RootRemoveOption, RootFinishOption})
        if (std::strcmp(argv[1], option) == 0)
            endWithParent();
    if (std::strcmp(argv[1], RootUnpackOption) == 0)
        return RunRootUnpack(argc, argv);
    if (std::strcmp(argv[1], RootPlaceOption) == 0)
        return RunRootPlace(argc, argv);
    if (std::strcmp(argv[1], RootRemoveOption) == 0)
        return RunRootRemove(argc, argv);
    if (std::strcmp(argv[1], RootFinishOption) == 0)
        return RunRootFinish(argc, argv);
    return -1;
}
