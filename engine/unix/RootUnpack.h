#pragma once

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

// The folders of the installation, relative to it, that users share for
// their data: the profiles, which users change and an uninstallation keeps.
QStringList SharedFolders();

// argv[1] is RootUnpackOption: does the work and returns the exit status.
int RunRootUnpack(int argc, char **argv);
