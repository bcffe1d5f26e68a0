/*
 * Drives CSetupManager's install sequence against an in-process HTTP server and checks the
 * requests made, the messages sent, the files placed and the Versions.ini written. A typical test
 * lists packages on a TestEngine, gives the server a reply for those that should arrive, sets up
 * signal spies and calls run(), which starts Install() and waits for done(). The choices, version
 * strings and ServerBaseUrl are globals shared with the engine, so init() puts them back and
 * builds a fresh engine and work directory before a test. Spies have to exist before Install() is
 * called, or early messages are lost.
 */
#include "HttpTestServer.h"
#include "TestSupport.h"

#include "config/InstallData.h"
#include "engine/SetupManager.h"
#include "translation/Translation.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// One download for TestEngine::Install() to queue on top of what the base class queues.
struct Package {
    // Path below ServerBaseUrl, which may hold a folder: "Lin/Pro.zip" is requested with the
    // folder but stored and reported as missing under "Pro.zip".
    QString name;
    // Key of the application whose version depends on this package, such as "Pro"; empty when no
    // version depends on it.
    QString application;
};

// A platform engine for the tests: queues the packages it is given after the
// common ones and records what the sequence asks of it.
class TestEngine : public CSetupManager
{
public:
    // Stays filled after a run, so a second Install() queues the same packages again.
    QList<Package> packages;
    // File names without folders, in the order in which Unzip() was called, including archives
    // made to fail.
    QStringList unzipped;
    // File names without folders for which Unzip() reports failure; an entry such as "Lin/Pro.zip"
    // would never match.
    QSet<QString> failingArchives;
    int cleanups = 0;

    void Install() override
    {
        // The base class comes first because it queues the common packages, and the tests compare
        // the exact request order. Downloads start only after the loop, when the queue is
        // complete.
        CSetupManager::Install();
        for (const Package &package : qAsConst(packages))
            QueuePackage(ServerBaseUrl + package.name, package.application);
        StartDownloads();
    }
    bool Unzip(const QString &archive) override
    {
        // The call is recorded before the result is decided, and nothing is really unpacked, so
        // the bodies served as ".zip" can be plain text.
        unzipped << QFileInfo(archive).fileName();
        return !failingArchives.contains(QFileInfo(archive).fileName());
    }
    void Move(const QString &from, const QString &to) override
    {
        // QFile::rename() does not overwrite an existing file, so without this removal an older
        // copy would stay in place. remove() on a name that does not exist merely returns false.
        QFile::remove(to);
        QFile::rename(from, to);
    }
    void Cleanup() override { ++cleanups; }
};

} // namespace

class TestEngineBase : public QObject
{
    Q_OBJECT

    HttpTestServer &server = HttpTestServer::shared();
    // Replaced in init(), which deletes the previous test's directory with everything in it, so no
    // files carry over.
    QScopedPointer<QTemporaryDir> work;
    QScopedPointer<TestEngine> engine;
    QString installDir;
    // ServerBaseUrl is a global that init() points at the test server; the original value is kept
    // here for cleanupTestCase().
    QString savedBaseUrl;

    // The folder has to match the one init() puts into ServerBaseUrl, otherwise replies are
    // registered under paths that the engine never asks for.
    QString path(const QString &name) const { return QStringLiteral("/Setup_install/") + name; }

    void serve(const QString &name, const QByteArray &body) { server.setReply(path(name), HttpTestServer::Reply::file(body)); }

    // Runs Install() and waits for the run's done().
    QStringList run(QSignalSpy &doneSpy, QSignalSpy &messageSpy)
    {
        // done() may already have been recorded when Install() returns. QSignalSpy::wait() waits
        // for a further signal, so calling it then would waste the full ten seconds. If the wait
        // times out, the messages so far are still returned, which is why callers check
        // done.count() themselves.
        engine->Install();
        if (doneSpy.isEmpty())
            doneSpy.wait(10000);
        // The first argument of message() is its text; the list keeps the order of emission, so
        // first() and last() are the opening and closing messages of the run.
        QStringList messages;
        for (const QList<QVariant> &args : qAsConst(messageSpy))
            messages << args.at(0).toString();
        return messages;
    }

