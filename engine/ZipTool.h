#pragma once

#include <QString>

#include <functional>
#include <QStringList>

class ZipSink;

// Unpacks zip archives inside the program. Entry names are read in code page
// IBM866 unless an entry is flagged as UTF-8. Entries that would land
// outside the target (absolute names, ".." components), names with control
// characters and symbolic links are skipped; an encrypted entry fails the
// archive. Programs, scripts and libraries (an execute bit in the stored
// mode, or data that starts like one) get execute rights; every file gets
// its mode explicitly, whatever the umask.
class CZipTool
{
public:
    using Progress = std::function<void(int percent)>;

    // Called on the extracting thread with the share of the archive done, in
    // whole percents: 0 when the walk starts, then each time it grows, and
    // 100 only when every entry has been walked. Entries count by their
    // bytes, each with a fixed cost on top (making a file costs about as
    // much as writing 8 KiB), so that an archive of many small files moves
    // as evenly as one of a few large ones.
    Progress progress;

    // Unpacks every entry of zipFile into the directory that holds zipFile,
    // overwriting files of the same name. Returns false when the archive
    // cannot be read completely or a file cannot be written; files written
    // until then stay.
    bool Extract(const QString &zipFile);
    bool ExtractTo(const QString &zipFile, const QString &dest);

    // The modes ExtractSafely gives.
    struct Modes
    {
        unsigned program = 0755;
        unsigned data = 0644;
        unsigned folder = 0755;
        // Folders at or below these (relative to the destination) get
        // sharedFolder instead of folder.
        QStringList sharedFolders;
        unsigned sharedFolder = 0755;
    };

    // Unpacks into `dest` (an absolute path that goes through no link) for a
    // privileged caller, in a tree that other users may write in: creates and
    // follows no link, replaces (never writes through) what lies at an
    // entry's name, and gives every file and folder the given modes. A
    // folder that belongs to someone else than the caller is not used.
    // Appends to `placed` every file written and folder made.
    bool ExtractSafely(const QString &zipFile, const QString &dest, const Modes &modes, QStringList *placed);

    // The archive's declared unpacked size: the sum of the uncompressed sizes
    // in its central directory. -1 when the archive cannot be read.
    static qint64 DeclaredUnpackedSize(const QString &zipFile);
    // Whether the declared unpacked size of zipFile fits the free space of the
    // file system that holds destDir (which must exist). False, with the
    // reason on the debug output, when it does not or cannot be told.
    static bool FitsFreeSpace(const QString &zipFile, const QString &destDir);

    // Runs `work` (an unpacking) on a worker thread while this thread's
    // event loop keeps running: timers fire and windows repaint. User input
    // waits until the work is done, as it would while the thread blocked.
    static bool InBackground(const std::function<bool()> &work);
    // The same for work that reports progress through the function it is
    // given (from the worker thread): `show` receives each percentage on
    // this thread, in order, the last one before this returns.
    static bool InBackground(const std::function<bool(const Progress &report)> &work, const Progress &show);

    // Entries the last extraction refused (links, names outside the
    // target, names with control characters): a caller that must not call
    // such an archive complete checks it.
    int refusedEntries = 0;

private:
    bool Walk(const QString &zipFile, ZipSink &sink);
};
