// The whole program, started as main() starts it, under brand oem: this
// executable lies in a folder named setup_win_oem, so the start-up finds the
// brand in its path as it would in the installer's copy. An autopilot
// (tools/WizardAutopilot) clicks through the wizard as a person would.
// Run inside the sandbox by tests/e2e/run-e2e.sh, one function per run:
//   defaultInstallation  with the demo server (CTest e2e_program)
//   noConnection         without it (CTest e2e_program_offline)
//   tamperedPackage      with one package changed after signing
//                        (CTest e2e_program_tampered)

#include "SandboxPassword.h"
#include "WizardAutopilot.h"

#include "startup/Startup.h"

#include "engine/unix/RootSteps.h"

#include <QApplication>

#include <cstring>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

class TestE2eProgram : public QObject
{
    Q_OBJECT

    // Starts the program with the autopilot clicking through an
    // installation with the sandbox's password: it must reach the finished
    // page without a message box, and the program end with status 0.
    void installThroughWizard(WizardAutopilot &pilot)
    {
        pilot.password = readPassword();
        QVERIFY2(!pilot.password.isEmpty(), "no SANDBOX_PASSWORD_FILE: run through tests/e2e/run-e2e.sh");
        pilot.timeoutMs = 90000;
        pilot.start();
        const int status = RunSetup(*qApp);

        QVERIFY2(pilot.failure.isEmpty(), qPrintable(pilot.failure));
        QVERIFY2(pilot.boxTitle.isEmpty(), qPrintable(pilot.boxTitle + QStringLiteral(": ") + pilot.boxText));
        QVERIFY(pilot.finished());
        QCOMPARE(status, 0);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(QCoreApplication::applicationFilePath().contains(QStringLiteral("/setup_win_oem/")));
        QVERIFY2(!QFileInfo::exists(QStringLiteral("/tmp/ZkSetupTemp")), "a temporary folder is left from before");
    }

    void defaultInstallation()
    {
        WizardAutopilot pilot;
        installThroughWizard(pilot);
        if (QTest::currentTestFailed())
            return;
        // The brand's button colour reached the application.
        QVERIFY(qApp->styleSheet().startsWith(QStringLiteral("QPushButton { background: #c05100 }")));
        QCOMPARE(pilot.directoryPath, QStringLiteral("/usr/local/bin/Oem"));
        QCOMPARE(pilot.passwordPrompts, 1);
        QCOMPARE(pilot.messages.value(0), QStringLiteral("Downloading Common"));
        QVERIFY(pilot.messages.contains(QStringLiteral("Uncompress Setup")));
        QVERIFY(pilot.messages.contains(QStringLiteral("Finalize installation")));
        QCOMPARE(pilot.finalMessage, QStringLiteral("Successfull ( /usr/local/bin/Oem )."));
        // Closing the wizard removed the temporary folder.
        QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/ZkSetupTemp")));
    }

    // The demo server's Manuals.zip no longer matches the signed manifest:
    // it is fetched twice, listed as missing, and nothing of it is placed.
    void tamperedPackage()
    {
        WizardAutopilot pilot;
        installThroughWizard(pilot);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(pilot.finalMessage, QStringLiteral("Successfull ( /usr/local/bin/Oem ).\n\nWARNING - Missing files :\n\nManuals.zip"));
        QVERIFY(!pilot.messages.contains(QStringLiteral("Uncompress Manuals")));
        QVERIFY(pilot.messages.contains(QStringLiteral("Uncompress Setup")));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/usr/local/bin/Oem/Manuals.zip")));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/usr/local/bin/Oem/Manuals")));
        QVERIFY(QFileInfo(QStringLiteral("/usr/local/bin/Oem/setup_win_oem")).isExecutable());
        QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/ZkSetupTemp")));
    }

    void noConnection()
    {
        WizardAutopilot pilot;
        pilot.timeoutMs = 60000;
        pilot.start();
        const int status = RunSetup(*qApp);

        QVERIFY2(pilot.failure.isEmpty(), qPrintable(pilot.failure));
        QCOMPARE(status, 0);
        QCOMPARE(pilot.boxTitle, QStringLiteral("ERROR"));
        QCOMPARE(pilot.boxText, QStringLiteral("Requires an internet connection to continue the installation..."));
        QVERIFY(pilot.directoryPath.isEmpty());
        QVERIFY(pilot.messages.isEmpty());
        QVERIFY(qApp->styleSheet().isEmpty());
        QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/ZkSetupTemp")));
    }
};

// As main(): the high-DPI attribute before the application object.
int main(int argc, char **argv)
{
    // The engine's unpacking step, run as root by this very program.
    if (const int status = RunRootStep(argc, argv); status >= 0)
        return status;
    PrepareApplication();
    QApplication app(argc, argv);
    TestE2eProgram test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_e2e_program.moc"