    // Counts exact matches in the log that init() empties, so the result covers the current test
    // only. A package that fails and is tried again counts as 2.
    int requestsOf(const QString &name) const { return server.requestedPaths().count(path(name)); }

private slots:
    void initTestCase()
    {
        // The server is shared and may be listening already, in which case it must not be started
        // a second time.
        QVERIFY(server.isListening() || server.start());
        // The tests compare whole message texts such as "Downloading A", so the translation tables
        // are loaded before any run.
        LoadTranslationTables(QStringLiteral(":/Setup/Resources/"));
        savedBaseUrl = ServerBaseUrl;
    }

    void init()
    {
        // Has to come before the choices are cleared at the end of this function, because the
        // reset switches them on again.
        ResetInstallData();
        ServerBaseUrl = server.url(QStringLiteral("/Setup_install/")).toString();
        server.clearReplies();
        server.clearLog();
        work.reset(new QTemporaryDir);
        QVERIFY(work->isValid());
        // The blank in the name makes the runs work with an install path that contains one.
        installDir = work->filePath(QStringLiteral("Install Dir"));
        QVERIFY(QDir().mkpath(installDir));
        engine.reset(new TestEngine);
        // Keeps the engine's temporary files inside the work directory, where the tests can look
        // for leftovers.
        engine->tempDir = work->filePath(QStringLiteral("ZkSetupTemp"));
        engine->SetInstallDir(installDir);
        // Without these choices the base class queues no common packages, so a test sees just the
        // requests for its own list unless it switches them on.
        InstallSoftware = InstallManuals = InstallProfiles = false;
    }

    void cleanupTestCase() { ServerBaseUrl = savedBaseUrl; }

    // The third of seven packages fails twice; the others are placed, ".zip"
    // archives (and only those) are unpacked, and the warning names it.
    void missingPackageIsListed()
    {
        // "G.ZIP" shows that the archive suffix is compared with its case: it is placed like the
        // others but does not appear in unzipped. "B.ini" and "E.dat" are placed without unpacking
        // as well.
        const QStringList names = {"A.zip", "B.ini", "C.zip", "D.zip", "E.dat", "F.zip", "G.ZIP"};
        for (const QString &name : names) {
            engine->packages << Package{name, QString()};
            // C.zip gets no reply, so both attempts fail. The bodies differ by name, so files
            // stored under each other's names would be noticed.
            if (name != QLatin1String("C.zip"))
                serve(name, name.toUtf8() + " content");
        }
        QSignalSpy done(engine.data(), &CSetupManager::done);
        QSignalSpy messages(engine.data(), &CSetupManager::message);
        const QStringList texts = run(done, messages);
        QCOMPARE(done.count(), 1);
        QCOMPARE(texts.last(), QStringLiteral("Successfull ( %1 ).\n\nWARNING - Missing files :\n\nC.zip").arg(installDir));
        QCOMPARE(texts.first(), QStringLiteral("Downloading A"));
        QCOMPARE(engine->missingFiles, QStringList{"C.zip"});
        QCOMPARE(engine->unzipped, QStringList({"A.zip", "D.zip", "F.zip"}));
        // One retry and no more: C.zip is requested twice and the six others once, eight requests
        // in all.
        QCOMPARE(requestsOf("C.zip"), 2);
        for (const QString &name : names) {
            if (name == QLatin1String("C.zip")) {
                QVERIFY(!QFile::exists(installDir + "/C.zip"));
                continue;
            }
            QCOMPARE(requestsOf(name), 1);
            QCOMPARE(readFile(installDir + "/" + name), name.toUtf8() + " content");
        }
        QVERIFY(!QFile::exists(engine->tempDir));
        QVERIFY(!QFile::exists(installDir + "/Versions.ini")); // no application chosen
    }

