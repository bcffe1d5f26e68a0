#pragma once

#include <QString>

// Unpacks zip archives inside the program. Entry names are read in code page
// IBM866 unless an entry is flagged as UTF-8.
class CZipTool
{
public:
    // Unpacks every entry of zipFile into the directory that holds zipFile,
    // overwriting files of the same name. Entries that would land outside that
    // directory (absolute names, ".." components) and symbolic links are
    // skipped. Returns false when the archive cannot be read completely or a
    // file cannot be written; files written until then stay.
    bool Extract(const QString &zipFile);

    // The archive's declared unpacked size: the sum of the uncompressed sizes
    // in its central directory. -1 when the archive cannot be read.
    static qint64 DeclaredUnpackedSize(const QString &zipFile);
    // Whether the declared unpacked size of zipFile fits the free space of the
    // file system that holds destDir (which must exist). False, with the
    // reason on the debug output, when it does not or cannot be told.
    static bool FitsFreeSpace(const QString &zipFile, const QString &destDir);
};
