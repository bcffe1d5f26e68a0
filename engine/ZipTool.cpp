#include "engine/ZipTool.h"

#include "startup/Log.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QScopedPointer>
#include <QThread>
#include <QFile>
#include <QSet>
#include <QStorageInfo>
#include <QtDebug>

#include <QHash>
#include <QStringList>

#include <cerrno>
#include <cmath>
#include <climits>
#include <cstring>
#include <limits>
#include <memory>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <quazip.h>
#include <quazipfile.h>
#include <quazipfileinfo.h>

namespace {

constexpr qint64 CopyBufferSize = 256 * 1024;

bool isAbsoluteName(const QString &name)
{
    if (name.startsWith(QLatin1Char('/')))
        return true;
    // "C:/x" and the drive-relative "C:x"
    return name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).unicode() < 0x80
        && name.at(0).isLetter();
}

bool hasParentComponent(const QString &name)
{
    return name == QLatin1String("..") || name.startsWith(QLatin1String("../"))
        || name.endsWith(QLatin1String("/..")) || name.contains(QLatin1String("/../"));
}

// QuaZip cannot open an archive whose end record is at offset 0, which is
// exactly what an archive without entries is.
bool isEmptyArchive(const QString &zipFile)
{
    QFile file(zipFile);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray end = file.read(22);
    const auto le16 = [&end](int at) { return quint8(end[at]) | quint8(end[at + 1]) << 8; };
    return end.size() == 22 && end.startsWith(QByteArray("PK\x05\x06", 4)) && le16(10) == 0
        && file.size() == 22 + le16(20);
}

// Line breaks and other control characters: such a name could not be listed
// one a line.
bool hasControlCharacter(const QString &name)
{
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    return false;
}

// "./x" and "a/./b" name "x" and "a/b".
QString withoutDotComponents(const QString &name)
{
    QStringList parts = name.split(QLatin1Char('/'));
    const bool folder = name.endsWith(QLatin1Char('/'));
    parts.removeAll(QStringLiteral("."));
    parts.removeAll(QString());
    if (parts.isEmpty())
        return QString();
    return parts.join(QLatin1Char('/')) + (folder ? QStringLiteral("/") : QString());
}

// An execute bit in the Unix mode that zip stores in the upper half.
bool isExecutable(const QuaZipFileInfo64 &info)
{
    return ((info.externalAttr >> 16) & 0111) != 0;
}

bool isSymbolicLink(const QuaZipFileInfo64 &info)
{
    constexpr quint32 typeMask = 0170000, symlinkType = 0120000;
    return ((info.externalAttr >> 16) & typeMask) == symlinkType;
}

// The archive as a device over a memory mapping of the file: the zip library
// makes many small seeks and reads per entry, which on a file are system calls.
class MappedFile
{
public:
    explicit MappedFile(const QString &path)
        : m_file(path)
        , m_device(&m_bytes)
    {
        if (!m_file.open(QIODevice::ReadOnly) || m_file.size() <= 0 || m_file.size() >= INT_MAX)
            return;
        if (const uchar *data = m_file.map(0, m_file.size())) {
            m_bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(m_file.size()));
            m_device.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        }
    }

    // nullptr when the file could not be mapped
    QIODevice *device() { return m_device.isOpen() ? &m_device : nullptr; }

private:
    QFile m_file;
    QByteArray m_bytes;
    QBuffer m_device;
};

// The first bytes of a program the systems start directly: ELF, Mach-O
// (both byte orders, 32 and 64 bit, universal) and scripts.
bool looksLikeProgram(const char *head, qint64 size)
{
    if (size >= 2 && head[0] == '#' && head[1] == '!')
        return true;
    if (size < 4)
        return false;
    const quint32 magic = quint32(quint8(head[0])) << 24 | quint32(quint8(head[1])) << 16
        | quint32(quint8(head[2])) << 8 | quint8(head[3]);
    switch (magic) {
    case 0x7f454c46u: // ELF
    case 0xfeedfaceu: case 0xcefaedfeu: case 0xfeedfacfu: case 0xcffaedfeu: case 0xcafebabeu:
        return true;
    default:
        return false;
    }
}

