// The victim's side of the attack tests: the Linux engine run for real by the
// sandbox's unprivileged user, with the real sudo, while tests/e2e/attack.sh
// plays a hostile server or a second local user and checks the outcome as
// root. tests/e2e/run-attack.sh starts one function per case; the case's
// parameters come from the environment:
//   E2E_INSTALL_DIR   the folder given to the engine (default /usr/local/bin/Oem)
//   E2E_EXPECT        success | missing | refused | failed | any (default success)
//   E2E_MISSING       for "missing": the packages the message must name (a,b)
//   E2E_RUNS          installation runs one after the other (default 1)
//   E2E_UMASK         octal umask of the process (default: left as it is)

#include "EngineDriver.h"
#include "SandboxPassword.h"
#include "branding/OemBrand.h"
#include "config/InstallData.h"
#include "config/SetupConfig.h"
#include "engine/unix/LinuxSetupManager.h"
#include "startup/SetupLog.h"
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
#include <QtTest>

#include <memory>

#if __has_include("engine/unix/RootSteps.h")
#include "engine/unix/RootSteps.h"
#define E2E_ROOT_UNPACK 1
#endif
#include <cstring>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString DefaultDir = QStringLiteral("/usr/local/bin/Oem");

// Everything a run could touch outside the sandbox's fresh /tmp, with
// sizes, times, modes, owners and link targets.
QByteArray systemSnapshot()
{
    QProcess find;
    find.start(QStringLiteral("sh"),
               {QStringLiteral("-c"),
                QStringLiteral("find /etc /usr/local /usr/bin /usr/share/applications /usr/share/doc /srv /opt /home "
                               "-printf '%p %y %s %T@ %m %u %g %l\\n' 2>/dev/null | sort")});
    find.waitForFinished(-1);
    return find.readAllStandardOutput();
}

QString successText(const QString &dir)
{
    return QStringLiteral("Successfull ( %1 ).").arg(dir);
}

// Fills the file system that holds dir to the last byte.
bool fillFileSystem(const QString &dir)
{
    const QByteArray path = QFile::encodeName(dir + QStringLiteral("/filler"));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    static char block[65536];
    for (size_t size = sizeof block; size > 0;) {
        if (::write(fd, block, size) < 0) {
            if (errno != ENOSPC) {
                ::close(fd);
                return false;
            }
            size /= 2;
        }
    }
    ::close(fd);
    return true;
}

} // namespace

class TestE2eAttack : public QObject
{
    Q_OBJECT

    QString password;
    std::unique_ptr<CSetupConfig> config;
    std::unique_ptr<CSetupManager> engine;

    void configure()
    {
        startConfiguration(config, engine);
        QTRY_VERIFY_WITH_TIMEOUT(config->m_finished, 60000);
        QVERIFY2(config->m_online, "the configuration did not come from the demo server");
    }

    // Runs one engine step to its done(), however long it takes; returns its
    // last message.
    QString run(void (CSetupManager::*step)(), int *prompts = nullptr)
    {
        PromptAnswerer answerer({password});
        QSignalSpy done(engine.get(), &CSetupManager::done);
        QSignalSpy messages(engine.get(), &CSetupManager::message);
        (engine.get()->*step)();
        while (done.isEmpty())
            done.wait(1000);
        if (prompts)
            *prompts = answerer.prompts;
        const QString last = messages.isEmpty() ? QString() : messages.constLast().at(0).toString();
        qInfo("outcome: %s", qPrintable(last));
        return last;
    }

    QString install(const QString &dir)
    {
        configure();
        if (QTest::currentTestFailed())
            return QString();
        chooseDefaultInstallation();
        engine->SetInstallDir(dir);
        const QString outcome = run(&CSetupManager::Install);
        // As the program does after a successful run: the log's copy
        // beside the installation.
        if (outcome.startsWith(QStringLiteral("Successfull")))
            [&] { QCOMPARE(SetupLog::KeepCopy(engine.get()), dir + QStringLiteral("/Setup.log")); }();
        return outcome;
    }

private slots:
    void initTestCase()
    {
        password = readPassword();
        QVERIFY2(!password.isEmpty(), "no SANDBOX_PASSWORD_FILE: run through tests/e2e/run-attack.sh");
        QVERIFY2(::getuid() != 0, "must run as the sandbox's unprivileged user");
        bool ok = false;
        const uint mask = qEnvironmentVariable("E2E_UMASK").toUInt(&ok, 8);
        if (ok)
            ::umask(mask);
        LoadTranslationTables(QStringLiteral(":/Setup/Resources/"));
        SetLanguage(0);
        QVERIFY(SetupLog::Open(QDir::tempPath() + QStringLiteral("/e2e-attack-run.log")));
    }

    // One or more default installations with the outcome the case expects.
    void installation()
    {
        const QString dir = qEnvironmentVariable("E2E_INSTALL_DIR", DefaultDir);
        const QString expect = qEnvironmentVariable("E2E_EXPECT", QStringLiteral("success"));
        const int runs = qMax(1, qEnvironmentVariableIntValue("E2E_RUNS"));
        for (int i = 0; i < runs; ++i) {
            const QString outcome = install(dir);
            if (QTest::currentTestFailed())
                return;
            if (expect == QLatin1String("success")) {
                QCOMPARE(outcome, successText(dir));
            } else if (expect == QLatin1String("missing")) {
                // Honest: never a plain success; every refused package named.
                QVERIFY2(outcome.startsWith(successText(dir) + QStringLiteral("\n\nWARNING - Missing files :")),
                         qPrintable(outcome));
                const QStringList listed = outcome.section(QStringLiteral("Missing files :"), 1).split(
                    QLatin1Char('\n'), Qt::SkipEmptyParts);
                for (const QString &name : qEnvironmentVariable("E2E_MISSING").split(QLatin1Char(','), Qt::SkipEmptyParts))
                    QVERIFY2(listed.contains(name), qPrintable(name + QStringLiteral(" is not listed as missing in: ") + outcome));
            } else if (expect == QLatin1String("refused")) {
                QVERIFY2(!outcome.startsWith(QStringLiteral("Successfull")), qPrintable(outcome));
            } else if (expect == QLatin1String("failed")) {
                QCOMPARE(outcome, QStringLiteral("Failed"));
            } // "any": the checks as root decide
            QVERIFY2(!outcome.isEmpty(), "the run ended without a message");
        }
        if (expect == QLatin1String("success")) {
            // The next run reads what this one installed (whatever the umask).
            configure();
            QCOMPARE(engine->previousInstallDir, dir);
            QCOMPARE(InstalledVersionPlayer, ServerVersionPlayer);
            QCOMPARE(InstalledVersion3D, ServerVersion3D);
        }
    }

