/*
 * Tests what happens between reading the setup configuration and running the wizard, with a local
 * HTTP server in place of the real one. Each test fills a fresh current directory or the server's
 * replies, builds an engine and a CSetupConfig on it, and, for the two launch tests, calls the
 * blocking LaunchWizard. A Driver created before that call acts from inside the event loop and
 * copies what is on screen into local variables, which are compared once the call has returned.
 * Brand, colours, base URL, style sheet, palette and current directory are process-wide, so init()
 * sets them again before each test.
 */
#include "HttpTestServer.h"
#include "TestSupport.h"

#include "branding/OemBrand.h"
#include "config/InstallData.h"
#include "config/SetupConfig.h"
#include "engine/SetupManager.h"
#include "startup/WizardLaunch.h"
#include "wizard/Setup.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// Counts the calls and still passes them to the base class, so a test can check both the number of
// removals and what is left on disk.
class CountingEngine : public CSetupManager
{
public:
    int tempRemovals = 0;
    void RemoveTempDir() override
    {
        ++tempRemovals;
        CSetupManager::RemoveTempDir();
    }
};

// Encodes the picture in memory, so the logo written by putLocalFiles() is a real PNG without an
// image file beside the tests.
QByteArray pngBytes()
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::green);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Gives the first top-level Setup window, or null when there is none. The tests use the null
// result as proof that no wizard exists, before or after a launch.
Setup *findWizard()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *wizard = qobject_cast<Setup *>(widget))
            return wizard;
    return nullptr;
}

// Runs `act` once, from the event loop, as soon as `ready` gives true; ends
// any event loop with 99 after ten seconds so that no test hangs.
class Driver : public QObject
{
public:
    // The timer starts here but cannot fire until an event loop runs, so a Driver must be
    // constructed before the blocking call it is meant to steer.
    Driver(std::function<bool()> ready, std::function<void()> act)
        : ready(std::move(ready)), act(std::move(act))
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, this, [this] {
            if (done)
                return;
            // The constructor's parameters have the same names as the members and were moved from,
            // so `this->` is needed to reach the stored functions.
            if (this->ready()) {
                // Marked done and stopped before acting, because the action may click a button or
                // run further events, and the timer must not start it a second time.
                done = true;
                timer.stop();
                this->act();
            } else if (clock.elapsed() > 10000) {
                timer.stop();
                // A modal box runs a loop of its own, so it is closed before the exit. The tests
                // then fail by themselves: 99 is neither 0 nor 7, and `done` is still false.
                if (QWidget *modal = QApplication::activeModalWidget())
                    modal->close();
                QCoreApplication::exit(99);
            }
        });
        clock.start();
        timer.start();
    }
    bool done = false;

private:
    std::function<bool()> ready;
    std::function<void()> act;
    QTimer timer;
    QElapsedTimer clock;
};

// The whole sheet for the colour 192,81,0, which in hexadecimal is c0, 51, 00. It is spelled out
// instead of being built from the template, so that a change to the template shows up as a
// difference.
const QString ExpectedStyleSheet = QStringLiteral(
    "QPushButton { background: #c05100 }QCheckBox::indicator:unchecked { image: "
    "url(:/Setup/Images/CheckBoxUncheck.png); }QCheckBox::indicator:unchecked:hover { image: "
    "url(:/Setup/Images/CheckBoxUncheck.png); }QCheckBox::indicator:checked { image: "
    "url(:/Setup/Images/CheckBoxChecked.png); }QCheckBox::indicator:checked:hover { image: "
    "url(:/Setup/Images/CheckBoxChecked.png); }QCheckBox::indicator:checked:pressed { image: "
    "url(:/Setup/Images/CheckBoxChecked.png); }QRadioButton::indicator:unchecked { image: "
    "url(:/Setup/Images/RadioUncheck.png); }QRadioButton::indicator:unchecked:hover { image: "
    "url(:/Setup/Images/RadioUncheck.png); }QRadioButton::indicator:checked { image: "
    "url(:/Setup/Images/RadioChecked.png); }QRadioButton::indicator:checked:hover { image: "
    "url(:/Setup/Images/RadioChecked.png); }QRadioButton::indicator:checked:pressed { image: "
    "url(:/Setup/Images/RadioChecked.png); }");

} // namespace

