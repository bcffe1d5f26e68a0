#pragma once

#include <QString>

// The installer's own extraction, started by the engine as root through
// sudo: "<program> --root-unpack ARCHIVE FOLDER". It unpacks the archive
// into the installation folder without creating or following any link,
// gives code 0755 and data files 0666, folders 01777 (everyone may add
// data, nobody may replace what another user owns), all owned by root, and
// prints each path it placed, one a line. Exit status 0 on success.
extern const char RootUnpackOption[];

// argv[1] is RootUnpackOption: does the work and returns the exit status.
int RunRootUnpack(int argc, char **argv);
