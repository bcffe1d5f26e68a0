/*
 * Runs the start-up configuration against a test HTTP server and checks which files it requests,
 * what it leaves in the global brand and version variables, and how it ends. Before each test
 * those globals are reset, ServerBaseUrl is pointed at the server, and the process gets an empty
 * current directory and a new engine. A test sets the server's replies and places local files
 * first, then builds and starts a CSetupConfig, because the files it finds decide what is
 * downloaded. The outcome is read from m_finished, m_online and m_step and from the server's
 * request log. Globals and current directory belong to the whole process, so these tests cannot
 * run side by side.
 */
#include "HttpTestServer.h"
#include "TestSupport.h"

#include "branding/OemBrand.h"
#include "config/InstallData.h"
#include "config/SetupConfig.h"
#include "engine/SetupManager.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// An engine whose record of a previous installation is set by the test.
class RecordEngine : public CSetupManager
{
public:
    QString recordDir;
    // The base version is not called, so an installation on the test machine cannot influence a
    // result. With recordDir left empty, previousInstallDir becomes empty too.
    void ReadInstallRecord() override { previousInstallDir = recordDir; }
};

// steps() checks the parsed values of this text: "D:Player" makes DefaultPlayer true and leaves
// DefaultPro false, and "20,32,64" becomes QColor(20, 32, 64). Change both together.
const QByteArray BrandIni = "; comment\nLogo=veltraxon_logo.png\nPlayer=V Player\nPro=V Pro\nD:Player\n"
                            "BaseColor=20,32,64\n";
// The section header and the spaces around the second "=" are deliberate input: steps() expects
// "3.10.0" with no blanks. Other tests use files without a header, so both forms must parse.
const QByteArray ServerVersions = "[Versions]\nPlayer=2.4.1\nPro = 3.10.0\n";

// A really encoded image is needed, since steps() loads the stored logo with QImage and fails if
// it is null.
QByteArray pngBytes()
{
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// These are paths as the server logs them. ServerBaseUrl ends in /Setup_install/, and the
// veltraxon folder follows from the brand chosen in init().
const QString IniPath = QStringLiteral("/Setup_install/OEM/veltraxon/veltraxon.ini");
const QString VersionsPath = QStringLiteral("/Setup_install/Versions.ini");
const QString LogoPath = QStringLiteral("/Setup_install/OEM/veltraxon/veltraxon_logo.png");

} // namespace

// Qt Test calls init() and cleanup() around each data row, not just each function, so no row sees
// the files, replies or globals of the one before.
class TestSetupConfig : public QObject
{
    Q_OBJECT

    HttpTestServer &server = HttpTestServer::shared();
    std::unique_ptr<QTemporaryDir> work; // the engine's temporary folder lies here
    std::unique_ptr<QTemporaryDir> cwd;  // the current directory during a test
    // The test keeps ownership; CSetupConfig gets the bare pointer. Each configuration is local to
    // its test function, so it is gone before cleanup() deletes the engine.
    std::unique_ptr<RecordEngine> engine;
    QString savedCwd;
    QString savedBaseUrl;

    // init() only sets this name and does not create the folder: the configuration has to make it,
    // and unsafeTempDir() can plant something there first.
    QString tempDir() const { return work->filePath(QStringLiteral("ZkSetupTemp")); }

    // Call this before setting a reply that differs: steps() and missingLogoKey() replace single
    // replies afterwards, and a later call would restore the good ones.
    void serveAll()
    {
        server.setReply(IniPath, HttpTestServer::Reply::file(BrandIni));
        server.setReply(VersionsPath, HttpTestServer::Reply::file(ServerVersions));
        server.setReply(LogoPath, HttpTestServer::Reply::file(pngBytes()));
    }

