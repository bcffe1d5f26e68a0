#pragma once

// What the end-to-end tests and the installation benchmark do in the
// wizard's place: the choices of its default path, and a person typing the
// password into each prompt.

#include "branding/OemBrand.h"
#include "config/InstallData.h"
#include "config/SetupConfig.h"
#include "engine/SetupManager.h"
#include "wizard/PwdDlg.h"

#include <QApplication>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <memory>
#include <utility>

// A fresh start of the program under brand oem: the configuration is
// fetched from the server, and its engine reads what an earlier
// installation recorded. The caller waits for config->m_finished.
inline void startConfiguration(std::unique_ptr<CSetupConfig> &config, std::unique_ptr<CSetupManager> &engine)
{
    engine.reset();
    config.reset();
    ResetInstallData();
    OemApply(0, OemAppSetup); // oem
    config.reset(new CSetupConfig);
    engine.reset(config->m_setupManager);
    config->Start();
}

// The choices the wizard writes on its default path.
inline void chooseDefaultInstallation()
{
    InstallSoftware = true;
    for (const AppData &app : Apps)
        *app.chosen = *app.isDefault ? *app.name : QString();
    ChosenDeviceTool = NameDeviceTool;
    InstallManuals = HasManuals;
    InstallProfiles = HasProfiles;
    InstallDrivers = HasDrivers;
    InstallMidi = HasMidi;
}

// The choices the wizard writes before an uninstallation.
inline void chooseEverything()
{
    for (const AppData &app : Apps)
        *app.chosen = *app.name;
    ChosenDeviceTool = NameDeviceTool;
}

// Answers every password prompt, in turn, with the next of the given
// passwords (the last one again when they run out): types it and presses
// the prompt's button, as a person would.
class PromptAnswerer : public QObject
{
public:
    explicit PromptAnswerer(QStringList passwords)
        : passwords(std::move(passwords))
    {
        // Looks for a prompt every 10 ms: a zero timer would keep a core
        // busy for the whole installation.
        timer.setInterval(10);
        connect(&timer, &QTimer::timeout, this, [this] {
            auto *dialog = qobject_cast<CPwdDlg *>(QApplication::activeModalWidget());
            if (!dialog || dialog == answered)
                return;
            answered = dialog;
            QTest::keyClicks(dialog->passwordEdit, this->passwords.value(prompts, this->passwords.constLast()));
            typed << dialog->passwordEdit->text();
            ++prompts;
            QTest::mouseClick(dialog->findChild<QPushButton *>(), Qt::LeftButton);
        });
        timer.start();
    }
    int prompts = 0;
    QStringList typed;

private:
    QStringList passwords;
    QPointer<CPwdDlg> answered;
    QTimer timer;
};
