#include "engine/unix/RootUnpack.h"

#include "engine/ZipTool.h"

#include <QFile>
#include <QStringList>

#include <cstdio>

const char RootUnpackOption[] = "--root-unpack";

QStringList SharedFolders()
{
    return {QStringLiteral("Profiles")};
}

int RunRootUnpack(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s %s ARCHIVE FOLDER\n", argv[0], RootUnpackOption);
        return 2;
    }
    CZipTool::Modes modes;
    modes.program = 0755;
    modes.data = 0666;
    modes.folder = 0755;
    modes.sharedFolders = SharedFolders();
    modes.sharedFolder = 01777;
    QStringList placed;
    CZipTool tool;
    const bool extracted = tool.ExtractSafely(QFile::decodeName(argv[2]), QFile::decodeName(argv[3]), modes, &placed);
    for (const QString &path : qAsConst(placed))
        std::printf("%s\n", QFile::encodeName(path).constData());
    std::fflush(stdout);
    // An archive with refused entries is not whole: the package counts as
    // missing, although what it held otherwise is in place.
    if (tool.refusedEntries > 0)
        std::fprintf(stderr, "%d entries refused\n", tool.refusedEntries);
    return extracted && tool.refusedEntries == 0 ? 0 : 1;
}
