#pragma once

#include <QString>

class CSetupManager;

// The installation log: one file per run with a timestamp on every line,
// written by every run (the wizard's and the unattended one). It receives
// everything of the logging category "setup" (startup/Log.h) and every other
// Qt message of the process; the engine's messages and the outcome are added
// by Attach() and Outcome().
namespace SetupLog {

// The log's folder when none is given: the user's state folder
// ($XDG_STATE_HOME or ~/.local/state on Linux, ~/Library/Logs on macOS,
// %LOCALAPPDATA% on Windows) + "/" + the brand's folder name + " Setup".
QString DefaultDir();
// DefaultDir() + "/setup.log".
QString DefaultPath();

// Starts the log at `path` (its folder is made; an earlier log there is kept
// as path + ".1") and writes the program, its brand and the server. False
// when the file cannot be written; the run goes on without a log.
bool Open(const QString &path);
bool IsOpen();
QString Path();
// Ends the log (the message handler and the category filter are restored).
void Close();

// A timestamped line of the given kind ("message", "outcome", ...); line
// breaks in the text become " | ".
void Write(const QString &kind, const QString &text);

// Logs every message the engine sends.
void Attach(CSetupManager *engine);

// The run's result: its exit code and a word for it.
void Outcome(int exitCode, const QString &text);

// After a successful installation: a copy of the log in the installation
// directory (as "Setup.log"), placed as the engine places files. Returns
// the copy's path, empty when there is none.
QString KeepCopy(CSetupManager *engine);

} // namespace SetupLog