    void runToEnd(CSetupConfig &config)
    {
        config.Start();
        // The macro runs the event loop, which the downloads need. On a timeout it returns from
        // this helper only: the failure is recorded, but the calling test goes on to its own
        // checks.
        QTRY_VERIFY_WITH_TIMEOUT(config.m_finished, 10000);
    }

private slots:
    void initTestCase()
    {
        savedCwd = QDir::currentPath();
        savedBaseUrl = ServerBaseUrl;
    }

    void init()
    {
        ResetInstallData();
        CurrentOemBrand = 1; // veltraxon
        ServerBaseUrl = server.url(QStringLiteral("/Setup_install/")).toString();
        server.clearReplies();
        // Requests are compared as exact lists, so the log must hold those of the current row
        // alone.
        server.clearLog();
        work.reset(new QTemporaryDir);
        cwd.reset(new QTemporaryDir);
        QVERIFY(work->isValid() && cwd->isValid());
        // In an empty directory nothing replaces a download unless the test writes it there.
        QVERIFY(QDir::setCurrent(cwd->path()));
        engine.reset(new RecordEngine);
        // Has to be set before a CSetupConfig is started, or the engine's own temporary path would
        // be used.
        engine->tempDir = tempDir();
    }

    void cleanup()
    {
        // cancel() and stalledServer() use replies that never come; their connections must not
        // last into the next test.
        server.dropConnections();
        // The process leaves the folder before the next init() deletes it; Windows does not remove
        // a directory that is some process's current one.
        QDir::setCurrent(savedCwd);
        engine.reset();
    }

    void cleanupTestCase() { ServerBaseUrl = savedBaseUrl; }

    // Brand INI, Versions.ini and logo, each from the current directory or
    // the server, in this order; the first failure ends the configuration.
    void steps_data()
    {
        QTest::addColumn<QStringList>("local");
        QTest::addColumn<QString>("failing");
        QTest::addColumn<bool>("online");
        // The exact order of requests. A local file drops its path from the list, and a failing
        // path is still logged, so it comes last: with Versions.ini failing, the list is IniPath,
        // VersionsPath and the logo is not asked for.
        QTest::addColumn<QStringList>("requested");

        QTest::newRow("all downloaded") << QStringList() << QString() << true
                                        << QStringList{IniPath, VersionsPath, LogoPath};
        QTest::newRow("all local") << QStringList{"ini", "versions", "logo"} << QString() << true << QStringList();
        QTest::newRow("local Versions.ini") << QStringList{"versions"} << QString() << true
                                            << QStringList{IniPath, LogoPath};
        QTest::newRow("local INI and logo") << QStringList{"ini", "logo"} << QString() << true
                                            << QStringList{VersionsPath};
        QTest::newRow("INI fails") << QStringList() << IniPath << false << QStringList{IniPath};
        QTest::newRow("Versions.ini fails") << QStringList() << VersionsPath << false
                                            << QStringList{IniPath, VersionsPath};
        QTest::newRow("logo fails") << QStringList() << LogoPath << false
                                    << QStringList{IniPath, VersionsPath, LogoPath};
        QTest::newRow("local INI, Versions.ini fails") << QStringList{"ini"} << VersionsPath << false
                                                       << QStringList{VersionsPath};
    }

