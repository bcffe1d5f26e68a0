#pragma once

#include <QString>
#include <QStringList>

// What the command line asks for. Without --unattended only --log may be
// given (the wizard runs as usual, and writes its log there).
struct CommandLine
{
    bool ok = true;
    QString error;  // why the command line is refused
    bool help = false;
    bool version = false;
    bool unattended = false;
    bool useDefault = false;
    bool uninstall = false;
    QStringList applications; // application keys as the installation data spells them
    bool manuals = false;
    bool profiles = false;
    bool drivers = false;
    bool midi = false;
    QString dir;      // the installation directory itself, absolute, with forward slashes
    int language = -1; // a column of the translation table, -1: the system's
    bool passwordStdin = false;
    QString logFile;  // absolute; empty: the default place

    // Whether custom choices were given.
    bool custom() const { return !applications.isEmpty() || manuals || profiles || drivers || midi; }
};

// Parses the program's arguments (the first is the program itself).
CommandLine ParseCommandLine(const QStringList &arguments);
// The text of --help.
QString CommandLineHelp();
// The language column for a code such as "de", "pt-BR" or "zh_TW"
// (case-insensitive), or -1.
int LanguageForCode(const QString &code);

// Before the application object exists: whether the raw arguments ask for a
// run that must not need a display (--unattended, --help, --version, or
// anything that is not an option of ours, which only prints the help).
bool WantsNoDisplay(int argc, char **argv);
