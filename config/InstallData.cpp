#include "config/InstallData.h"

#include "BuildConfig.h"

#include <QFile>
#include <QTextStream>

#include <functional>

QString ServerBaseUrl = QStringLiteral(SETUP_SERVER_BASE_URL);

// Initial values are set by ResetInstallData(), run once at start-up below.
QString NamePlayer, NamePro, NamePro2, NameKorvex, NameSkydome, Name3D;
bool DefaultPlayer, DefaultPro, DefaultPro2, DefaultKorvex, DefaultSkydome, Default3D;
QString ServerVersionPlayer, ServerVersionPro, ServerVersionPro2, ServerVersionKorvex,
    ServerVersionSkydome, ServerVersion3D;
QString InstalledVersionPlayer, InstalledVersionPro, InstalledVersionPro2, InstalledVersionKorvex,
    InstalledVersionSkydome, InstalledVersion3D;
QString ChosenPlayer, ChosenPro, ChosenPro2, ChosenKorvex, ChosenSkydome, Chosen3D;

const QString NameDeviceTool = QStringLiteral("Device Tool");
QString ChosenDeviceTool;

QStringList ProductNames;
QString OemLogo;
QString OemLogoPath;

bool HasManuals, HasProfiles, HasDrivers, HasMidi, ShowCopyRight;
QString OemCopyRightText;

QColor BaseColor, TextColor, ButtonColor, BarColor;

bool InstallSoftware, InstallDrivers, InstallManuals, InstallMidi, InstallProfiles;

const AppData Apps[AppCount] = {
    {"Player", &NamePlayer, &DefaultPlayer, &ServerVersionPlayer, &InstalledVersionPlayer, &ChosenPlayer},
    {"Pro", &NamePro, &DefaultPro, &ServerVersionPro, &InstalledVersionPro, &ChosenPro},
    {"Pro2", &NamePro2, &DefaultPro2, &ServerVersionPro2, &InstalledVersionPro2, &ChosenPro2},
    {"Korvex", &NameKorvex, &DefaultKorvex, &ServerVersionKorvex, &InstalledVersionKorvex, &ChosenKorvex},
    {"Skydome", &NameSkydome, &DefaultSkydome, &ServerVersionSkydome, &InstalledVersionSkydome,
     &ChosenSkydome},
    {"3D", &Name3D, &Default3D, &ServerVersion3D, &InstalledVersion3D, &Chosen3D},
};

namespace {

struct FlagKey
{
    const char *key;
    bool *flag;
};

const FlagKey OfferKeys[] = {
    {"Manuals", &HasManuals},
    {"Profiles", &HasProfiles},
    {"Drivers", &HasDrivers},
    {"Midi", &HasMidi},
    {"CopyRight", &ShowCopyRight},
};

struct ColorKey
{
    const char *key;
    QColor *color;
};

const ColorKey ColorKeys[] = {
    {"BaseColor", &BaseColor},
    {"TextColor", &TextColor},
    {"ButtonColor", &ButtonColor},
    {"BarColor", &BarColor},
};

template <typename Row, size_t N>
const Row *findRow(const Row (&rows)[N], const QString &key)
{
    for (const Row &row : rows)
        if (key == QLatin1String(row.key))
            return &row;
    return nullptr;
}

// Calls handle for every line of a UTF-8 text file, without its LF or CR LF.
bool forEachLine(const QString &path, const std::function<void(const QString &)> &handle)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QTextStream in(&file);
    in.setCodec("UTF-8");
    QString line;
    while (in.readLineInto(&line))
        handle(line);
    return true;
}

// Key and value of a line with "=" after its first character.
bool splitKeyLine(const QString &line, QString *key, QString *value)
{
    const int eq = line.indexOf(QLatin1Char('='));
    if (eq <= 0)
        return false;
    *key = line.left(eq);
    *value = line.mid(eq + 1);
    return true;
}