    // A package that fails once is fetched again from its URL and leaves no trace.
    void failureThenSuccess()
    {
        engine->packages << Package{"Pro.zip", "Pro"};
        server.setReply(path("Pro.zip"), HttpTestServer::Reply::error(500, "Internal Server Error"));
        // The first request has to be answered with the 500 set above, and the handler then swaps
        // the reply for the second attempt. It also runs on that second request, where it sets the
        // same reply again.
        connect(&server, &HttpTestServer::requestReceived, engine.data(), [this](const QString &p) {
            if (p == path("Pro.zip"))
                serve("Pro.zip", "second time");
        });
        QSignalSpy done(engine.data(), &CSetupManager::done);
        QSignalSpy messages(engine.data(), &CSetupManager::message);
        const QStringList texts = run(done, messages);
        // Ends the handler before the checks, so that later requests to the shared server cannot
        // change replies through it.
        disconnect(&server, nullptr, engine.data(), nullptr);
        QCOMPARE(done.count(), 1);
        QCOMPARE(texts.last(), QStringLiteral("Successfull ( %1 ).").arg(installDir));
        QVERIFY(engine->missingFiles.isEmpty());
        QCOMPARE(requestsOf("Pro.zip"), 2);
        QCOMPARE(readFile(installDir + "/Pro.zip"), QByteArray("second time"));
    }

    // The common packages, and the version file: a chosen application is
    // recorded with the server's version only when all its packages are in
    // place; others keep the version installed before.
    void versionsFollowWhatIsInPlace()
    {
        InstallSoftware = InstallManuals = InstallProfiles = true;
        for (const char *name : {"Common.zip", "Firmwares.zip", "Firmwares.ini", "Manuals.zip", "Profiles.zip"})
            serve(name, name);
        serve("OEM/" + OemStem + "/" + OemCfgName, "cfg");
        serve("Lin/Player.zip", "player");
        serve("Lin/Pro.zip", "pro");
        // Player has two packages that are not next to each other in the queue, so its version may
        // be settled only after the last one. Both arrive, which makes it the one application to
        // get its server version.
        engine->packages << Package{"Lin/Player.zip", "Player"} << Package{"Lin/Pro.zip", "Pro"}
                         << Package{"Lin/Pro2.zip", "Pro2"} << Package{"Lin/Player.png", "Player"};
        // Pro.zip downloads well and fails only in Unzip(). That causes no second download, so the
        // expected order lists it once, while Pro2.zip, which has no reply, is listed twice.
        engine->failingArchives << "Pro.zip";
        ChosenPlayer = "Player X";
        ChosenPro = "Pro X";
        ChosenPro2 = "Pro2 X";
        ServerVersionPlayer = "2.0";
        ServerVersionPro = "3.0";
        ServerVersionPro2 = "4.0";
        // Korvex is not chosen, so its 9.9 on the server must not show up; the installed 5.5 is
        // written back.
        ServerVersionKorvex = "9.9";
        InstalledVersionPlayer = "1.0";
        InstalledVersionKorvex = "5.5";
        InstalledVersion3D = "0.1";
        serve("Lin/Player.png", "png");
        QSignalSpy done(engine.data(), &CSetupManager::done);
        QSignalSpy messages(engine.data(), &CSetupManager::message);
        const QStringList texts = run(done, messages);
        QCOMPARE(done.count(), 1);
        // The order is the common packages first, then the engine's own. A retry follows its
        // failed attempt at once instead of going to the end of the queue.
        const QStringList expectedOrder = {"Common.zip", "Firmwares.zip", "Firmwares.ini", "OEM/" + OemStem + "/" + OemCfgName,
                                           "Manuals.zip", "Profiles.zip", "Lin/Player.zip", "Lin/Pro.zip", "Lin/Pro2.zip",
                                           "Lin/Pro2.zip", "Lin/Player.png"};
        QStringList expectedPaths;
        for (const QString &name : expectedOrder)
            expectedPaths << path(name);
        QCOMPARE(server.requestedPaths(), expectedPaths);
        QCOMPARE(engine->cleanups, 1);
        // Pro arrived but could not be unpacked; Pro2 never arrived.
        QCOMPARE(engine->missingFiles, QStringList({"Pro.zip", "Pro2.zip"}));
        QVERIFY(texts.last().startsWith(QStringLiteral("Successfull ( %1 ).\n\nWARNING").arg(installDir)));
        // Player takes 2.0 from the server. Pro and Pro2 were chosen but are incomplete, and
        // having no installed version they stay empty. Korvex and 3D keep 5.5 and 0.1.
        QCOMPARE(readFile(installDir + "/Versions.ini"),
                 QByteArray("Player=2.0\nPro=\nPro2=\nKorvex=5.5\nSkydome=\n3D=0.1"));
        // The server path has two folders in front of the name, but the file lands directly in the
        // install directory.
        QCOMPARE(readFile(installDir + "/" + OemCfgName), QByteArray("cfg"));
    }

