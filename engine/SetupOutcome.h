#pragma once

// How a run of the engine ended. The engine sets it when the run ends, right
// before its final message and done(); the final message is made from it
// (CSetupManager::OutcomeMessage), and the unattended mode turns it into its
// exit code.
enum class SetupOutcome {
    Succeeded,     // everything chosen is in place (or removed)
    MissingFiles,  // finished, but packages did not arrive or could not be placed
    Failed,        // a step failed or the run could not be prepared
    Cancelled,     // the user cancelled; what was cut short is not recorded as installed
    WrongPassword, // the administrator password was refused; nothing was changed
    NothingToDo,   // everything chosen is installed already, or nothing to uninstall
};
