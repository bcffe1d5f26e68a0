#pragma once

#include <QString>
#include <QStringList>

// Stand-in for "cscript" in the simulated Windows layer. arguments are those
// after the program name: host options ("/nologo" or "//nologo"), the script
// path, then the script's own arguments. Runs the part of VBScript that
// shortcut scripts use (string variables and literals joined with "&",
// WScript.Shell with CreateShortcut, SpecialFolders and
// ExpandEnvironmentStrings, the shortcut's properties and Save) and writes a
// shortcut as a text file:
//   [Shortcut]
//   Target=<TargetPath>
//   Icon=<IconLocation>
// followed by Arguments=, WorkingDirectory= and Description= when set.
// Like the real host it reads the script in the ANSI code page (Windows-1252)
// unless it starts with a UTF-16LE byte-order mark, and compiles it whole
// before running it. Returns the exit code (0, or 1 after an error, whose
// text is appended to *output as the real host prints it).
int RunScriptHost(const QStringList& arguments, QString* output);

// %NAME% references replaced as ExpandEnvironmentStrings does; unknown names
// stay as they are.
QString ExpandEnvironmentReferences(const QString& text);