class TestWizardLaunch : public QObject
{
    Q_OBJECT

    HttpTestServer &server = HttpTestServer::shared();
    // Parent of the engine's temporary folder; kept apart from `cwd`, which becomes the current
    // directory and receives the local configuration files.
    std::unique_ptr<QTemporaryDir> work;
    std::unique_ptr<QTemporaryDir> cwd;
    QString savedCwd;
    QString savedBaseUrl;
    QPalette standardPalette;

    // Only names the path and creates nothing, so a test can first plant a link or a directory
    // there.
    QString tempDir() const { return work->filePath(QStringLiteral("ZkSetupTemp")); }

    // The caller owns the result: it goes into a unique_ptr when no wizard is expected, and is
    // left to the wizard otherwise.
    CountingEngine *newEngine()
    {
        auto *engine = new CountingEngine;
        engine->tempDir = tempDir();
        return engine;
    }

    // The names are relative, so init() must have changed the current directory first. A QVERIFY
    // that fails here returns from this helper only; the calling test runs on, already marked as
    // failed.
    void putLocalFiles()
    {
        QVERIFY(writeFile("veltraxon.ini", "Logo=veltraxon_logo.png\nPlayer=V Player\nD:Player\n"
                                           "BaseColor=20,32,64\nTextColor=230,236,255\nButtonColor=0,122,204\n"));
        QVERIFY(writeFile("Versions.ini", "Player=2.4.1\n"));
        QVERIFY(writeFile("veltraxon_logo.png", pngBytes()));
    }

private slots:
    void initTestCase()
    {
        savedCwd = QDir::currentPath();
        savedBaseUrl = ServerBaseUrl;
        standardPalette = QApplication::palette();
    }

    void init()
    {
        ResetInstallData();
        CurrentOemBrand = 1; // veltraxon
        // The paths given to setReply() start with the same /Setup_install/ prefix, so the two
        // must be changed together.
        ServerBaseUrl = server.url(QStringLiteral("/Setup_install/")).toString();
        server.clearReplies();
        server.clearLog();
        work.reset(new QTemporaryDir);
        cwd.reset(new QTemporaryDir);
        QVERIFY(work->isValid() && cwd->isValid());
        QVERIFY(QDir::setCurrent(cwd->path()));
        // A wizard run leaves its brand colours on the application. Without this reset
        // noConnection() could find a style sheet that an earlier test had set.
        qApp->setStyleSheet(QString());
        QApplication::setPalette(standardPalette);
    }

    void cleanup()
    {
        server.dropConnections();
        // Leaves the temporary directory before the next init() deletes it; some platforms refuse
        // to remove the current directory of a process.
        QDir::setCurrent(savedCwd);
    }

    void cleanupTestCase() { ServerBaseUrl = savedBaseUrl; }

    void styleSheet()
    {
        QCOMPARE(SetupStyleSheetTemplate.size(), 878);
        QVERIFY(!SetupStyleSheetTemplate.contains(QLatin1Char('\n')));
        QCOMPARE(SetupStyleSheet(QColor(192, 81, 0)), ExpectedStyleSheet);
        // A second colour shows that the value is really inserted, with leading zeros kept:
        // 0,122,204 becomes 007acc.
        QVERIFY(SetupStyleSheet(QColor(0, 122, 204)).startsWith(QStringLiteral("QPushButton { background: #007acc }QCheckBox")));
    }

