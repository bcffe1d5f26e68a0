#include "branding/OemBrand.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

const char *const OemStems[OemBrandCount] = {
    "oem",        "veltraxon", "lumenor",   "stagebeam", "spectrix",  "photonix",
    "arcadialux", "beamcraft", "lucentia",  "nordlicht", "prismatek", "strobelia",
    "voltalux",   "auroratek", "glowforge", "luxmundi",  "rayline",   "chromaset",
    "fotonika",   "starlume",  "ledvista",  "kinetiq",   "solaris",   "helioset",
    "lucerna",    "brightek",
};

const char *const OemMarkers[OemBrandCount] = {
    "This copy of the installer belongs to no particular brand.",
    "Veltraxon builds the lighting desks that this installer sets up.",
    "Lumenor fixtures shine on every stage from Lyon to Montréal.",
    "Stagebeam moving heads are tuned for touring crews and their rigs.",
    "Spectrix brings calibrated colour mixing to small theatres.",
    "Photonix lasers and washes are controlled from one compact desk.",
    "Arcadialux lights the halls where the whole town comes to dance.",
    "Beamcraft makes rugged spots that survive the festival season.",
    "Lucentia führt Bühnenlicht für Theater und Konzertsäle im ganzen Land.",
    "Nordlicht bringt das Polarlicht in jede Halle, große wie kleine.",
    "Prismatek splits white light into every colour of the rainbow.",
    "Strobelia strobes keep the beat on dance floors around the world.",
    "Voltalux drivers deliver flicker-free dimming down to zero percent.",
    "Auroratek paints the sky above open-air stages after sunset.",
    "Glowforge hand-builds LED bars for studios and touring acts alike.",
    "Luxmundi éclaire les scènes du monde entier depuis trente ans.",
    "Rayline pixel strips draw sharp lines of light across any truss.",
    "Chromaset colour changers are the quiet workhorses of the theatre.",
    "Fotonika освещает сцены театров и концертных залов по всей стране.",
    "Starlume creates starry ceilings for planetariums and ballrooms.",
    "Ledvista panels turn every wall into a canvas of moving colour.",
    "Kinetiq winches lift glowing spheres in choreographed motion.",
    "Solaris floodlights bring daylight quality to night-time stadiums.",
    "Helioset follows the performer with silent motorised spotlights.",
    "Lucerna ilumina los escenarios de España con luces de colores vivos.",
    "Brightek fog and haze make every beam of light visible in the air.",
};

quint8 CurrentOemBrand = 0;
QString OemSetupName;

QString MakeOemSetupName(int index)
{
    return QStringLiteral("setup_win_") + QLatin1String(OemStems[index]);
}

bool OemApply(int index, int appId)
{
    Q_UNUSED(appId);
    CurrentOemBrand = quint8(index);
    OemSetupName = MakeOemSetupName(index);
    return true;
}

static int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

QString OemDecodeMarkerLine(const QString &line)
{
    const QByteArray utf8 = line.toUtf8();
    QByteArray bytes;
    int high = -1;
    for (char c : utf8) {
        const int v = hexValue(c);
        if (v < 0)
            continue;
        if (high < 0) {
            high = v;
        } else {
            bytes.append(char(high * 16 + v));
            high = -1;
        }
    }
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    return QString::fromUtf8(bytes);
}

bool OemDetectFromCfgIn(const QString &dir, int appId)
{
    for (int index = 0; index < OemBrandCount; ++index) {
        const QString path = dir + QLatin1Char('/') + QLatin1String(OemStems[index]) + QStringLiteral(".cfg");
        if (!QFileInfo::exists(path))
            continue;
        // The first marker file found decides, whatever its content.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return false;
        QTextStream stream(&file);
        stream.setCodec("UTF-8");
        const QString line = stream.readLine();
        file.close();
        if (OemDecodeMarkerLine(line) == QString::fromUtf8(OemMarkers[index]))
            return OemApply(index, appId);
        return false;
    }
    return false;
}

bool OemDetectFromCfg(int appId)
{
    return OemDetectFromCfgIn(QCoreApplication::applicationDirPath(), appId);
}
