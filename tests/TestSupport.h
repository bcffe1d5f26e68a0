#pragma once

// Small helpers the test programs share: reading and writing files, their
// permission bits, zip archives made with zip(1), and stand-in programs.
// Folder snapshots are in TreeSnapshot.h.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

// The file's bytes, or `unreadable` when it cannot be read. The default
// makes a failed comparison say that the file is missing; callers that
// treat a missing file as empty pass QByteArray().
inline QByteArray readFile(const QString &path, const QByteArray &unreadable = QByteArrayLiteral("<missing>"))
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : unreadable;
}

// What writeFile does to the permission bits of the file: KeepMode leaves
// what creating it gave (the umask decides), AddExecute adds execute for
// everyone to that; any other value sets exactly those bits.
enum : int { KeepMode = -1, AddExecute = -2 };

// Writes `data` as the whole file, making its folder first when missing.
inline bool writeFile(const QString &path, const QByteArray &data, int mode = KeepMode)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size())
        return false;
    file.close();
    if (mode == KeepMode)
        return true;
    if (mode == AddExecute)
        return file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup
                                   | QFileDevice::ExeOther);
#ifdef Q_OS_UNIX
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
#else
    return false;
#endif
}
// A bool would silently become a mode (true: 0001); say AddExecute.
bool writeFile(const QString &path, const QByteArray &data, bool) = delete;

#ifdef Q_OS_UNIX
// The permission bits of `path` itself (a link is not followed); -1 when it
// does not exist.
inline int unixMode(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}
#endif

struct ZipEntry
{
    QString name; // may hold folders ("sub/file")
    QByteArray data;
    bool executable = false;
};

// Makes `archive` with zip(1), so that modes are stored as unzip expects
// (an existing archive is added to, as zip does). False when a file or the
// archive could not be made.
inline bool makeZip(const QString &archive, const QList<ZipEntry> &entries)
{
    QTemporaryDir stage;
    QStringList names;
    for (const ZipEntry &entry : entries) {
        if (!writeFile(stage.filePath(entry.name), entry.data, entry.executable ? AddExecute : KeepMode))
            return false;
        names << entry.name;
    }
    QProcess zip;
    zip.setWorkingDirectory(stage.path());
    zip.start(QStringLiteral("zip"), QStringList{QStringLiteral("-q"), QStringLiteral("-X"), archive} + names);
    return zip.waitForFinished() && zip.exitStatus() == QProcess::NormalExit && zip.exitCode() == 0;
}

// The bytes of such an archive; empty when it could not be made.
inline QByteArray makeZip(const QList<ZipEntry> &entries)
{
    QTemporaryDir out;
    const QString archive = out.filePath(QStringLiteral("out.zip"));
    return makeZip(archive, entries) ? readFile(archive, QByteArray()) : QByteArray();
}

// A stand-in program: prints its name, its version and the library path it
// was given, so a test sees which copy ran and with what.
inline QByteArray program(const QByteArray &name, const QByteArray &version = "v1")
{
    return "#!/bin/sh\necho \"" + name + " " + version + " $LD_LIBRARY_PATH\"\n";
}