bool looksLikeLibrary(const QString &name)
{
    const QString file = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    return file.endsWith(QLatin1String(".so")) || file.contains(QLatin1String(".so."))
        || file.endsWith(QLatin1String(".dylib")) || file.endsWith(QLatin1String(".dll"))
        || file.endsWith(QLatin1String(".exe"));
}

// The archive read through its memory mapping where it could be mapped.
void useMapping(QuaZip &zip, MappedFile &mapping, const QString &zipFile)
{
    if (mapping.device())
        zip.setIoDevice(mapping.device());
    else
        zip.setZipName(zipFile);
}

} // namespace

// Counts the work done on an archive and reports each whole percent once.
// Adding is a sum and a comparison: the division happens once a percent.
class ZipProgress
{
public:
    // What one entry costs besides its bytes (opening, creating, closing a
    // file): about as much as writing 8 KiB, from the time unzip takes for
    // 50,000 tiny files against 200 MB in 5,000 files.
    static constexpr qint64 EntryCost = 8 * 1024;

    ZipProgress(const CZipTool::Progress &report, qint64 total)
        : m_report(report)
        , m_total(qMax<qint64>(total, 1))
    {
        reportNow();
    }

    void add(qint64 units)
    {
        m_done += units;
        if (m_done >= m_next)
            reportNow();
    }

    void finish()
    {
        if (m_percent < 100)
            m_report(100);
        m_percent = 100;
    }

private:
    void reportNow()
    {
        // Sizes come from the archive and may be wrong: 99 at most until the
        // walk is complete.
        const int percent = int(qMin<double>(99, std::floor(double(m_done) * 100 / double(m_total))));
        if (percent > m_percent) {
            m_percent = percent;
            m_report(percent);
        }
        m_next = m_percent >= 99 ? std::numeric_limits<qint64>::max()
                                 : qint64(std::ceil(double(m_total) * (m_percent + 1) / 100));
    }

    const CZipTool::Progress &m_report;
    qint64 m_total;
    qint64 m_done = 0;
    qint64 m_next = 0;
    int m_percent = -1;
};

// Where the walk over an archive puts what it finds.
class ZipSink
{
public:
    explicit ZipSink()
        : m_buffer(CopyBufferSize, Qt::Uninitialized)
    {
    }
    virtual ~ZipSink() = default;
    // Receives the bytes written, when progress is reported.
    ZipProgress *progress = nullptr;
    virtual bool makeDir(const QString &name) = 0;
    // `executable`: the entry has an execute bit in its stored mode.
    virtual bool writeFile(QuaZipFile &entry, const QString &name, bool executable) = 0;

protected:
    // Copies the open entry to `write`, which returns false on a short write;
    // afterwards `code` tells whether the data starts like a program. False
    // on a read, write or checksum error.
    template <typename Write>
    bool copy(QuaZipFile &entry, const QString &name, Write write, bool *code)
    {
        if (!entry.open(QIODevice::ReadOnly)) {
            qCDebug(lcSetup, "CZipTool: cannot open entry for %s, zip error %d", qUtf8Printable(name), entry.getZipError());
            return false;
        }
        char *data = m_buffer.data();
        char head[4];
        qint64 headSize = 0;
        for (;;) {
            const qint64 n = entry.read(data, CopyBufferSize);
            if (n == 0)
                break;
            if (n < 0) {
                qCDebug(lcSetup, "CZipTool: zip error %d reading the entry for %s", entry.getZipError(), qUtf8Printable(name));
                entry.close();
                return false;
            }
            for (qint64 i = 0; headSize < 4 && i < n; ++i)
                head[headSize++] = data[i];
            if (!write(data, n)) {
                qCDebug(lcSetup, "CZipTool: cannot write %s", qUtf8Printable(name));
                entry.close();
                return false;
            }
            if (progress)
                progress->add(n);
        }
        // A checksum mismatch shows only here.
        entry.close();
        if (entry.getZipError() != UNZ_OK) {
            qCDebug(lcSetup, "CZipTool: zip error %d closing the entry for %s", entry.getZipError(), qUtf8Printable(name));
            return false;
        }
        *code = looksLikeProgram(head, headSize) || looksLikeLibrary(name);
        return true;
    }