    void steps()
    {
        QFETCH(QStringList, local);
        QFETCH(QString, failing);
        QFETCH(bool, online);
        QFETCH(QStringList, requested);

        serveAll();
        if (!failing.isEmpty())
            server.setReply(failing, HttpTestServer::Reply::error(404, "Not Found"));
        if (local.contains("ini"))
            QVERIFY(writeFile("veltraxon.ini", BrandIni));
        if (local.contains("versions"))
            QVERIFY(writeFile("Versions.ini", ServerVersions));
        if (local.contains("logo"))
            QVERIFY(writeFile("veltraxon_logo.png", pngBytes()));

        CSetupConfig config(engine.get());
        // The check that follows runs before any event loop does, so with all three files local
        // Start() must complete the whole sequence itself.
        config.Start();
        if (local.size() == 3) // nothing to wait for
            QVERIFY(config.m_finished);
        QTRY_VERIFY_WITH_TIMEOUT(config.m_finished, 10000);
        QCOMPARE(config.m_online, online);
        QCOMPARE(server.requestedPaths(), requested);
        // Holds for every row: the temporary folder is prepared even if nothing is downloaded or a
        // step fails.
        QVERIFY(config.m_tempDirReady);
        QVERIFY(QFileInfo(tempDir()).isDir());
        QCOMPARE(config.m_downloader.targetDir, tempDir() + "/");

        if (!online) {
            QVERIFY(OemLogoPath.isEmpty());
            return;
        }
        // m_step is 0 before Start(), 1 while the INI is fetched, 2 for Versions.ini, and 4 once
        // the logo is done.
        QCOMPARE(config.m_step, 4);
        QCOMPARE(NamePlayer, QStringLiteral("V Player"));
        QVERIFY(DefaultPlayer && !DefaultPro);
        QCOMPARE(BaseColor, QColor(20, 32, 64));
        QCOMPARE(ServerVersionPlayer, QStringLiteral("2.4.1"));
        QCOMPARE(ServerVersionPro, QStringLiteral("3.10.0"));
        // A local logo keeps its bare file name, which opens only while the current directory
        // stays the same; a downloaded one has its path in the temporary folder.
        const QString expectedLogo = local.contains("logo") ? QStringLiteral("veltraxon_logo.png")
                                                            : tempDir() + "/veltraxon_logo.png";
        QCOMPARE(OemLogoPath, expectedLogo);
        QVERIFY(!QImage(OemLogoPath).isNull());
    }

    // A file of the same name already in the temporary folder makes the
    // download land as Versions.1.ini; that one is parsed.
    void numberedStoredName()
    {
        serveAll();
        QVERIFY(QDir().mkdir(tempDir()));
        // The version 9.9.9 is a marker: it would turn up in ServerVersionPlayer if the file were
        // looked up by its plain name instead of the name the download was stored under.
        QVERIFY(writeFile(tempDir() + "/Versions.ini", "Player=9.9.9\n"));
        CSetupConfig config(engine.get());
        runToEnd(config);
        QVERIFY(config.m_online);
        QCOMPARE(readFile(tempDir() + "/Versions.1.ini"), ServerVersions);
        QCOMPARE(ServerVersionPlayer, QStringLiteral("2.4.1"));
    }

    // Without a "Logo" key the third request is the brand folder itself.
    void missingLogoKey_data()
    {
        QTest::addColumn<bool>("folderAnswers");
        QTest::newRow("folder answers") << true;
        QTest::newRow("folder 404") << false;
    }

    void missingLogoKey()
    {
        QFETCH(bool, folderAnswers);
        serveAll();
        server.setReply(IniPath, HttpTestServer::Reply::file("Player=V Player\n"));
        // The brand folder's path followed by an empty logo name leaves just the folder with its
        // final slash.
        const QString folder = QStringLiteral("/Setup_install/OEM/veltraxon/");
        if (folderAnswers)
            server.setReply(folder, HttpTestServer::Reply::file(pngBytes()));
        CSetupConfig config(engine.get());
        runToEnd(config);
        QCOMPARE(server.requestedPaths(), (QStringList{IniPath, VersionsPath, folder}));
        QCOMPARE(config.m_online, folderAnswers);
        if (folderAnswers)
            QVERIFY(QFileInfo(OemLogoPath).isFile());
    }

    void cancel_data()
    {
        QTest::addColumn<bool>("inFlight");
        QTest::newRow("request in flight") << true;
        // No event loop runs between Start() and the cancellation here, so the request has not
        // reached the server yet.
        QTest::newRow("start still queued") << false;
    }

    void cancel()
    {
        QFETCH(bool, inFlight);
        server.setReply(IniPath, HttpTestServer::Reply::noAnswer());
        CSetupConfig config(engine.get());
        config.Start();
        if (inFlight)
            QTRY_COMPARE(server.requestedPaths().size(), 1);
        QVERIFY(!config.m_finished);
        // m_finished is checked straight afterwards with no waiting, so cancelling has to end the
        // configuration within this call.
        config.m_downloader.downloadCanceled();
        QVERIFY(config.m_finished);
        QVERIFY(!config.m_online);
        QCOMPARE(config.m_step, 1);
    }

