#pragma once

#include <QString>
#include <QStringList>

class QApplication;

// First phase of the program: look and feel, then the brand.

// Must run before the application object exists.
void PrepareApplication();
// The "Fusion" style and a 12-point font of the default family (on Windows
// the family UiFontFamily chooses).
void ApplyStartupStyle(QApplication &app);
// The family of the program's font: `defaultFamily` when the font database
// draws it as that very family, otherwise the first of `candidates` that it
// draws so; empty when none is there. Qt's Windows font database, asked for
// a family it has no font of, takes the first family it knows: under Wine
// without Windows' fonts the dialog font's family ("MS Shell Dlg 2", which
// stands for Tahoma) became a math font, serif, whose lines are four times
// as high as its size.
QString UiFontFamily(const QString &defaultFamily, const QStringList &candidates);
// The sans-serif families UiFontFamily falls back to on Windows, Windows'
// own first.
QStringList UiFontCandidates();
// Marker file beside the executable first, then a brand's setup name in the
// executable's path (case-sensitive, lowest table index first).
bool DetectBrand(const QString &executablePath, const QString &executableDir);
// The same rule for a program started by a launcher: the executable's own
// path and folder first; when they name no brand and `launcherPath` is set,
// the launcher's path and the folder it lies in.
bool DetectBrand(const QString &executablePath, const QString &executableDir, const QString &launcherPath);
// The brand of this run: DetectBrand on the program's own path, with the
// launcher's path (LauncherPath()) as the fallback.
bool DetectProgramBrand();
// The single-file Linux program (scripts/build-linux-bundle.sh) unpacks the
// installer into a private folder and starts it with its own absolute path in
// the environment variable SETUP_LAUNCHER_PATH, so that the brand is still
// found from the name it was given or a marker file beside it. Read once (the
// first call takes it out of the environment: no process the installer starts
// inherits it); empty unless it is the absolute path of a file.
QString LauncherPath();
// What LauncherPath() reads: the variable's value, checked, and the variable
// removed; at every call.
QString TakeLauncherPath();
// The box shown when no brand is found.
void ShowNoBrandBox();
// The wizard's run after the application object exists: brand, log (at
// `logFile`, or the default place when empty), proxies, configuration and
// wizard; returns the exit code.
int RunSetup(QApplication &app, const QString &logFile = QString());
// What main() runs: reads the command line, then the wizard or the
// unattended installation; returns the exit code.
int RunProgram(QApplication &app);
// Before the application object exists: no display is needed when the
// command line asks for an unattended run, the help or the version.
void PrepareCommandLine(int argc, char **argv);
// Network requests go through the system's proxy settings (http_proxy,
// https_proxy and no_proxy on Linux, the system settings on Windows and
// macOS).
void UseSystemProxies();