    QByteArray m_buffer;
};

namespace {

// Writes the entries below a folder by path, as the user who runs the
// program; every file gets an explicit mode (0755 for programs, scripts and
// libraries, else 0644), whatever the umask.
class PathSink : public ZipSink
{
public:
    explicit PathSink(const QString &dest)
        : m_dest(dest)
    {
    }

    bool makePath(const QString &dir)
    {
        if (m_madeDirs.contains(dir))
            return true;
        if (!QDir().mkpath(dir))
            return false;
        // mkpath made the ancestors too
        for (QString d = dir; d.size() > m_dest.size() && !m_madeDirs.contains(d);
             d.truncate(d.lastIndexOf(QLatin1Char('/'))))
            m_madeDirs.insert(d);
        return true;
    }

    bool makeDir(const QString &name) override { return makePath(m_dest + QLatin1Char('/') + name); }

    bool writeFile(QuaZipFile &entry, const QString &name, bool executable) override
    {
        const QString path = m_dest + QLatin1Char('/') + name;
        if (!makePath(path.left(path.lastIndexOf(QLatin1Char('/'))))) {
            qCDebug(lcSetup, "CZipTool: cannot create the directory of %s", qUtf8Printable(path));
            return false;
        }
        m_out.setFileName(path);
        if (!m_out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
            qCDebug(lcSetup, "CZipTool: cannot write %s: %s", qUtf8Printable(path), qUtf8Printable(m_out.errorString()));
            return false;
        }
        bool code = false;
        const bool ok = copy(entry, path, [this](const char *data, qint64 n) { return m_out.write(data, n) == n; }, &code);
        m_out.close();
        if (!ok) {
            m_out.remove();
            return false;
        }
        const QFile::Permissions readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser
            | QFile::ReadGroup | QFile::ReadOther;
        const QFile::Permissions runnable = QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther;
        if (!QFile::setPermissions(path, executable || code ? readable | runnable : readable))
            return false;
        qCInfo(lcSetup, "placed %s", qUtf8Printable(path));
        return true;
    }

private:
    QString m_dest;
    QSet<QString> m_madeDirs;
    QFile m_out;
};

#ifdef Q_OS_UNIX
// Writes the entries below a folder that other users may write in, for a
// privileged caller: every step goes through directory descriptors opened
// without following links, no link is ever created or followed, files are
// written under a fresh name and renamed into place (which replaces whatever
// another user planted there, a link included), and each file and folder
// gets its owner (the caller) and its mode explicitly.
class SafeSink : public ZipSink
{
public:
    SafeSink(const QString &dest, const CZipTool::Modes &modes, QStringList *placed)
        : m_dest(dest)
        , m_modes(modes)
        , m_placed(placed)
    {
        m_root = openRoot(QFile::encodeName(dest));
        if (m_root >= 0 && !adopt(m_root, QString()))
            closeFd(m_root);
    }

    ~SafeSink() override
    {
        for (int fd : qAsConst(m_dirs))
            ::close(fd);
        if (m_root >= 0)
            ::close(m_root);
    }

    bool isOpen() const { return m_root >= 0; }

    bool makeDir(const QString &name) override
    {
        QString dir = name;
        while (dir.endsWith(QLatin1Char('/')))
            dir.chop(1);
        return dirFd(dir) >= 0;
    }