    void replacesAnOlderCopy()
    {
        engine->packages << Package{"Firmwares.ini", QString()};
        serve("Firmwares.ini", "new");
        QFile old(installDir + "/Firmwares.ini");
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
        // Closed before the run so that the content is on disk and no open handle stands in the
        // way of replacing the file.
        old.close();
        QSignalSpy done(engine.data(), &CSetupManager::done);
        QSignalSpy messages(engine.data(), &CSetupManager::message);
        run(done, messages);
        QVERIFY(engine->missingFiles.isEmpty());
        QCOMPARE(readFile(installDir + "/Firmwares.ini"), QByteArray("new"));
    }

    // A package that arrived but cannot be put into the installation
    // directory is reported as missing, never as installed.
    void uncopiablePackageIsMissing()
    {
        // The parent folders do not exist either, so the package cannot be placed. Unzip() must
        // then not be called, which the empty unzipped list shows.
        engine->SetInstallDir(work->filePath(QStringLiteral("does/not/exist")));
        engine->packages << Package{"A.zip", QString()};
        serve("A.zip", "a");
        QSignalSpy done(engine.data(), &CSetupManager::done);
        QSignalSpy messages(engine.data(), &CSetupManager::message);
        const QStringList texts = run(done, messages);
        QCOMPARE(engine->missingFiles, QStringList{"A.zip"});
        QVERIFY(engine->unzipped.isEmpty());
        QVERIFY(texts.last().endsWith(QStringLiteral("WARNING - Missing files :\n\nA.zip")));
    }

    // Cancel during the first download: "Failed", the chosen application is
    // not recorded as installed, the temporary directory is gone.
    void cancelDuringFirstDownload()
    {
        InstallSoftware = true;
        ChosenPlayer = "Player X";
        ServerVersionPlayer = "2.0";
        InstalledVersionPlayer = "1.0";
        InstalledVersionPro = "1.5";
        // The body is sent slowly so that the transfer is still going on when the cancel comes 50
        // ms after the request.
        server.setReply(path("Common.zip"), HttpTestServer::Reply::trickle(QByteArray(100000, 'x'), 100, 20));
        connect(&server, &HttpTestServer::requestReceived, engine.data(),
                [this] { QTimer::singleShot(50, &engine->downloader, &CDownloadManager::downloadCanceled); });
        QSignalSpy done(engine.data(), &CSetupManager::done);
        QSignalSpy messages(engine.data(), &CSetupManager::message);
        const QStringList texts = run(done, messages);
        disconnect(&server, nullptr, engine.data(), nullptr);
        // The slow reply may still be under way on the server side; dropping it keeps it out of
        // the next test.
        server.dropConnections();
        QCOMPARE(done.count(), 1);
        QCOMPARE(texts.join("|"), QStringLiteral("Downloading Common|Failed"));
        // A cancel is not treated as a failed download: there is no second attempt, and the other
        // common packages are not requested.
        QCOMPARE(server.requestedPaths(), QStringList{path("Common.zip")});
        QVERIFY(!QFile::exists(engine->tempDir));
        // The file is written even after a cancel. Player was chosen, so its old 1.0 is dropped
        // rather than kept, while Pro was not chosen and keeps 1.5.
        QCOMPARE(readFile(installDir + "/Versions.ini"), QByteArray("Player=\nPro=1.5\nPro2=\nKorvex=\nSkydome=\n3D="));
        QVERIFY(!done.wait(200)); // nothing more arrives
        QVERIFY(!engine->IsRunning());
    }