    void palette()
    {
        // SetupPalette() takes no arguments and reads these globals, so they are set before the
        // call.
        BaseColor = QColor(20, 32, 64);
        TextColor = QColor(230, 236, 255);
        const QPalette palette = SetupPalette();
        // The disabled group is included because Qt normally gives it a different text colour,
        // which would show if only the active group were set.
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            QCOMPARE(palette.color(group, QPalette::Button), BaseColor);
            QCOMPARE(palette.color(group, QPalette::Base), BaseColor);
            QCOMPARE(palette.color(group, QPalette::Text), TextColor);
            QCOMPARE(palette.color(group, QPalette::ButtonText), TextColor);
            QCOMPARE(palette.color(group, QPalette::WindowText), TextColor);
        }
        // The other roles come from the button colour.
        QCOMPARE(palette.color(QPalette::Active, QPalette::Window), QPalette(BaseColor).color(QPalette::Active, QPalette::Window));
    }

    // A configuration that completes inside Start() is not waited for.
    void waitLoop()
    {
        putLocalFiles();
        CountingEngine *engine = newEngine();
        // Declared before both configurations, so it is destroyed after them and the engine
        // outlives the objects that use it.
        std::unique_ptr<CSetupManager> owner(engine);
        CSetupConfig local(engine);
        local.Start();
        QCOMPARE(WaitForConfiguration(local), 0);

        // A download goes on while the loop sleeps and processes events.
        QFile::remove("Versions.ini");
        // The other two files are still in the current directory, so only the version list has to
        // come from the server.
        server.setReply("/Setup_install/Versions.ini", HttpTestServer::Reply::file("Player=2.4.1\n"));
        CSetupConfig remote(engine);
        remote.Start();
        // The reply needs the event loop, so the download cannot have completed when Start()
        // returns. Without this check the wait below might have nothing to wait for.
        QVERIFY(!remote.m_finished);
        QVERIFY(WaitForConfiguration(remote) > 0);
        QVERIFY(remote.m_online);
    }

    // No configuration: the box, the temporary folder removed, exit 0; no
    // wizard, no brand colours.
    void noConnection_data()
    {
        QTest::addColumn<QString>("tempKind");
        QTest::addColumn<int>("removals");
        QTest::newRow("download fails") << "" << 1;
        // A planted temporary path is left alone: the run used a private
        // folder of its own, which it removes.
        QTest::newRow("temporary path is a link") << "link" << 1;
        QTest::newRow("temporary path is another user's") << "foreign" << 1;
    }

    void noConnection()
    {
        QFETCH(QString, tempKind);
        QFETCH(int, removals);
        QTemporaryDir target;
        // Stands for somebody else's data behind the link; its survival shows that the removal did
        // not follow the link.
        QVERIFY(writeFile(target.filePath("keep"), "x"));
        if (tempKind == "link") {
            QVERIFY(QFile::link(target.path(), tempDir()));
        } else if (tempKind == "foreign") {
#ifdef Q_OS_UNIX
            // Changing the owner takes root, so for an ordinary user this row is skipped and does
            // not fail.
            if (::getuid() != 0)
                QSKIP("needs root to give a directory to another user");
            QVERIFY(QDir().mkdir(tempDir()));
            QVERIFY(writeFile(tempDir() + "/keep", "x"));
            QVERIFY(::chown(QFile::encodeName(tempDir()).constData(), 65534, 65534) == 0);
#else
            QSKIP("Unix ownership");
#endif
        }
        // The current directory is empty in this test, so with the brand file refused there is no
        // other source for the configuration.
        server.setReply("/Setup_install/OEM/veltraxon/veltraxon.ini", HttpTestServer::Reply::error(404, "Not Found"));

        CountingEngine *engine = newEngine();
        std::unique_ptr<CSetupManager> owner(engine); // never handed on
        CSetupConfig config(engine);

        // Filled in while the box is open and compared after LaunchWizard returns. A failing
        // QCOMPARE inside the lambda would only leave the lambda, with the box still open and the
        // launch blocked.
        QString title, text, styleSheetDuringBox;
        bool picture = false, wizardSeen = false;
        int buttons = 0;
        Driver driver([] { return qobject_cast<QMessageBox *>(QApplication::activeModalWidget()) != nullptr; },
                      [&] {
                          auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                          title = box->windowTitle();
                          text = box->text();
                          picture = !box->iconPixmap().isNull();
                          buttons = box->buttons().size();
                          wizardSeen = findWizard() != nullptr;
                          styleSheetDuringBox = qApp->styleSheet();
                          box->buttons().value(0)->click();
                      });
        auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
        QCOMPARE(LaunchWizard(*app, config), 0);
        QVERIFY(driver.done);
        QCOMPARE(title, QStringLiteral("ERROR"));
        QCOMPARE(text, QStringLiteral("Requires an internet connection to continue the installation..."));
        QVERIFY(picture);
        QCOMPARE(buttons, 1);
        QVERIFY(!wizardSeen);
        QVERIFY(styleSheetDuringBox.isEmpty());
        QVERIFY(qApp->styleSheet().isEmpty());
        QCOMPARE(QApplication::palette().color(QPalette::Base), standardPalette.color(QPalette::Base));
        QCOMPARE(engine->tempRemovals, removals);
        if (tempKind.isEmpty())
            QVERIFY(!QFileInfo::exists(tempDir()));
        else
            QVERIFY(QFileInfo::exists(tempKind == "link" ? target.filePath("keep") : tempDir() + "/keep"));
        // Either the engine kept the given path, which is checked above, or it switched to a
        // folder of its own, and then that folder must be gone.
        QVERIFY(engine->tempDir == tempDir() || !QFileInfo::exists(engine->tempDir));
    }

    // The configuration is obtained: brand colours, then the wizard with the
    // application's event loop, whose result is returned.
    void wizard_data()
    {
        QTest::addColumn<bool>("closeIt");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("closed by the user") << true << 0;
        QTest::newRow("event loop ends with 7") << false << 7;
    }

    void wizard()
    {
        QFETCH(bool, closeIt);
        QFETCH(int, exitCode);
        putLocalFiles();
        CountingEngine *engine = newEngine();
        // Turns null when the engine is destroyed. No unique_ptr holds the engine here, because
        // the wizard takes it over and a second owner would delete it twice.
        QPointer<CSetupManager> watched(engine);
        CSetupConfig config(engine);

        QString styleSheet;
        QColor base, text;
        bool ownsEngine = false, visible = false;
        Driver driver([] { return findWizard() && findWizard()->isVisible(); },
                      [&] {
                          Setup *wizard = findWizard();
                          ownsEngine = wizard->engine == engine;
                          visible = wizard->isVisible();
                          styleSheet = qApp->styleSheet();
                          base = QApplication::palette().color(QPalette::Base);
                          text = QApplication::palette().color(QPalette::WindowText);
                          // One row ends through the window, the other ends the loop with the
                          // window still open. In both cases the wizard and its engine must be
                          // gone after LaunchWizard returns.
                          if (closeIt)
                              wizard->closeButton->click();
                          else
                              QCoreApplication::exit(7);
                      });
        auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
        QCOMPARE(LaunchWizard(*app, config), exitCode);
        QVERIFY(driver.done);
        QVERIFY(ownsEngine && visible);
        QCOMPARE(styleSheet, SetupStyleSheet(QColor(0, 122, 204)));
        QCOMPARE(base, QColor(20, 32, 64));
        QCOMPARE(text, QColor(230, 236, 255));
        QVERIFY(watched.isNull()); // destroyed with the wizard
        QVERIFY(!findWizard());
        // Everything needed lies in the current directory, so no request may reach the server;
        // init() emptied its log.
        QVERIFY(server.requestedPaths().isEmpty());
    }
};

// Creates a QApplication, which the widgets, the palette and the casts of the application instance
// above depend on.
QTEST_MAIN(TestWizardLaunch)
#include "tst_wizardlaunch.moc"