    bool writeFile(QuaZipFile &entry, const QString &name, bool executable) override
    {
        const int slash = name.lastIndexOf(QLatin1Char('/'));
        const int parent = dirFd(slash < 0 ? QString() : name.left(slash));
        if (parent < 0)
            return false;
        const QByteArray file = QFile::encodeName(name.mid(slash + 1));
        QByteArray temp;
        int fd = -1;
        for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
            temp = ".zk-" + QByteArray::number(::getpid()) + '-' + QByteArray::number(++m_counter) + ".part";
            fd = ::openat(parent, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0 && errno != EEXIST)
                break;
        }
        if (fd < 0) {
            qCDebug(lcSetup, "CZipTool: cannot create a file for %s: %s", qUtf8Printable(name), strerror(errno));
            return false;
        }
        bool code = false;
        bool ok = copy(entry, name, [fd](const char *data, qint64 n) {
            while (n > 0) {
                const ssize_t written = ::write(fd, data, size_t(n));
                if (written < 0 && errno == EINTR)
                    continue;
                if (written <= 0)
                    return false;
                data += written;
                n -= written;
            }
            return true;
        }, &code);
        const mode_t mode = executable || code ? m_modes.program : m_modes.data;
        ok = ok && ::fchmod(fd, mode) == 0;
        ok = ::close(fd) == 0 && ok;
        if (ok && ::renameat(parent, temp.constData(), parent, file.constData()) != 0) {
            qCDebug(lcSetup, "CZipTool: cannot put %s in place: %s", qUtf8Printable(name), strerror(errno));
            ok = false;
        }
        if (!ok) {
            ::unlinkat(parent, temp.constData(), 0);
            return false;
        }
        if (m_placed)
            m_placed->append(m_dest + QLatin1Char('/') + name);
        return true;
    }

private:
    static void closeFd(int &fd)
    {
        ::close(fd);
        fd = -1;
    }

    // The destination, opened one component at a time from "/": none may be
    // a link.
    static int openRoot(const QByteArray &path)
    {
        if (!path.startsWith('/'))
            return -1;
        int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (const QByteArray &part : path.split('/')) {
            if (fd < 0 || part.isEmpty())
                continue;
            const int next = (part == "." || part == "..")
                ? -1
                : ::openat(fd, part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ::close(fd);
            fd = next;
        }
        if (fd < 0)
            qCDebug(lcSetup, "CZipTool: %s is not a folder reached without links", path.constData());
        return fd;
    }

    // A folder of the tree must be the caller's (root's); it gets its mode:
    // a folder that another user made there is not written into.
    bool adopt(int fd, const QString &dir)
    {
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
            return false;
        const mode_t mode = shared(dir) ? m_modes.sharedFolder : m_modes.folder;
        return (st.st_mode & 07777) == mode || ::fchmod(fd, mode) == 0;
    }

    bool shared(const QString &dir) const
    {
        for (const QString &folder : m_modes.sharedFolders)
            if (dir == folder || dir.startsWith(folder + QLatin1Char('/')))
                return true;
        return false;
    }

    int dirFd(const QString &dir)
    {
        if (dir.isEmpty())
            return m_root;
        const auto cached = m_dirs.constFind(dir);
        if (cached != m_dirs.constEnd())
            return cached.value();
        const int slash = dir.lastIndexOf(QLatin1Char('/'));
        const int parent = dirFd(slash < 0 ? QString() : dir.left(slash));
        if (parent < 0)
            return -1;
        const QByteArray name = QFile::encodeName(dir.mid(slash + 1));
        int fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        bool made = false;
        if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) {
            // A link or a file where the archive has a folder: replaced.
            if (::unlinkat(parent, name.constData(), 0) != 0)
                return -1;
            errno = ENOENT;
        }
        if (fd < 0 && errno == ENOENT) {
            if (::mkdirat(parent, name.constData(), 0700) != 0)
                return -1;
            made = true;
            fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0 || !adopt(fd, dir)) {
            qCDebug(lcSetup, "CZipTool: cannot use the folder %s", qUtf8Printable(dir));
            if (fd >= 0)
                ::close(fd);
            return -1;
        }
        if (made && m_placed)
            m_placed->append(m_dest + QLatin1Char('/') + dir);
        if (m_dirs.size() >= 256) {
            for (int open : qAsConst(m_dirs))
                ::close(open);
            m_dirs.clear();
        }
        m_dirs.insert(dir, fd);
        return fd;
    }

