#pragma once

#include "unattended/CommandLine.h"

#include <QString>

#include <functional>

class CSetupConfig;
class CSetupManager;
class QApplication;
class QTextStream;

// The installation without a window: the configuration, the choices and the
// engine run as the wizard runs them; every engine message is printed on
// `out`, and the engine's outcome becomes the exit code (ExitCodeFor).
struct UnattendedRun
{
    CommandLine options;
    // Receives the engine's messages and the program's own lines.
    QTextStream *out = nullptr;
    // A single updating line for downloads and unpacking (only for a
    // terminal); otherwise unpacking prints a plain line a tenth.
    bool progressLine = false;
    // The password for sudo; empty and unset: an empty one is tried once
    // (enough for root, or where sudo asks for none).
    std::function<bool(QString &password)> passwordSource;

    // Starts `config` and runs the whole installation or uninstallation.
    // The engine that the configuration creates is deleted at the end.
    int Run(CSetupConfig &config);

    // Cancels the run like the wizard's cancel (safe to call from a timer
    // at any time; used for Ctrl-C).
    void Cancel();

private:
    // A line on `out`, and in the log unless `log` is false.
    void Print(const QString &line, bool log = true);
    // Writes the choices and starts the engine; -1 when it runs, otherwise
    // the exit code of a run that does not start.
    int ChooseAndStart(CSetupManager &engine);

    CSetupConfig *activeConfig = nullptr;
    CSetupManager *activeEngine = nullptr;
    bool cancelled = false;
    bool progressShown = false;
};

// The whole unattended program after the application object exists: brand,
// log, proxies, password, Ctrl-C, the run. Returns the exit code.
int RunUnattendedProgram(QApplication &app, const CommandLine &options);

// Reads the first line of standard input (without echo on a terminal).
QString ReadPasswordLine();
