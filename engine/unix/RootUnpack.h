#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The installer's own extraction, started by the engine as root through
// sudo: "<program> --root-unpack ARCHIVE FOLDER". It unpacks the archive
// into the installation folder without creating or following any link,
// gives code 0755 and data files 0666, folders 0755 (only root adds or
// replaces files there), all owned by root, and prints each path it placed,
// one a line. The shared folders (SharedFolders()) are 01777 instead: every
// user may add files there, nobody may remove or replace what another user
// owns. A folder that is not root's is not used. Exit status 0 on success.
extern const char RootUnpackOption[];

// While it unpacks, the step reports how far it is on its standard output,
// before the paths (which start with "/"): lines "progress N", N a whole
// percent from 0 to 100, one each time it grows.
QByteArray UnpackProgressLine(int percent);
// The percentage of such a line. Anything else is not one: a line counts
// only when it is exactly "progress " and a number from 0 to 100 without
// sign or leading zero.
bool ParseUnpackProgress(const QByteArray &line, int *percent);

// The folders of the installation, relative to it, that users share for
// their data: the profiles, which users change and an uninstallation keeps.
QStringList SharedFolders();

// argv[1] is RootUnpackOption: does the work and returns the exit status.
int RunRootUnpack(int argc, char **argv);