    QString m_dest;
    CZipTool::Modes m_modes;
    QStringList *m_placed;
    int m_root = -1;
    quint64 m_counter = 0;
    QHash<QString, int> m_dirs;
};
#endif

} // namespace

bool CZipTool::Extract(const QString &zipFile)
{
    const int slash = zipFile.lastIndexOf(QLatin1Char('/'));
    return ExtractTo(zipFile, slash < 0 ? QStringLiteral(".") : zipFile.left(slash));
}

bool CZipTool::ExtractTo(const QString &zipFile, const QString &dest)
{
    PathSink sink(dest);
    return Walk(zipFile, sink);
}

bool CZipTool::ExtractSafely(const QString &zipFile, const QString &dest, const Modes &modes, QStringList *placed)
{
#ifdef Q_OS_UNIX
    SafeSink sink(dest, modes, placed);
    if (!sink.isOpen())
        return false;
    return Walk(zipFile, sink);
#else
    Q_UNUSED(modes);
    Q_UNUSED(placed);
    return ExtractTo(zipFile, dest);
#endif
}

bool CZipTool::InBackground(const std::function<bool(const Progress &report)> &work, const Progress &show)
{
    // Each percentage is handed to this thread as a queued call: at most
    // 101 an archive. They are posted before the thread's end, so they all
    // arrive before the loop below quits.
    QObject receiver;
    const Progress report = [&receiver, &show](int percent) {
        QMetaObject::invokeMethod(&receiver, [&show, percent] { show(percent); }, Qt::QueuedConnection);
    };
    const bool ok = InBackground([&] { return work(report); });
    QCoreApplication::sendPostedEvents(&receiver, QEvent::MetaCall);
    return ok;
}

