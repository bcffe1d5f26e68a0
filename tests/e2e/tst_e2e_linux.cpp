// The Linux engine for real, inside the throwaway system of
// scripts/sandbox/run-in-sandbox.sh: run as an unprivileged user whose sudo
// asks for the password every time, against the demo server, with the real
// sudo and unzip. The functions form one story and run in order: three wrong
// passwords change nothing, a default installation, what it put on disk, the
// installed setup program, three wrong passwords for the uninstallation, the
// uninstallation. tests/e2e/run-e2e.sh starts it (CTest e2e_linux).

#include "engine/unix/RootSteps.h"

#include <QApplication>
#include <cstring>

#include "EngineDriver.h"
#include "SandboxPassword.h"
#include "branding/OemBrand.h"
#include "config/InstallData.h"
#include "config/SetupConfig.h"
#include "download/RepositoryManifest.h"
#include "engine/unix/LinuxSetupManager.h"
#include "translation/Translation.h"
#include "wizard/PwdDlg.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <csignal>
#include <unistd.h>

namespace {

const QString InstallDir = QStringLiteral("/usr/local/bin/Oem");
const QString Success = QStringLiteral("Successfull ( /usr/local/bin/Oem ).");

// Everything below the places an installation touches, with sizes, times,
// modes and link targets.
QByteArray systemSnapshot()
{
    // A checkout under /tmp stays visible in the sandbox, and other tests
    // write into its build folder meanwhile: it is no part of the system.
    QString prune;
    for (const QString &path : {QCoreApplication::applicationFilePath(), qEnvironmentVariable("E2E_CHECKS")}) {
        if (path.startsWith(QLatin1String("/tmp/")))
            prune += QStringLiteral(" -path '/tmp/%1' -prune -o").arg(path.mid(5).section(QLatin1Char('/'), 0, 0));
    }
    QProcess find;
    find.start(QStringLiteral("sh"),
               {QStringLiteral("-c"),
                QStringLiteral("find /usr/local /usr/bin /usr/share/applications /usr/share/doc /etc/udev /tmp") + prune
                    + QStringLiteral(" -printf '%p %y %s %T@ %m %u %l\\n' 2>/dev/null | sort")});
    find.waitForFinished(60000);
    return find.readAllStandardOutput();
}

// tests/e2e/check-installation.sh MODE; empty when every check passed.
QString checkInstallation(const QString &mode)
{
    QProcess check;
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start(QStringLiteral("sh"), {qEnvironmentVariable("E2E_CHECKS"), mode});
    if (!check.waitForFinished(60000))
        return QStringLiteral("check-installation.sh did not end");
    const QString out = QString::fromUtf8(check.readAll());
    return check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0 ? QString() : out;
}

} // namespace

class TestE2eLinux : public QObject
{
    Q_OBJECT

    QString password;
    std::unique_ptr<CSetupConfig> config;
    std::unique_ptr<CSetupManager> engine;

    void configure()
    {
        startConfiguration(config, engine);
        QTRY_VERIFY_WITH_TIMEOUT(config->m_finished, 30000);
        QVERIFY2(config->m_online, "the configuration did not come from the demo server");
        QCOMPARE(engine->tempDir, QStringLiteral("/tmp/ZkSetupTemp"));
    }

    // Runs one engine step to its done(); returns its last message.
    QString run(void (CSetupManager::*step)())
    {
        QSignalSpy done(engine.get(), &CSetupManager::done);
        QSignalSpy messages(engine.get(), &CSetupManager::message);
        (engine.get()->*step)();
        if (done.isEmpty() && !done.wait(90000))
            return QStringLiteral("<no done() within 90 s>");
        return messages.isEmpty() ? QString() : messages.constLast().at(0).toString();
    }

private slots:
    void initTestCase()
    {
        password = readPassword();
        QVERIFY2(!password.isEmpty(), "no SANDBOX_PASSWORD_FILE: run through tests/e2e/run-e2e.sh");
        QVERIFY2(QFileInfo(qEnvironmentVariable("E2E_CHECKS")).isFile(), "E2E_CHECKS names no file");
        QVERIFY2(::getuid() != 0, "must run as the sandbox's unprivileged user");
        LoadTranslationTables(QStringLiteral(":/Setup/Resources/"));
        SetLanguage(0);
        // As the program at its start: the demo server's signed manifest is
        // checked, and its release kept.
        TrustedRepositoryKeys = CompiledRepositoryKeys();
        QVERIFY(!TrustedRepositoryKeys.isEmpty());
    }

    void wrongPasswordsInstallNothing()
    {
        configure();
        if (QTest::currentTestFailed())
            return;
        const QByteArray before = systemSnapshot();
        chooseDefaultInstallation();
        engine->SetInstallDir(InstallDir);
        PromptAnswerer answerer({QStringLiteral("wrong"), password + QStringLiteral(" "), QString()});
        QCOMPARE(run(&CSetupManager::Install), QStringLiteral("Invalid password"));
        QCOMPARE(answerer.prompts, 3);
        QVERIFY(engine->downloadQueue.isEmpty());
        QCOMPARE(systemSnapshot(), before);
        // As when the wizard is closed: the configuration's files go.
        engine->RemoveTempDir();
        const QString problems = checkInstallation(QStringLiteral("absent"));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }

