// The macOS engine's generated scripts run for real inside the throwaway
// system of scripts/sandbox/run-in-sandbox.sh: an installation of brand
// veltraxon into /usr/local/Veltraxon as an unprivileged user, with the real
// sudo and the packages of the demo server tree (E2E_REPO) served from
// 127.0.0.1. What the scripts left on disk is checked afterwards as root by
// tests/e2e/mac_post.sh; tests/e2e/run-e2e-mac.sh starts both (CTest e2e_mac).

#include "engine/unix/RootSteps.h"

#include <QApplication>
#include <cstring>

#include "SandboxPassword.h"
#include "HttpTestServer.h"

#include "branding/OemBrand.h"
#include "config/InstallData.h"
#include "engine/unix/MacSetupManager.h"
#include "translation/Translation.h"
#include "wizard/PwdDlg.h"

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

namespace {

const QString InstallDir = QStringLiteral("/usr/local/Veltraxon");

} // namespace

class TestE2eMac : public QObject
{
    Q_OBJECT

    HttpTestServer &server = HttpTestServer::shared();
    QString password;

private slots:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("SANDBOX_USER"),
                 "run inside scripts/sandbox/run-in-sandbox.sh (tests/e2e/run-e2e-mac.sh)");
        password = readPassword();
        QVERIFY2(!password.isEmpty(), "no password in SANDBOX_PASSWORD_FILE");
        LoadTranslationTables(QStringLiteral(":/Setup/Resources/"));

        const QString root = qEnvironmentVariable("E2E_REPO") + QStringLiteral("/Setup_install");
        QVERIFY2(QFileInfo(root + QStringLiteral("/Mac/ffmpeg.zip")).isReadable(), qPrintable("no demo tree in " + root));
        QVERIFY(server.isListening() || server.start());
        for (QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            const QString path = it.next();
            QFile file(path);
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
            server.setReply(QStringLiteral("/Setup_install") + path.mid(root.size()), HttpTestServer::Reply::file(file.readAll()));
        }
    }

    // Everything on: every application under a display name of its own
    // (blanks, quotes and a dollar sign included), and the drivers.
    void installation()
    {
        ResetInstallData();
        OemApply(1, OemAppSetup); // veltraxon
        ServerBaseUrl = server.url(QStringLiteral("/Setup_install/")).toString();
        InstallSoftware = true;
        InstallDrivers = true;
        ChosenPlayer = QStringLiteral("Veltraxon Player");
        ChosenPro = QStringLiteral("Pro");
        ChosenPro2 = QStringLiteral("Pro 2");
        ChosenKorvex = QStringLiteral("Korvex \"Max\" $HOME");
        ChosenSkydome = QStringLiteral("Veltraxon Sky Dome");
        Chosen3D = QStringLiteral("3D Visualizer");
        ChosenDeviceTool = NameDeviceTool.isEmpty() ? QStringLiteral("DeviceTool") : NameDeviceTool;

        CMacSetupManager engine;
        engine.SetInstallDir(InstallDir);
        QCOMPARE(engine.tempDir, QStringLiteral("/tmp/ZkSetupTemp"));

        // Types the password into each prompt and presses its button, as a
        // person would.
        int prompts = 0;
        QPointer<CPwdDlg> answered;
        QTimer answerer;
        answerer.setInterval(10); // a zero timer would keep a core busy
        connect(&answerer, &QTimer::timeout, this, [&] {
            auto *dialog = qobject_cast<CPwdDlg *>(QApplication::activeModalWidget());
            if (!dialog || dialog == answered)
                return;
            answered = dialog;
            ++prompts;
            QTest::keyClicks(dialog->passwordEdit, password);
            QTest::mouseClick(dialog->findChild<QPushButton *>(), Qt::LeftButton);
        });
        answerer.start();

        QSignalSpy done(&engine, &CSetupManager::done);
        QSignalSpy messages(&engine, &CSetupManager::message);
        engine.Install();
        if (done.isEmpty())
            QVERIFY(done.wait(60000));
        QStringList texts;
        for (const QList<QVariant> &args : qAsConst(messages))
            texts << args.at(0).toString();
        QCOMPARE(prompts, 1);
        QCOMPARE(done.count(), 1);
        QVERIFY2(texts.contains(QStringLiteral("Finalize installation")), qPrintable(texts.join(QLatin1Char('|'))));
        QCOMPARE(texts.constLast(), QStringLiteral("Successfull ( %1 ).").arg(InstallDir));
        QVERIFY(!QFileInfo::exists(engine.tempDir));
    }
};

// The engine's unpacking step runs as root in this very program.
int main(int argc, char **argv)
{
    if (const int status = RunRootStep(argc, argv); status >= 0)
        return status;
    QApplication app(argc, argv);
    TestE2eMac test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_e2e_mac.moc"
