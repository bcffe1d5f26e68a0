#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

// Process-wide installation data shared by the configuration, the wizard and
// the engines. Used from the GUI thread only.

// Base address of the installer's folder on the download server, with the
// trailing slash. Chosen when the project is configured (SERVER_BASE_URL).
// The program never changes it; tests point it at their own server.
extern QString ServerBaseUrl;

// Display names from the brand INI (CleanName applied); empty when the brand
// does not offer the application.
extern QString NamePlayer, NamePro, NamePro2, NameKorvex, NameSkydome, Name3D;
// Members of the wizard's default set.
extern bool DefaultPlayer, DefaultPro, DefaultPro2, DefaultKorvex, DefaultSkydome, Default3D;
// Versions on the server and of a previous installation.
extern QString ServerVersionPlayer, ServerVersionPro, ServerVersionPro2, ServerVersionKorvex,
    ServerVersionSkydome, ServerVersion3D;
extern QString InstalledVersionPlayer, InstalledVersionPro, InstalledVersionPro2,
    InstalledVersionKorvex, InstalledVersionSkydome, InstalledVersion3D;
// The display name when the application is installed in this run, else empty.
extern QString ChosenPlayer, ChosenPro, ChosenPro2, ChosenKorvex, ChosenSkydome, Chosen3D;

extern const QString NameDeviceTool;
extern QString ChosenDeviceTool;

// Values of every application line of the brand INI, in file order.
extern QStringList ProductNames;
extern QString OemLogo;
extern QString OemLogoPath;

// What the brand offers.
extern bool HasManuals, HasProfiles, HasDrivers, HasMidi, ShowCopyRight;
// The brand's own copyright line (key CopyRightText, plain text, CleanName
// applied, at most MaxCopyRightLength characters); empty: the maker's line.
extern QString OemCopyRightText;
constexpr int MaxCopyRightLength = 160;

extern QColor BaseColor, TextColor, ButtonColor, BarColor;

// The user's choices for this run.
extern bool InstallSoftware, InstallDrivers, InstallManuals, InstallMidi, InstallProfiles;

// The per-application items of one application key.
struct AppData
{
    const char *key;
    QString *name;
    bool *isDefault;
    QString *serverVersion;
    QString *installedVersion;
    QString *chosen;
};

// "Player", "Pro", "Pro2", "Korvex", "Skydome", "3D", always in this order.
constexpr int AppCount = 6;
extern const AppData Apps[AppCount];

// The row of an application key (compared exactly), or nullptr.
const AppData *FindApp(const QString &key);

// A name from the server with the characters taken out that could break or
// disguise what it is written into (desktop entries, shortcuts, scripts,
// property lists, the registry, a terminal): C0 and C1 controls, DEL, the
// line and paragraph separators, and the bidirectional marks, embeddings,
// overrides and isolates.
QString CleanName(const QString &name);

// Puts every variable back to its initial value.
void ResetInstallData();

// Readers; a file that cannot be opened changes nothing.
void ParseOemIni(const QString &path);
void ParseVersions(const QString &path);
void ParseInstalledVersions(const QString &path);

// Text of a local Versions.ini: one entry per key in the order of Apps, with
// versions[i] as the version of Apps[i] (missing ones empty), separated by
// line feeds, no line feed at the end.
QString FormatVersions(const QStringList &versions);
