#pragma once

#include <QString>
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
    };

    // Unpacks into `dest` (an absolute path that goes through no link) for a
    // privileged caller, in a tree that other users may write in: creates and
    // follows no link, replaces (never writes through) what lies at an
    // entry's name, and makes every file and folder the caller's own with the
    // given modes. Appends to `placed` every file written and folder made.
    bool ExtractSafely(const QString &zipFile, const QString &dest, const Modes &modes, QStringList *placed);

private:
    bool Walk(const QString &zipFile, ZipSink &sink);
};