bool CZipTool::InBackground(const std::function<bool()> &work)
{
    bool ok = false;
    QEventLoop loop;
    QScopedPointer<QThread> worker(QThread::create([&] { ok = work(); }));
    QObject::connect(worker.data(), &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker->wait();
    return ok;
}

bool CZipTool::Walk(const QString &zipFile, ZipSink &sink)
{
    MappedFile mapping(zipFile);
    QuaZip zip;
    useMapping(zip, mapping, zipFile);
    zip.setFileNameCodec("IBM866");
    const auto nothingToWalk = [this] {
        if (progress)
            progress(100);
        return true;
    };
    if (!zip.open(QuaZip::mdUnzip)) {
        if (isEmptyArchive(zipFile))
            return nothingToWalk();
        qCDebug(lcSetup, "CZipTool: cannot open %s, zip error %d", qUtf8Printable(zipFile), zip.getZipError());
        return false;
    }

    const int count = zip.getEntriesCount();
    if (count <= 0) {
        // unzGoToFirstFile() fails on an archive without entries
        if (count == 0)
            return nothingToWalk();
        qCDebug(lcSetup, "CZipTool: zip error %d in %s", zip.getZipError(), qUtf8Printable(zipFile));
        return false;
    }

    refusedEntries = 0;
    std::unique_ptr<ZipProgress> meter;
    if (progress) {
        // The total from the central directory, read without the names.
        qint64 total = 0;
        unzFile handle = zip.getUnzFile();
        unz_file_info64 sizes;
        for (int rc = unzGoToFirstFile(handle); rc == UNZ_OK; rc = unzGoToNextFile(handle)) {
            if (unzGetCurrentFileInfo64(handle, &sizes, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
                break;
            // Declared sizes are not to be trusted: no overflow.
            total += qint64(qMin<quint64>(sizes.uncompressed_size, quint64(1) << 48)) + ZipProgress::EntryCost;
            total = qMin(total, qint64(1) << 60);
        }
        meter.reset(new ZipProgress(progress, total));
        sink.progress = meter.get();
    }
    QuaZipFile entry(&zip);
    QuaZipFileInfo64 info;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        if (!zip.getCurrentFileInfo(&info))
            break;
        if (meter)
            meter->add(ZipProgress::EntryCost);
        QString name = info.name;
        name.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (isAbsoluteName(name) || hasParentComponent(name) || name.contains(QChar(0))) {
            qCDebug(lcSetup, "CZipTool: skipped the entry %s, it points outside the target", qUtf8Printable(name));
            ++refusedEntries;
            continue;
        }
        name = withoutDotComponents(name);
        if (name.isEmpty())
            continue;
        if (hasControlCharacter(name)) {
            qCDebug(lcSetup, "CZipTool: skipped the entry %s, its name is not a plain path", qUtf8Printable(name));
            ++refusedEntries;
            continue;
        }
        if (isSymbolicLink(info)) {
            qCDebug(lcSetup, "CZipTool: skipped the symbolic link %s", qUtf8Printable(name));
            ++refusedEntries;
            continue;
        }
        if (info.isEncrypted()) {
            qCDebug(lcSetup, "CZipTool: the entry %s is encrypted", qUtf8Printable(name));
            return false;
        }
        if (name.endsWith(QLatin1Char('/'))) {
            if (!sink.makeDir(name.left(name.size() - 1))) {
                qCDebug(lcSetup, "CZipTool: cannot create the directory %s", qUtf8Printable(name));
                return false;
            }
        } else if (!sink.writeFile(entry, name, isExecutable(info))) {
            return false;
        }
    }
    // The walk also ends when moving to the next entry fails.
    if (zip.getZipError() != UNZ_OK) {
        qCDebug(lcSetup, "CZipTool: zip error %d in %s", zip.getZipError(), qUtf8Printable(zipFile));
        return false;
    }
    if (meter)
        meter->finish();
    return true;
}

qint64 CZipTool::DeclaredUnpackedSize(const QString &zipFile)
{
    if (isEmptyArchive(zipFile))
        return 0;
    MappedFile mapping(zipFile);
    QuaZip zip;
    useMapping(zip, mapping, zipFile);
    if (!zip.open(QuaZip::mdUnzip))
        return -1;
    qint64 total = 0;
    QuaZipFileInfo64 info;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        if (!zip.getCurrentFileInfo(&info))
            return -1;
        // Sizes come from the archive: add without overflowing.
        if (info.uncompressedSize > quint64(std::numeric_limits<qint64>::max() - total))
            return std::numeric_limits<qint64>::max();
        total += qint64(info.uncompressedSize);
    }
    return zip.getZipError() == UNZ_OK ? total : -1;
}

bool CZipTool::FitsFreeSpace(const QString &zipFile, const QString &destDir)
{
    const qint64 needed = DeclaredUnpackedSize(zipFile);
    if (needed < 0) {
        qCDebug(lcSetup, "CZipTool: cannot read the sizes in %s", qUtf8Printable(zipFile));
        return false;
    }
    const QStorageInfo storage(destDir);
    if (!storage.isValid() || !storage.isReady()) {
        qCDebug(lcSetup, "CZipTool: cannot tell the free space of %s", qUtf8Printable(destDir));
        return false;
    }
    if (needed > storage.bytesAvailable()) {
        qCDebug(lcSetup, "CZipTool: %s unpacks to %lld bytes, %s has %lld free", qUtf8Printable(zipFile),
               static_cast<long long>(needed), qUtf8Printable(destDir),
               static_cast<long long>(storage.bytesAvailable()));
        return false;
    }
    return true;
}
