#include "engine/unix/RootUnpack.h"

#include "engine/ZipTool.h"

#include <QFile>
#include <QStringList>

#include <cstdio>

const char RootUnpackOption[] = "--root-unpack";

int RunRootUnpack(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s %s ARCHIVE FOLDER\n", argv[0], RootUnpackOption);
        return 2;
    }
    CZipTool::Modes modes;
    modes.program = 0755;
    modes.data = 0666;
    modes.folder = 01777;
    QStringList placed;
    const bool ok = CZipTool().ExtractSafely(QFile::decodeName(argv[2]), QFile::decodeName(argv[3]), modes, &placed);
    for (const QString &path : qAsConst(placed))
        std::printf("%s\n", QFile::encodeName(path).constData());
    std::fflush(stdout);
    return ok ? 0 : 1;
}
