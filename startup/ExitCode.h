#pragma once

#include "engine/SetupOutcome.h"

#include <QString>

// The program's exit codes.
namespace ExitCode {
enum : int {
    Success = 0,        // done (also: the wizard closed, no brand, --help)
    MissingFiles = 1,   // done, but some packages are missing
    Failed = 2,         // failed or cancelled
    BadCommandLine = 3, // unknown option or value, or a choice the brand does not offer
    NoConnection = 4,   // the configuration could not be obtained or verified
    WrongPassword = 5,  // the administrator password was refused
    NothingToDo = 6,    // everything chosen is already installed, or nothing to uninstall
};
}

// The exit code of a run that ended with `outcome` (a cancelled run counts
// as failed).
int ExitCodeFor(SetupOutcome outcome);
// A few words for an exit code, for the log and the last line of an
// unattended run.
QString ExitCodeText(int code);