    // A server that never answers ends the configuration through the
    // downloader's stall limit instead of holding the start-up forever.
    void stalledServer()
    {
        server.setReply(IniPath, HttpTestServer::Reply::file(BrandIni));
        server.setReply(VersionsPath, HttpTestServer::Reply::noAnswer());
        CSetupConfig config(engine.get());
        // Set before Start(), and far below the 10 seconds runToEnd() allows. The INI is answered,
        // so the stall hits the second step and m_step stays at 2.
        config.m_downloader.stallTimeoutMs = 300;
        runToEnd(config);
        QVERIFY(!config.m_online);
        QCOMPARE(config.m_step, 2);
    }

    // Success reported for a file that is no longer there.
    void storedFileMissing()
    {
        serveAll();
        QVERIFY(writeFile("veltraxon.ini", BrandIni));
        CSetupConfig config(engine.get());
        config.Start(); // the INI is local: Versions.ini is being fetched
        // The test removes the stored file before the configuration sees it.
        config.m_downloader.disconnect(&config);
        // With the configuration disconnected, only the spy notices the end of the download. That
        // leaves a gap in which to remove the file before OnDownloadFinished() is called by hand.
        QSignalSpy finished(&config.m_downloader, &CDownloadManager::finished);
        QVERIFY(finished.wait(10000));
        QVERIFY(config.m_downloader.succeeded);
        // After a successful download, url holds the path of the stored file, not the address it
        // came from.
        QVERIFY(QFile::remove(config.m_downloader.url));
        config.OnDownloadFinished();
        QVERIFY(config.m_finished);
        QVERIFY(!config.m_online);
        QCOMPARE(config.m_step, 2);
        QVERIFY(ServerVersionPlayer.isEmpty());
    }

    // The previous installation's directory becomes the engine's and its
    // Versions.ini gives the installed versions.
    void previousInstallation()
    {
        QTemporaryDir previous;
        QVERIFY(writeFile(previous.filePath("Versions.ini"), "Player=2.4.1\nPro=1.0.0\n"));
        engine->recordDir = previous.path();
        QVERIFY(writeFile("veltraxon.ini", BrandIni));
        QVERIFY(writeFile("Versions.ini", ServerVersions));
        QVERIFY(writeFile("veltraxon_logo.png", pngBytes()));
        CSetupConfig config(engine.get());
        config.Start();
        // No waiting is needed: all three files are local, so Start() has already finished.
        QVERIFY(config.m_online);
        QCOMPARE(engine->installDir, previous.path());
        QCOMPARE(InstalledVersionPlayer, QStringLiteral("2.4.1"));
        QCOMPARE(InstalledVersionPro, QStringLiteral("1.0.0"));
        // The installed Versions.ini has no entry for this product, which must give an empty
        // version rather than a leftover or default.
        QVERIFY(InstalledVersionPro2.isEmpty());
    }