    // Drivers belong to no application, so a run with nothing else chosen requests one package and
    // writes no version file.
    void driversOnly()
    {
        InstallDrivers = true;
        engine->packages << Package{"Lin/Drivers.zip", QString()};
        serve("Lin/Drivers.zip", "drivers");
        QSignalSpy done(engine.data(), &CSetupManager::done);
        QSignalSpy messages(engine.data(), &CSetupManager::message);
        const QStringList texts = run(done, messages);
        QCOMPARE(server.requestedPaths(), QStringList{path("Lin/Drivers.zip")});
        QCOMPARE(texts.last(), QStringLiteral("Successfull ( %1 ).").arg(installDir));
        QVERIFY(!QFile::exists(installDir + "/Versions.ini"));
    }

    // Nothing chosen at all still ends the run with one message and done().
    void emptyQueue()
    {
        // With no packages and the choices cleared by init(), the queue has nothing in it. The
        // last check waits a little longer to catch a second done() that arrives late.
        QSignalSpy done(engine.data(), &CSetupManager::done);
        QSignalSpy messages(engine.data(), &CSetupManager::message);
        const QStringList texts = run(done, messages);
        QCOMPARE(done.count(), 1);
        QCOMPARE(texts, QStringList{QStringLiteral("Successfull ( %1 ).").arg(installDir)});
        QVERIFY(server.requestedPaths().isEmpty());
        QVERIFY(!done.wait(100));
    }

    // An engine can be used again after done(). If the queue were not emptied between runs, A.zip
    // would be requested 1 + 2 = 3 times instead of twice.
    void twoRunsInARow()
    {
        engine->packages << Package{"A.zip", QString()};
        serve("A.zip", "a");
        QSignalSpy done(engine.data(), &CSetupManager::done);
        QSignalSpy messages(engine.data(), &CSetupManager::message);
        run(done, messages);
        QCOMPARE(done.count(), 1);
        // run() is no use here: the spy already holds the first done(), so it would return without
        // waiting for the second.
        engine->Install();
        QVERIFY(done.wait(10000));
        QCOMPARE(done.count(), 2);
        QVERIFY(engine->missingFiles.isEmpty());
        QCOMPARE(requestsOf("A.zip"), 2);
        QCOMPARE(messages.last().at(0).toString(), QStringLiteral("Successfull ( %1 ).").arg(installDir));
    }

