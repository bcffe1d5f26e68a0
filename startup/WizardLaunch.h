#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

class CSetupConfig;
class QApplication;

// Second phase of the program: the configuration is obtained, then the
// wizard runs with the brand's colours, or the no-connection box is shown
// (or, for a signed repository that was refused, a box that says why).

// The application-wide style sheet; "%1" stands for the button colour.
extern const QString SetupStyleSheetTemplate;
QString SetupStyleSheet(const QColor &buttonColor);
// The palette of the brand's base and text colours.
QPalette SetupPalette();

// Pumps events until the configuration has finished; returns how many times
// it slept.
int WaitForConfiguration(const CSetupConfig &config);
void ShowNoConnectionBox();
void ShowRefusedRepositoryBox(const QString &reason);

// Starts the given configuration and goes on from there; returns the exit
// code.
int LaunchWizard(QApplication &app, CSetupConfig &config);
// The same with a configuration that creates the platform's engine.
int LaunchWizard(QApplication &app);