void readColor(const QString &value, QColor *color)
{
    const QStringList parts = value.split(QLatin1Char(','), Qt::KeepEmptyParts);
    if (parts.size() != 3)
        return;
    const int r = parts[0].toInt(), g = parts[1].toInt(), b = parts[2].toInt();
    const auto inRange = [](int c) { return c >= 0 && c <= 255; };
    // Out of range gives an invalid colour, as QColor::setRgb does (without its warning).
    *color = inRange(r) && inRange(g) && inRange(b) ? QColor(r, g, b) : QColor();
}

void readOemLine(const QString &line, bool *sawDefaultLine)
{
    QString key, value;
    if (!splitKeyLine(line, &key, &value)) {
        if (line.startsWith(QLatin1String("D:"))) {
            *sawDefaultLine = true;
            if (const AppData *app = FindApp(line.mid(2)))
                *app->isDefault = true;
        }
        return;
    }
    if (key == QLatin1String("Logo")) {
        OemLogo = value;
    } else if (key == QLatin1String("CopyRightText")) {
        OemCopyRightText = CleanName(value).trimmed().left(MaxCopyRightLength);
    } else if (const AppData *app = FindApp(key)) {
        *app->name = CleanName(value);
        ProductNames.append(*app->name);
    } else if (const FlagKey *offer = findRow(OfferKeys, key)) {
        *offer->flag = value.toInt() == 1;
    } else if (const ColorKey *color = findRow(ColorKeys, key)) {
        readColor(value, color->color);
    }
}

void parseVersionsInto(const QString &path, QString *AppData::*version)
{
    forEachLine(path, [version](const QString &rawLine) {
        QString line = rawLine;
        line.remove(QLatin1Char(' '));
        QString key, value;
        if (!splitKeyLine(line, &key, &value))
            return;
        if (const AppData *app = FindApp(key))
            *(app->*version) = value;
    });
}

} // namespace

QString CleanName(const QString &name)
{
    QString clean;
    clean.reserve(name.size());
    for (const QChar c : name) {
        const ushort u = c.unicode();
        const bool control = u < 0x20 || (u >= 0x7F && u <= 0x9F);
        const bool separator = u == 0x2028 || u == 0x2029;
        const bool direction = u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E)
            || (u >= 0x2066 && u <= 0x2069);
        if (!control && !separator && !direction)
            clean += c;
    }
    return clean;
}

const AppData *FindApp(const QString &key)
{
    return findRow(Apps, key);
}

void ResetInstallData()
{
    for (const AppData &app : Apps) {
        app.name->clear();
        *app.isDefault = false;
        app.serverVersion->clear();
        app.installedVersion->clear();
        app.chosen->clear();
    }
    ChosenDeviceTool.clear();
    ProductNames.clear();
    OemLogo.clear();
    OemLogoPath.clear();
    OemCopyRightText.clear();
    HasManuals = HasProfiles = HasDrivers = ShowCopyRight = true;
    HasMidi = false;
    BaseColor = QColor(75, 75, 75);
    TextColor = QColor(255, 255, 255);
    ButtonColor = QColor(192, 81, 0);
    BarColor = QColor(0, 255, 0);
    InstallSoftware = InstallDrivers = InstallManuals = InstallProfiles = true;
    InstallMidi = false;
}

void ParseOemIni(const QString &path)
{
    bool sawDefaultLine = false;
    const bool opened =
        forEachLine(path, [&sawDefaultLine](const QString &line) { readOemLine(line, &sawDefaultLine); });
    if (opened && !sawDefaultLine)
        for (const AppData &app : Apps)
            *app.isDefault = true;
}

void ParseVersions(const QString &path)
{
    parseVersionsInto(path, &AppData::serverVersion);
}

void ParseInstalledVersions(const QString &path)
{
    parseVersionsInto(path, &AppData::installedVersion);
}

QString FormatVersions(const QStringList &versions)
{
    QString text;
    for (int i = 0; i < AppCount; ++i) {
        if (i > 0)
            text += QLatin1Char('\n');
        text += QLatin1String(Apps[i].key) + QLatin1Char('=') + versions.value(i);
    }
    return text;
}

namespace {
const bool installDataInitialised = (ResetInstallData(), true);
}