    // Folders the engine must refuse before it changes anything; the run
    // ends with a message that says why.
    void refusedFolders_data()
    {
        const QString home = QDir::homePath();
        QTest::addColumn<QString>("dir");
        QTest::newRow("link parent /tmp/Oem -> /etc") << QStringLiteral("/tmp/Oem");
        QTest::newRow("home/.") << home + QStringLiteral("/.");
        QTest::newRow("home/..") << home + QStringLiteral("/..");
        QTest::newRow("../../../etc") << QStringLiteral("/usr/local/bin/../../../etc");
        QTest::newRow("below a folder writable by all, not sticky") << QStringLiteral("/srv/open/Oem");
        QTest::newRow("folder with another program's files") << QStringLiteral("/opt/Stuff");
        QTest::newRow("empty folder of another user") << QStringLiteral("/opt/HerEmpty");
        QTest::newRow("below a folder another user's group may write") << QStringLiteral("/srv/team/Oem");
        QTest::newRow("system folder /usr/bin") << QStringLiteral("/usr/bin");
        QTest::newRow("system folder /etc") << QStringLiteral("/etc");
        QTest::newRow("the home folder") << home;
    }
    void refusedFolders()
    {
        QFETCH(QString, dir);
        const QByteArray before = systemSnapshot();
        const QString outcome = install(dir);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(!outcome.isEmpty() && !outcome.startsWith(QStringLiteral("Successfull"))
                     && outcome != QStringLiteral("Invalid password"),
                 qPrintable(QStringLiteral("no refusal that says why: ") + outcome));
        QCOMPARE(systemSnapshot(), before);
    }

    // A full temporary folder during an update: the run fails before it
    // places anything, and the record of the earlier installation stays.
    void fullTemp()
    {
        QCOMPARE(install(DefaultDir), successText(DefaultDir));
        QFile record(QStringLiteral("/usr/local/Oem.log"));
        QVERIFY(record.open(QIODevice::ReadOnly));
        const QByteArray recorded = record.readAll();
        record.close();
        QVERIFY(!recorded.isEmpty());

        const QString small = qEnvironmentVariable("E2E_SMALL_TMP");
        QVERIFY2(QFileInfo(small).isDir(), "no small temporary file system (E2E_SMALL_TMP)");
        qputenv("TMPDIR", small.toLocal8Bit());
        configure();
        if (QTest::currentTestFailed())
            return;
        chooseDefaultInstallation();
        engine->SetInstallDir(DefaultDir);
        QVERIFY(fillFileSystem(small));
        const QByteArray before = systemSnapshot();
        const QString outcome = run(&CSetupManager::Install);
        QVERIFY2(!outcome.startsWith(QStringLiteral("Successfull")), qPrintable(outcome));
        QVERIFY(record.open(QIODevice::ReadOnly));
        QCOMPARE(record.readAll(), recorded);
        record.close();
        QCOMPARE(systemSnapshot(), before);
        QFile::remove(small + QStringLiteral("/filler"));
        qunsetenv("TMPDIR");

        // The record still leads the uninstallation to everything.
        configure();
        QCOMPARE(engine->previousInstallDir, DefaultDir);
        chooseEverything();
        QCOMPARE(run(&CSetupManager::Uninstall), QStringLiteral("Successfull"));
    }

    // Install, use (data of the user's own in the folder users share),
    // uninstall; attack.sh checks what is left.
    void installUninstall()
    {
        QCOMPARE(install(DefaultDir), successText(DefaultDir));
        for (const QString &name : {QStringLiteral("/Profiles/MyShow.zks"), QStringLiteral("/Profiles/Generic/Mine.zkp")}) {
            QFile data(DefaultDir + name);
            QVERIFY2(data.open(QIODevice::WriteOnly), qPrintable(DefaultDir + name + QStringLiteral(": ") + data.errorString()));
            data.write("user data\n");
        }
        configure();
        QCOMPARE(engine->previousInstallDir, DefaultDir);
        chooseEverything();
        QCOMPARE(run(&CSetupManager::Uninstall), QStringLiteral("Successfull"));
    }

    // Uninstalls what the record names (an installation the case made).
    void uninstallOnly()
    {
        configure();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(engine->previousInstallDir, DefaultDir);
        chooseEverything();
        QCOMPARE(run(&CSetupManager::Uninstall), QStringLiteral("Successfull"));
    }

    void cleanupTestCase()
    {
        engine.reset();
        config.reset();
        SetupLog::Close();
    }
};

// The engine's unpacking step, when it runs as root, starts this very program.
int main(int argc, char **argv)
{
#ifdef E2E_ROOT_UNPACK
    if (const int status = RunRootStep(argc, argv); status >= 0)
        return status;
#endif
    QApplication app(argc, argv);
    TestE2eAttack test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_e2e_attack.moc"