    // A temporary directory that is not our own plain directory (planted by
    // another user) is never used, and does not stop the run either: it goes
    // on in a private directory of its own.
    void unsafeTempDir_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("symbolic link") << "link";
        QTest::newRow("plain file") << "file";
    }

    void unsafeTempDir()
    {
        QFETCH(QString, kind);
        // Copied before the run because the engine changes tempDir when it moves to another
        // directory.
        const QString planted = engine->tempDir;
        const QString target = work->filePath("elsewhere");
        QVERIFY(QDir().mkpath(target));
        if (kind == QLatin1String("link")) {
            QVERIFY(QFile::link(target, planted));
        } else {
            QFile file(planted);
            // The file stays empty and is closed when it goes out of scope; its presence alone
            // blocks the name.
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        engine->packages << Package{"A.zip", QString()};
        serve("A.zip", "a");
        QSignalSpy done(engine.data(), &CSetupManager::done);
        QSignalSpy messages(engine.data(), &CSetupManager::message);
        const QStringList texts = run(done, messages);
        QCOMPARE(done.count(), 1);
        QCOMPARE(texts.last(), QStringLiteral("Successfull ( %1 ).").arg(installDir));
        QVERIFY(engine->tempDir != planted);
        // The replacement stands next to the original name, with a dash and a further part added,
        // and is removed like the usual one when the run ends.
        QVERIFY(engine->tempDir.startsWith(planted + QLatin1Char('-')));
        QCOMPARE(engine->cleanups, 1);
        QCOMPARE(requestsOf("A.zip"), 1);
        // Nothing was written through the planted name.
        QVERIFY(QDir(target).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
        QVERIFY(!QFileInfo::exists(engine->tempDir));
    }

    void createdTempDirIsPrivate()
    {
        QVERIFY(engine->CreateTempDir());
        // In Qt's permission flags 0x0070 is the group and 0x0007 is everyone else, so the mask
        // checks that neither may read, write or enter the directory.
        QCOMPARE(QFileInfo(engine->tempDir).permissions() & 0x0077, QFileDevice::Permissions());
        engine->RemoveTempDir();
        QVERIFY(!QFile::exists(engine->tempDir));
    }

    void writeVersions()
    {
        ChosenPlayer = "P";
        ChosenSkydome = "S";
        ServerVersionPlayer = "1.2.3";
        ServerVersionPro = "7";
        ServerVersionSkydome = "2024 b";
        InstalledVersionPlayer = "1.0";
        InstalledVersionPro = "6";
        InstalledVersion3D = "3";
        const QString file = work->filePath("Versions.ini");
        // Called directly, without a run, so no package is missing: chosen applications take the
        // server version, the others the installed one. Pro therefore stays at 6 although the
        // server has 7, and the blank in "2024 b" is kept.
        engine->WriteVersions(file);
        QCOMPARE(readFile(file), QByteArray("Player=1.2.3\nPro=6\nPro2=\nKorvex=\nSkydome=2024 b\n3D=3"));
        engine->WriteVersions(work->filePath("no/such/dir/Versions.ini")); // not written, no crash
        QVERIFY(!QFile::exists(work->filePath("no/such/dir/Versions.ini")));
    }

    void installDirParts_data()
    {
        QTest::addColumn<QString>("dir");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("folder");
        // The path is split at its last slash, which belongs to neither part.
        QTest::newRow("two levels") << "C:/A/B" << "C:/A" << "B";
        // Without a slash both parts are the whole text, so the parent is not empty.
        QTest::newRow("no slash") << "Oem" << "Oem" << "Oem";
        // The only slash is the first character, which leaves nothing in front of it; the parent
        // is "" and not "/".
        QTest::newRow("root folder") << "/Oem" << "" << "Oem";
        // A closing slash is not trimmed first, so it is the split point and the folder name is
        // empty.
        QTest::newRow("trailing slash") << "/usr/local/" << "/usr/local" << "";
    }

    void installDirParts()
    {
        QFETCH(QString, dir);
        QFETCH(QString, parent);
        QFETCH(QString, folder);
        engine->SetInstallDir(dir);
        QCOMPARE(engine->InstallParentDir(), parent);
        QCOMPARE(engine->InstallFolderName(), folder);
    }

    void brandStrings()
    {
        QCOMPARE(OemStem, QStringLiteral("oem"));
        QCOMPARE(OemFolderName, QStringLiteral("Oem"));
        QCOMPARE(OemCfgName, QStringLiteral("oem.cfg"));
        QVERIFY(engine->tempDir.endsWith("/ZkSetupTemp"));
        // The engine made by init() has its path set there; a new one shows the directory name
        // that an engine starts with.
        QVERIFY(TestEngine().tempDir.endsWith(QStringLiteral("/ZkSetupTemp")));
    }
};

// Supplies main() with an application object, whose event loop the downloads and the spies' wait()
// depend on. The moc file has to be included because the Q_OBJECT class is defined in this source
// file.
QTEST_MAIN(TestEngineBase)
#include "tst_engine.moc"