    void defaultInstallation()
    {
        configure();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(NamePlayer, QStringLiteral("Player"));
        QCOMPARE(ServerVersionPlayer, QStringLiteral("2.4.1"));
        QVERIFY(InstalledVersionPlayer.isEmpty());
        QVERIFY(engine->previousInstallDir.isEmpty());
        chooseDefaultInstallation();
        // What the directory page shows and gives back.
        QCOMPARE(engine->InstallParentDir(), QStringLiteral("/usr/local/bin"));
        QCOMPARE(engine->InstallFolderName(), QStringLiteral("Oem"));
        engine->SetInstallDir(engine->InstallParentDir() + QLatin1Char('/') + engine->InstallFolderName());

        PromptAnswerer answerer({password});
        QCOMPARE(run(&CSetupManager::Install), Success);
        QCOMPARE(answerer.prompts, 1);
        QCOMPARE(answerer.typed, QStringList{password});
    }

    void installedFiles()
    {
        const QString problems = checkInstallation(QStringLiteral("installed"));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }

    // The installed copy of the installer runs on this system and knows its
    // brand from the marker file beside it alone: started under a neutral
    // name, it fetches brand oem's configuration. It would then show the
    // wizard, so it is stopped once the files are in.
    void installedSetupFindsItsBrand()
    {
        OemApply(1, OemAppSetup);
        QVERIFY(OemDetectFromCfgIn(InstallDir, OemAppSetup));
        QCOMPARE(int(CurrentOemBrand), 0);

        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString neutral = work.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(neutral));
        QVERIFY(QFile::copy(InstallDir + QStringLiteral("/setup_win_oem"), neutral + QStringLiteral("/Setup")));
        QVERIFY(QFile::setPermissions(neutral + QStringLiteral("/Setup"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));

        QVERIFY(QFile::copy(InstallDir + QStringLiteral("/oem.cfg"), neutral + QStringLiteral("/oem.cfg")));

        // The installed launcher, then the copy that has only the marker.
        const QStringList programs = {InstallDir + QStringLiteral("/setup_win_oem.sh"), neutral + QStringLiteral("/Setup")};
        for (const QString &path : programs) {
            const QString tmp = work.filePath(QStringLiteral("tmp%1").arg(programs.indexOf(path)));
            QVERIFY(QDir().mkpath(tmp));
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("TMPDIR"), tmp);
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            QProcess program;
            program.setProcessEnvironment(env);
            program.setWorkingDirectory(work.path());
            program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // In a process group of its own: the launcher's shell and the
            // program it starts are stopped together.
            program.start(QStringLiteral("setsid"), {path});
            QVERIFY2(program.waitForStarted(), qPrintable(path));
            const QString fetched = tmp + QStringLiteral("/ZkSetupTemp/");
            const bool complete = QTest::qWaitFor([&] { return QFileInfo::exists(fetched + QStringLiteral("logo.png")); }, 20000);
            ::kill(-pid_t(program.processId()), SIGKILL);
            program.waitForFinished();
            QVERIFY2(complete, qPrintable(path + QStringLiteral(" fetched no logo of brand oem")));
            QVERIFY(QFileInfo::exists(fetched + QStringLiteral("oem.ini")));
            QVERIFY(QFileInfo::exists(fetched + QStringLiteral("Versions.ini")));
        }
    }

    void wrongPasswordsUninstallNothing()
    {
        configure();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(engine->previousInstallDir, InstallDir);
        const QByteArray before = systemSnapshot();
        chooseEverything();
        PromptAnswerer answerer({QStringLiteral("wrong")});
        QCOMPARE(run(&CSetupManager::Uninstall), QStringLiteral("Invalid password"));
        QCOMPARE(answerer.prompts, 3);
        QCOMPARE(systemSnapshot(), before);
    }

    void uninstallation()
    {
        configure();
        if (QTest::currentTestFailed())
            return;
        // The next run finds the installation through its record and reads
        // the versions it installed.
        QCOMPARE(engine->previousInstallDir, InstallDir);
        QCOMPARE(InstalledVersionPlayer, QStringLiteral("2.4.1"));
        QCOMPARE(InstalledVersion3D, QStringLiteral("1.1.3"));
        chooseEverything();
        PromptAnswerer answerer({password});
        QCOMPARE(run(&CSetupManager::Uninstall), QStringLiteral("Successfull"));
        QCOMPARE(answerer.prompts, 1);
        const QString problems = checkInstallation(QStringLiteral("uninstalled"));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }

    void cleanupTestCase()
    {
        engine.reset();
        config.reset();
    }
};

// The engine's unpacking step runs as root in this very program.
int main(int argc, char **argv)
{
    if (const int status = RunRootStep(argc, argv); status >= 0)
        return status;
    QApplication app(argc, argv);
    TestE2eLinux test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_e2e_linux.moc"
