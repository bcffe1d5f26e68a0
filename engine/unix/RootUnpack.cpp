/*
 * Unpacks an archive in a process started as root and defines both ends of its line protocol.
 * RunRootUnpack prints progress lines while CZipTool works, then the placed paths.
 * CUnixSetupManager::Unzip passes the output lines to ParseUnpackProgress and records those
 * starting with a slash.
 */
#include "engine/unix/RootUnpack.h"

#include "engine/ZipTool.h"

#include <QFile>
#include <QStringList>

#include <cstdio>

const char RootUnpackOption[] = "--root-unpack";

namespace {

const char ProgressPrefix[] = "progress ";

} // namespace

QByteArray UnpackProgressLine(int percent)
{
    return ProgressPrefix + QByteArray::number(percent) + '\n';
}

bool ParseUnpackProgress(const QByteArray &line, int *percent)
{
    if (!line.startsWith(ProgressPrefix))
        return false;
    // sizeof counts the terminating NUL, so 10 - 1 skips the nine prefix characters: "progress 42"
    // leaves "42".
    const QByteArray number = line.mid(int(sizeof ProgressPrefix) - 1);
    // Three digits at most also keep value from overflowing; "0" passes, "07" does not.
    if (number.isEmpty() || number.size() > 3 || (number.size() > 1 && number.startsWith('0')))
        return false;
    int value = 0;
    for (const char c : number) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    // *percent is written only on success, so a rejected line leaves the caller's last value.
    if (value > 100)
        return false;
    *percent = value;
    return true;
}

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
    // Each line goes out at once: the engine shows it while it waits.
    tool.progress = [](int percent) {
        std::fputs(UnpackProgressLine(percent).constData(), stdout);
        std::fflush(stdout);
    };
    // The paths are printed even after a failure, so the caller still records them.
    const bool extracted = tool.ExtractSafely(QFile::decodeName(argv[2]), QFile::decodeName(argv[3]), modes, &placed);
    for (const QString &path : qAsConst(placed))
        std::printf("%s\n", QFile::encodeName(path).constData());
    std::fflush(stdout);
    // An archive with refused entries is not whole: the package counts as
    // missing, although what it held otherwise is in place.
    if (tool.refusedEntries > 0)
        std::fprintf(stderr, "%d entries refused\n", tool.refusedEntries);
    // Unzip takes 1 as a broken package, but any other nonzero status as a local failure.
    return extracted && tool.refusedEntries == 0 ? 0 : 1;
}
