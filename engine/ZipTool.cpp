#include "engine/ZipTool.h"

#include "startup/Log.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QtDebug>

#include <climits>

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

// Writes the entries of one archive below dest.
class Extraction
{
public:
    explicit Extraction(const QString &dest)
        : m_dest(dest)
        , m_buffer(CopyBufferSize, Qt::Uninitialized)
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

    // Copies the current entry of the archive to path. A file that could not
    // be written completely, or whose data does not match its checksum, is
    // removed.
    bool writeFile(QuaZipFile &entry, const QString &path)
    {
        if (!makePath(path.left(path.lastIndexOf(QLatin1Char('/'))))) {
            qCDebug(lcSetup, "CZipTool: cannot create the directory of %s", qUtf8Printable(path));
            return false;
        }
        if (!entry.open(QIODevice::ReadOnly)) {
            qCDebug(lcSetup, "CZipTool: cannot open entry for %s, zip error %d", qUtf8Printable(path),
                   entry.getZipError());
            return false;
        }
        m_out.setFileName(path);
        if (!m_out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
            qCDebug(lcSetup, "CZipTool: cannot write %s: %s", qUtf8Printable(path), qUtf8Printable(m_out.errorString()));
            return false;
        }
        char *data = m_buffer.data();
        for (;;) {
            const qint64 n = entry.read(data, CopyBufferSize);
            if (n == 0)
                break;
            if (n < 0) {
                qCDebug(lcSetup, "CZipTool: zip error %d reading the entry for %s", entry.getZipError(), qUtf8Printable(path));
                m_out.remove();
                return false;
            }
            if (m_out.write(data, n) != n) {
                qCDebug(lcSetup, "CZipTool: cannot write %s: %s", qUtf8Printable(path), qUtf8Printable(m_out.errorString()));
                m_out.remove();
                return false;
            }
        }
        m_out.close();
        // A checksum mismatch shows only here.
        entry.close();
        if (entry.getZipError() != UNZ_OK) {
            qCDebug(lcSetup, "CZipTool: zip error %d closing the entry for %s", entry.getZipError(), qUtf8Printable(path));
            m_out.remove();
            return false;
        }
        qCInfo(lcSetup, "placed %s", qUtf8Printable(path));
        return true;
    }

private:
    QString m_dest;
    QSet<QString> m_madeDirs;
    QByteArray m_buffer;
    QFile m_out;
};

} // namespace

bool CZipTool::Extract(const QString &zipFile)
{
    MappedFile mapping(zipFile);
    QuaZip zip;
    if (mapping.device())
        zip.setIoDevice(mapping.device());
    else
        zip.setZipName(zipFile);
    zip.setFileNameCodec("IBM866");
    if (!zip.open(QuaZip::mdUnzip)) {
        if (isEmptyArchive(zipFile))
            return true;
        qCDebug(lcSetup, "CZipTool: cannot open %s, zip error %d", qUtf8Printable(zipFile), zip.getZipError());
        return false;
    }
    const int slash = zipFile.lastIndexOf(QLatin1Char('/'));
    const QString dest = slash < 0 ? QStringLiteral(".") : zipFile.left(slash);

    const int count = zip.getEntriesCount();
    if (count <= 0) {
        // unzGoToFirstFile() fails on an archive without entries
        if (count == 0)
            return true;
        qCDebug(lcSetup, "CZipTool: zip error %d in %s", zip.getZipError(), qUtf8Printable(zipFile));
        return false;
    }

    Extraction extraction(dest);
    QuaZipFile entry(&zip);
    QuaZipFileInfo64 info;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        if (!zip.getCurrentFileInfo(&info))
            break;
        QString name = info.name;
        name.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (isAbsoluteName(name) || hasParentComponent(name) || name.contains(QChar(0))) {
            qCDebug(lcSetup, "CZipTool: skipped the entry %s, it points outside the target", qUtf8Printable(name));
            continue;
        }
        if (isSymbolicLink(info)) {
            qCDebug(lcSetup, "CZipTool: skipped the symbolic link %s", qUtf8Printable(name));
            continue;
        }
        if (info.isEncrypted()) {
            qCDebug(lcSetup, "CZipTool: the entry %s is encrypted", qUtf8Printable(name));
            return false;
        }
        const QString path = dest + QLatin1Char('/') + name;
        if (path.endsWith(QLatin1Char('/'))) {
            if (!extraction.makePath(path.left(path.size() - 1))) {
                qCDebug(lcSetup, "CZipTool: cannot create the directory %s", qUtf8Printable(path));
                return false;
            }
        } else if (!extraction.writeFile(entry, path)) {
            return false;
        }
    }
    // The walk also ends when moving to the next entry fails.
    if (zip.getZipError() != UNZ_OK) {
        qCDebug(lcSetup, "CZipTool: zip error %d in %s", zip.getZipError(), qUtf8Printable(zipFile));
        return false;
    }
    return true;
}