    // The installed setup program started from its own folder, which holds
    // the installation's Versions.ini (the installed versions), or from a
    // folder with a copy of it: nothing there replaces a download, so the
    // server's versions are compared with the installed ones and an update is
    // offered. Elsewhere the local files are used.
    void installationFolder_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("localUsed");
        QTest::newRow("the installation folder") << "installation" << false;
        QTest::newRow("a copy of its Versions.ini") << "copy" << false;
        QTest::newRow("another folder") << "other" << true;
    }

    void installationFolder()
    {
        QFETCH(QString, where);
        QFETCH(bool, localUsed);
        serveAll();
        const QByteArray installed = "Player=2.0.0\n";
        QTemporaryDir installation;
        QVERIFY(writeFile(installation.filePath("Versions.ini"), installed));
        QVERIFY(writeFile(installation.filePath("veltraxon.ini"), "Player=Installed\n"));
        QVERIFY(writeFile(installation.filePath("veltraxon_logo.png"), pngBytes()));
        engine->recordDir = installation.path();
        if (where == "installation") {
            QVERIFY(QDir::setCurrent(installation.path()));
        } else {
            // The content decides: a file equal to the installed Versions.ini makes the
            // configuration ignore the local INI too, while one that differs lets both be used. No
            // logo is written here, so that is fetched in either case.
            QVERIFY(writeFile("Versions.ini", where == "copy" ? installed : ServerVersions));
            QVERIFY(writeFile("veltraxon.ini", BrandIni));
        }

        CSetupConfig config(engine.get());
        runToEnd(config);
        QVERIFY(config.m_online);
        QCOMPARE(InstalledVersionPlayer, QStringLiteral("2.0.0"));
        QCOMPARE(ServerVersionPlayer, QStringLiteral("2.4.1"));
        // The installation's INI says "Installed", so this name shows that its file was not read.
        QCOMPARE(NamePlayer, QStringLiteral("V Player"));
        const QStringList expected = localUsed ? QStringList{LogoPath} : QStringList{IniPath, VersionsPath, LogoPath};
        QCOMPARE(server.requestedPaths(), expected);
    }

    // A temporary path that is not a directory of this user (planted by
    // another user) is never used, and does not stop the configuration: it
    // goes on in a private folder of its own, and nothing reaches the
    // planted path.
    void unsafeTempDir_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("symbolic link") << "link";
        QTest::newRow("regular file") << "file";
        QTest::newRow("another user's directory") << "foreign";
    }

    void unsafeTempDir()
    {
        QFETCH(QString, kind);
        serveAll();
        QTemporaryDir target;
        if (kind == "link") {
            QVERIFY(QFile::link(target.path(), tempDir()));
        } else if (kind == "file") {
            QVERIFY(writeFile(tempDir(), "x"));
        } else {
#ifdef Q_OS_UNIX
            // Only root may give a directory away, so this row is skipped for an ordinary user.
            if (::getuid() != 0)
                QSKIP("needs root to give a directory to another user");
            QVERIFY(QDir().mkdir(tempDir()));
            QVERIFY(::chown(QFile::encodeName(tempDir()).constData(), 65534, 65534) == 0);
#else
            QSKIP("Unix ownership");
#endif
        }
        CSetupConfig config(engine.get());
        config.Start();
        QTRY_VERIFY_WITH_TIMEOUT(config.m_finished, 20000);
        QVERIFY(config.m_tempDirReady);
        QVERIFY(config.m_online);
        QVERIFY(engine->tempDir != tempDir());
        // The engine's path is changed to the original one plus "-" and a suffix, while tempDir()
        // still returns the planted path.
        QVERIFY(engine->tempDir.startsWith(tempDir() + QLatin1Char('-')));
        QVERIFY(QFileInfo(engine->tempDir).isDir() && !QFileInfo(engine->tempDir).isSymLink());
        QVERIFY(!server.requestedPaths().isEmpty());
        // Matters for the link row, where anything written through the planted link would land in
        // this folder.
        QVERIFY(QDir(target.path()).isEmpty());
    }

    // The default constructor builds the platform's engine from the brand.
    void platformEngine()
    {
        CSetupConfig config;
        // The default constructor creates the engine but does not delete it, so the test takes it
        // over.
        std::unique_ptr<CSetupManager> created(config.m_setupManager);
        QVERIFY(created);
        QCOMPARE(OemStem, QStringLiteral("veltraxon"));
        QVERIFY(!config.m_finished && !config.m_online);
        QCOMPARE(config.m_step, 0);
    }
};

// No GUI application is needed: QImage and QColor work without one, so the test also runs where
// there is no display.
QTEST_GUILESS_MAIN(TestSetupConfig)
#include "tst_setupconfig.moc"
