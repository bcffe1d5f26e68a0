#pragma once

#include <QString>

class QApplication;

// First phase of the program: look and feel, then the brand.

// Must run before the application object exists.
void PrepareApplication();
// The "Fusion" style and a 12-point font of the default family.
void ApplyStartupStyle(QApplication &app);
// Marker file beside the executable first, then a brand's setup name in the
// executable's path (case-sensitive, lowest table index first).
bool DetectBrand(const QString &executablePath, const QString &executableDir);
// The box shown when no brand is found.
void ShowNoBrandBox();
// Everything after the application object exists; returns the exit code.
int RunSetup(QApplication &app);
