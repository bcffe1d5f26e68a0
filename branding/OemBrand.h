#pragma once

#include <QString>
#include <QtGlobal>

// The brands this one executable serves. The index of a row is the brand's
// identity everywhere in the program.
constexpr int OemBrandCount = 26;

// Application ids for which a brand can be applied; the installer uses its own.
constexpr int OemAppSetup = 5;

extern const char *const OemStems[OemBrandCount];
extern const char *const OemMarkers[OemBrandCount]; // UTF-8

extern quint8 CurrentOemBrand;
extern QString OemSetupName;

QString MakeOemSetupName(int index);
bool OemApply(int index, int appId);

// Looks for a marker file beside the executable.
bool OemDetectFromCfg(int appId);
// The same search in a given directory.
bool OemDetectFromCfgIn(const QString &dir, int appId);

// Decodes the first line of a marker file: hexadecimal digit pairs, anything
// else skipped, cut at the first zero byte, read as UTF-8.
QString OemDecodeMarkerLine(const QString &line);
