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
// With "--journal JOURNAL [--run RUN [--begin]]" first, the run is one part
// of a transaction (engine/transaction): file, move, link and tree swap the
// new object with the earlier one, which stays under a fresh name until the
// run completes; dir makes a missing folder; and five more operations may
// be used:
//   retire PATH               puts PATH aside (nothing there is no failure)
//   retire-matching DIR GLOB  the same for each entry of DIR matching GLOB
//   retire-listed LIST        the same for each path LIST names (as for
//                             --root-remove) that is not a folder and is
//                             reached without a link
//   scratch PATH              a new folder (0700) to stage into
//   merge STAGED TARGET SHARED LABEL
//                             puts each entry of STAGED at its name in
//                             TARGET, merging folders that are folders on
//                             both sides; below TARGET's entries named in
//                             SHARED (comma-separated) what another user
//                             owns stays and the staged object goes beside
//                             it, its name marked with LABEL (printed: a
//                             line "kept PATH; ..." for each)
// Each change is written to the journal (root's, 0600) before it is made.
// RUN names the run: the journal holds the run it belongs to, a step of
// another run is refused, and only the run's first step (--begin) may begin
// a journal, so a step of a run that was killed and then undone by a later
// start changes nothing. A journaled step holds the journal's lock, the
// file JOURNAL.lock (root's, 0600), waiting for it at most two minutes and
// saying so on standard output ("waiting for the lock ...").
// "<program> --root-finish JOURNAL commit|rollback [RUN] | recover" then
// completes the transaction (the earlier objects go; what cannot be removed
// goes into the folder JOURNAL.leftovers, and the journal goes all the
// same), undoes it in reverse, or, after a crash, does whichever the
// journal calls for; it prints what it did. With RUN, a journal of another
// run is left alone.
//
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
extern const char RootFinishOption[];

int RunRootPlace(int argc, char **argv);
int RunRootRemove(int argc, char **argv);
int RunRootFinish(int argc, char **argv);

// The root step argv[1] names (these two and --root-unpack): does it and
// returns its exit status; -1 when argv names none.
int RunRootStep(int argc, char **argv);

// The folder `path` (absolute) opened one component at a time from "/",
// none of them a link; -1 with errno set otherwise.
int OpenFolderWithoutLinks(const QByteArray &path);
