/*
 * Brings the program from a started configuration to a running wizard. The configuration is
 * awaited by pumping events; without a usable one a box is shown and the temporary folder cleared,
 * otherwise the brand's palette and style sheet are set and the wizard runs in the application's
 * event loop. The engine belongs to the same configuration object throughout, and its done signal
 * is what writes the outcome into the log.
 */
#include "startup/WizardLaunch.h"

#include "config/InstallData.h"
#include "config/SetupConfig.h"
#include "engine/SetupManager.h"
#include "startup/ExitCode.h"
#include "startup/SetupLog.h"
#include "wizard/Setup.h"

#include <QApplication>
#include <QBrush>
#include <QMessageBox>
#include <QPixmap>
#include <QThread>

// The hover and pressed rules name the picture of the resting state, so the indicators do not
// change under the mouse.
const QString SetupStyleSheetTemplate = QStringLiteral(
    "QPushButton { background: %1 }"
    "QCheckBox::indicator:unchecked { image: url(:/Setup/Images/CheckBoxUncheck.png); }"
    "QCheckBox::indicator:unchecked:hover { image: url(:/Setup/Images/CheckBoxUncheck.png); }"
    "QCheckBox::indicator:checked { image: url(:/Setup/Images/CheckBoxChecked.png); }"
    "QCheckBox::indicator:checked:hover { image: url(:/Setup/Images/CheckBoxChecked.png); }"
    "QCheckBox::indicator:checked:pressed { image: url(:/Setup/Images/CheckBoxChecked.png); }"
    "QRadioButton::indicator:unchecked { image: url(:/Setup/Images/RadioUncheck.png); }"
    "QRadioButton::indicator:unchecked:hover { image: url(:/Setup/Images/RadioUncheck.png); }"
    "QRadioButton::indicator:checked { image: url(:/Setup/Images/RadioChecked.png); }"
    "QRadioButton::indicator:checked:hover { image: url(:/Setup/Images/RadioChecked.png); }"
    "QRadioButton::indicator:checked:pressed { image: url(:/Setup/Images/RadioChecked.png); }");

QString SetupStyleSheet(const QColor &buttonColor)
{
    // name() gives "#rrggbb" without alpha: QColor(255, 128, 0) yields "background: #ff8000".
    return SetupStyleSheetTemplate.arg(buttonColor.name());
}

QPalette SetupPalette()
{
    // The constructor derives the remaining roles from this one colour; those set below would
    // otherwise get computed values. QPalette::All includes the disabled group, so disabled text
    // keeps the same colour.
    QPalette palette(BaseColor);
    palette.setBrush(QPalette::All, QPalette::Base, QBrush(BaseColor));
    palette.setBrush(QPalette::All, QPalette::Text, QBrush(TextColor));
    palette.setBrush(QPalette::All, QPalette::ButtonText, QBrush(TextColor));
    palette.setBrush(QPalette::All, QPalette::WindowText, QBrush(TextColor));
    return palette;
}

// Returns 0 at once when the configuration has finished already. Each turn sleeps 100 ms and then
// handles events, so a result of 3 means at least 300 ms. There is no time limit here: the loop
// ends when m_finished is set.
int WaitForConfiguration(const CSetupConfig &config)
{
    int sleeps = 0;
    while (!config.m_finished) {
        QThread::msleep(100);
        ++sleeps;
        QCoreApplication::processEvents();
    }
    return sleeps;
}

void ShowNoConnectionBox()
{
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("ERROR"));
    box.setText(QStringLiteral("Requires an internet connection to continue the installation..."));
    box.setIconPixmap(QPixmap(QStringLiteral(":/Setup/Images/NoInternet.png")));
    box.exec();
}

void ShowRefusedRepositoryBox(const QString &reason)
{
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("ERROR"));
    box.setIcon(QMessageBox::Critical);
    box.setText(reason);
    box.exec();
}

int LaunchWizard(QApplication &app, CSetupConfig &config)
{
    config.Start();
    WaitForConfiguration(config);
    if (!config.m_online) {
        // The number is the 0 this path returns; only the words come from NoConnection.
        SetupLog::Outcome(0, ExitCodeText(ExitCode::NoConnection));
        if (config.m_refusal.isEmpty())
            ShowNoConnectionBox();
        else
            ShowRefusedRepositoryBox(config.m_refusal);
        // A temporary path that was refused (a link, another user's folder)
        // is not ours to remove.
        if (config.m_tempDirReady)
            config.m_setupManager->RemoveTempDir();
        return 0;
    }
    // Set for the whole application, so the wizard and the boxes it opens look alike.
    const QPalette palette = SetupPalette();
    QApplication::setPalette(palette);
    app.setStyleSheet(SetupStyleSheet(ButtonColor));
    CSetupManager *engine = config.m_setupManager;
    Setup wizard(engine, nullptr);
    // Each run's messages and outcome go into the log; a successful
    // installation leaves a copy of it in its directory.
    SetupLog::Attach(engine);
    // The wizard is the context object, so the connection ends with it. The lambda holds the bare
    // engine pointer and runs at each done signal.
    QObject::connect(engine, &CSetupManager::done, &wizard, [engine] {
        const SetupOutcome outcome = engine->Outcome();
        const int code = ExitCodeFor(outcome);
        // Logged before KeepCopy, so the copy in the installation directory includes the outcome.
        SetupLog::Outcome(code, ExitCodeText(code));
        if ((outcome == SetupOutcome::Succeeded || outcome == SetupOutcome::MissingFiles)
            && !engine->IsUninstallation())
            SetupLog::KeepCopy(engine);
    });
    wizard.show();
    // This is the event loop's result, not the code logged for the run.
    return app.exec();
}

int LaunchWizard(QApplication &app)
{
    // On the stack here, so it lives until the event loop has ended and the wizard is gone.
    CSetupConfig config;
    return LaunchWizard(app, config);
}
