#pragma once

#include <QByteArray>

// The installer's own steps that the engine starts as root through sudo,
// beside "--root-unpack" (RootUnpack.h). Every path is walked from "/"
// through directory handles opened without following links, so a name that
// another user changes meanwhile leads nowhere else; nothing is written
// through an existing name: a file is made under a fresh name and renamed
// into place.
//
// "<program> --root-place OPERATION... ", where each OPERATION is one of
//   file MODE SOURCE TARGET   a root-owned copy of SOURCE (a regular file)
//   move SOURCE TARGET        renames root's file SOURCE to TARGET
//   link TEXT PATH            a symbolic link holding TEXT
//   dir MODE PATH             the folder PATH, made if missing
//   tree SOURCE TARGET        a root-owned copy of the folder SOURCE:
//                             folders 0755, files 0755 with an execute bit
//                             in SOURCE, else 0644; replaces an older TARGET
//                             only once it is complete
//   own MODE UID PATH [KEEP]  takes the existing folder PATH over for root;
//                             refused when it or anything in it (but in its
//                             subfolder KEEP) belongs to a user other than
//                             root and UID
// An existing TARGET or PATH is replaced only when it is root's and is not
// a folder (a folder only for tree); anything else is refused. Each
// operation is done even when an earlier one was refused; the exit status
// is 0 when all succeeded, 1 otherwise (the reasons on stderr), 2 on a bad
// command line.
//
// "<program> --root-remove LIST": removes the paths LIST names (absolute,
// one a line, in that order), a folder only when it is empty. A path that
// is gone or that is reached only through a link is left alone. Prints
// each path it removed; exit status 0 unless a removal failed.
extern const char RootPlaceOption[];
extern const char RootRemoveOption[];

int RunRootPlace(int argc, char **argv);
int RunRootRemove(int argc, char **argv);

// The root step argv[1] names (these two and --root-unpack): does it and
// returns its exit status; -1 when argv names none.
int RunRootStep(int argc, char **argv);

// The folder `path` (absolute) opened one component at a time from "/",
// none of them a link; -1 with errno set otherwise.
int OpenFolderWithoutLinks(const QByteArray &path);
