// The command line, the unattended run with its exit codes, the
// installation log and the system proxy settings. The runs use the Linux
// engine with a stand-in sudo (scripts are captured, not run) against the
// test server, installing into a temporary folder.

#include "HttpTestServer.h"
#include "RecordingProxy.h"
#include "RepositorySigning.h"
#include "SudoStandIn.h"
#include "TestSupport.h"
#include "WizardAutopilot.h"

#include "branding/OemBrand.h"
#include "config/InstallData.h"
#include "config/SetupConfig.h"
#include "download/RepositoryManifest.h"
#include "engine/unix/LinuxSetupManager.h"
#include "startup/ExitCode.h"
#include "startup/Log.h"
#include "startup/SetupLog.h"
#include "startup/Startup.h"
#include "startup/WizardLaunch.h"
#include "translation/Translation.h"
#include "unattended/CommandLine.h"
#include "unattended/Unattended.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QNetworkProxyFactory>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <atomic>
#include <thread>

namespace {

const QString Password = QStringLiteral("right pw \"$x");

QByteArray pngBytes()
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Watches every process the test can see, while it runs, for a text in its
// command line or its environment.
class ProcessWatch
{
public:
    explicit ProcessWatch(const QByteArray &needle) : needle(needle)
    {
        thread = std::thread([this] {
            while (!stop) {
                QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
                while (it.hasNext()) {
                    const QString dir = it.next();
                    for (const char *name : {"/cmdline", "/environ"})
                        if (readFile(dir + QLatin1String(name), QByteArray()).contains(this->needle))
                            found = true;
                }
                ++rounds;
            }
        });
    }
    ~ProcessWatch() { finish(); }
    void finish()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }

    std::atomic<bool> found {false};
    std::atomic<int> rounds {0};

private:
    QByteArray needle;
    std::atomic<bool> stop {false};
    std::thread thread;
};

QString summary(const CommandLine &line)
{
    if (!line.ok)
        return QStringLiteral("error");
    QStringList parts;
    if (line.help)
        parts << QStringLiteral("help");
    if (line.version)
        parts << QStringLiteral("version");
    if (line.unattended)
        parts << QStringLiteral("unattended");
    if (line.useDefault)
        parts << QStringLiteral("default");
    if (line.uninstall)
        parts << QStringLiteral("uninstall");
    if (!line.applications.isEmpty())
        parts << QStringLiteral("apps=") + line.applications.join(QLatin1Char(','));
    const QList<QPair<bool, QString>> extras {{line.manuals, "manuals"}, {line.profiles, "profiles"},
                                              {line.drivers, "drivers"}, {line.midi, "midi"}};
    for (const auto &extra : extras)
        if (extra.first)
            parts << extra.second;
    if (!line.dir.isEmpty())
        parts << QStringLiteral("dir=") + line.dir;
    if (line.language >= 0)
        parts << QStringLiteral("lang=%1").arg(line.language);
    if (line.passwordStdin)
        parts << QStringLiteral("stdin");
    if (!line.logFile.isEmpty())
        parts << QStringLiteral("log=") + line.logFile;
    return parts.join(QLatin1Char(' '));
}

// Messages of the process that reach the terminal while the log is open.
QStringList printed;
QtMessageHandler defaultHandler = nullptr;
void recordPrinted(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    printed << text;
    if (defaultHandler)
        defaultHandler(type, context, text);
}

} // namespace

class TestUnattended : public QObject
{
    Q_OBJECT

    HttpTestServer &server = HttpTestServer::shared();
    QTemporaryDir standInDir;
    SudoStandIn sudo;
    QScopedPointer<QTemporaryDir> work;
    QString savedBaseUrl;
    QString savedCwd;
    QHash<QString, QByteArray> files;

    QString installDir() const { return work->filePath(QStringLiteral("Inst dir \"q\" 'x'/Oem")); }

    void serveAll()
    {
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            server.setReply(QStringLiteral("/Setup_install/") + it.key(), HttpTestServer::Reply::file(it.value()));
    }

    CLinuxSetupManager *newEngine()
    {
        auto *engine = new CLinuxSetupManager;
        engine->tempDir = work->filePath(QStringLiteral("ZkSetupTemp"));
        engine->recordDir = work->path() + QLatin1Char('/');
        return engine;
    }

    struct Outcome
    {
        int code = -1;
        QString output;
    };

    // One unattended run with these options (after the program's name and
    // --unattended) and this password; `during` runs at the first package
    // request.
    Outcome runUnattended(const QStringList &arguments, const QString &password = Password,
                          const std::function<void(UnattendedRun &)> &during = {}, bool progressLine = false)
    {
        Outcome outcome;
        UnattendedRun run;
        run.progressLine = progressLine;
        run.options = ParseCommandLine(QStringList{QStringLiteral("setup"), QStringLiteral("--unattended")} + arguments);
        [&] { QVERIFY2(run.options.ok, qPrintable(run.options.error)); }();
        QTextStream out(&outcome.output);
        run.out = &out;
        bool given = false;
        run.passwordSource = [&](QString &answer) {
            if (given)
                return false;
            given = true;
            answer = password;
            return true;
        };
        QMetaObject::Connection hook;
        if (during)
            hook = connect(&server, &HttpTestServer::requestReceived, this, [&](const QString &path) {
                if (path.contains(QStringLiteral(".zip")) && hook) {
                    disconnect(hook);
                    hook = {};
                    during(run);
                }
            });
        CSetupConfig config(newEngine());
        outcome.code = run.Run(config);
        disconnect(hook);
        return outcome;
    }

    QStringList packageRequests() const
    {
        QStringList names;
        for (const QString &path : server.requestedPaths())
            if (path.endsWith(QStringLiteral(".zip")))
                names << path;
        return names;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(server.isListening() || server.start());
        QVERIFY(sudo.install(standInDir.path()));
        savedBaseUrl = ServerBaseUrl;
        savedCwd = QDir::currentPath();
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("zip")).isEmpty(), "zip is missing");
        LoadTranslationTables(QStringLiteral(":/Setup/Resources/"));
        files["OEM/oem/oem.ini"] = "Logo=oem_logo.png\nPlayer=O Player\nKorvex=O Korvex\nD:Player\nMidi=0\n";
        files["Versions.ini"] = "Player=2.0\nKorvex=1.5\n";
        files["OEM/oem/oem_logo.png"] = pngBytes();
        files["Common.zip"] = makeZip({{"Readme.txt", "readme"}});
        files["Firmwares.zip"] = makeZip({{"DMX-USB-1.aeb", "fw"}});
        files["Firmwares.ini"] = "[Firmwares]\n";
        files["OEM/oem/oem.cfg"] = "54686973\n";
        files["Manuals.zip"] = makeZip({{"Manuals/Player.pdf", "%PDF"}});
        files["Profiles.zip"] = makeZip({{"Profiles/Dimmer.zkp", "dimmer"}});
        files["Lin/Qt.zip"] = makeZip({{"Qt/lib/libzkqtcore.so.5", "lib"}});
        files["Lin/Player.zip"] = makeZip({{"Player", "#!/bin/sh\n"}});
        files["OEM/oem/Player.ico"] = "player icon";
        files["Lin/KORVEX.zip"] = makeZip({{"KORVEX", "#!/bin/sh\n"}});
        files["OEM/oem/Korvex.ico"] = "korvex icon";
        files["Lin/Setup.zip"] = makeZip({{"Setup", "#!/bin/sh\n"}});
        files["Lin/Drivers.zip"] = makeZip({{"libftd2xx.so.1.3.6", "ftdi"}});
    }

    void init()
    {
        ResetInstallData();
        CurrentOemBrand = 0; // oem
        OemSetupName = MakeOemSetupName(0);
        SetLanguage(0);
        ServerBaseUrl = server.url(QStringLiteral("/Setup_install/")).toString();
        server.clearReplies();
        server.clearLog();
        serveAll();
        work.reset(new QTemporaryDir);
        QVERIFY(work->isValid());
        // No brand INI or Versions.ini of the current folder is used instead.
        QVERIFY(QDir::setCurrent(work->path()));
        sudo.setExpectedPassword(Password);
        sudo.setCaptureScripts(true);
        sudo.clearLogs();
    }

    void cleanup()
    {
        TrustedRepositoryKeys.clear();
        RepositoryManifest.Clear();
        SetupLog::Close();
        QDir::setCurrent(savedCwd);
        work.reset();
    }

    void cleanupTestCase()
    {
        ServerBaseUrl = savedBaseUrl;
        sudo.setCaptureScripts(false);
    }

    void parse_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");
        const QString cwd = QStringLiteral("$CWD"); // the current folder when the row runs
        QTest::newRow("nothing: the wizard") << QStringList{} << "";
        QTest::newRow("log for the wizard") << QStringList{"--log", "/tmp/s.log"} << "log=/tmp/s.log";
        QTest::newRow("help") << QStringList{"--help"} << "help";
        QTest::newRow("version") << QStringList{"-v"} << "version";
        QTest::newRow("default") << QStringList{"--unattended", "--default"} << "unattended default";
        QTest::newRow("applications, any case, twice")
            << QStringList{"--unattended", "--applications", "player,PRO2, korvex,Player"}
            << "unattended apps=Player,Pro2,Korvex";
        QTest::newRow("applications with extras")
            << QStringList{"--unattended", "--applications=3d", "--manuals", "--profiles", "--drivers", "--midi"}
            << "unattended apps=3D manuals profiles drivers midi";
        QTest::newRow("extras alone") << QStringList{"--unattended", "--manuals"} << "unattended manuals";
        QTest::newRow("dir with blanks and quotes")
            << QStringList{"--unattended", "--default", "--dir", "/opt/My \"Light\" 'Desk'/Oem"}
            << "unattended default dir=/opt/My \"Light\" 'Desk'/Oem";
        QTest::newRow("relative dir, backslashes")
            << QStringList{"--unattended", "--default", "--dir=a b\\c"}
            << "unattended default dir=" + cwd + "/a b/c";
        QTest::newRow("uninstall in German")
            << QStringList{"--unattended", "--uninstall", "--language", "DE"} << "unattended uninstall lang=2";
        QTest::newRow("traditional Chinese") << QStringList{"--unattended", "--default", "--language=zh_TW"}
                                             << "unattended default lang=12";
        QTest::newRow("password and log")
            << QStringList{"--unattended", "--default", "--password-stdin", "--log", "run.log"}
            << "unattended default stdin log=" + cwd + "/run.log";
        QTest::newRow("unknown option") << QStringList{"--unattended", "--default", "--silent"} << "error";
        QTest::newRow("unknown option, no --unattended") << QStringList{"/S"} << "error";
        QTest::newRow("unknown application key") << QStringList{"--unattended", "--applications", "Player,Pro3"} << "error";
        QTest::newRow("empty application key") << QStringList{"--unattended", "--applications", "Player,"} << "error";
        QTest::newRow("unknown language") << QStringList{"--unattended", "--default", "--language", "xx"} << "error";
        QTest::newRow("choices without --unattended") << QStringList{"--default"} << "error";
        QTest::newRow("password without --unattended") << QStringList{"--password-stdin"} << "error";
        QTest::newRow("--unattended alone") << QStringList{"--unattended"} << "error";
        QTest::newRow("default and applications")
            << QStringList{"--unattended", "--default", "--applications", "Player"} << "error";
        QTest::newRow("default and an extra") << QStringList{"--unattended", "--default", "--manuals"} << "error";
        QTest::newRow("uninstall with a dir") << QStringList{"--unattended", "--uninstall", "--dir", "/x"} << "error";
        QTest::newRow("uninstall with an application")
            << QStringList{"--unattended", "--uninstall", "--applications", "Player"} << "error";
        QTest::newRow("dir twice") << QStringList{"--unattended", "--default", "--dir", "/a", "--dir", "/b"} << "error";
        QTest::newRow("empty dir") << QStringList{"--unattended", "--default", "--dir", ""} << "error";
        QTest::newRow("a stray argument") << QStringList{"--unattended", "--default", "Player"} << "error";
    }

    void parse()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        expected.replace(QStringLiteral("$CWD"), QDir::currentPath());
        const CommandLine line = ParseCommandLine(QStringList{QStringLiteral("setup")} + arguments);
        QCOMPARE(summary(line), expected);
        QCOMPARE(line.error.isEmpty(), line.ok);
    }

    // Each exit code from its real cause.
    void exitCodes_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::newRow("default installation") << "" << QStringList{"--default"} << 0;
        QTest::newRow("a missing package") << "no Korvex" << QStringList{"--applications", "korvex,player"} << 1;
        QTest::newRow("cancelled") << "cancel" << QStringList{"--default"} << 2;
        QTest::newRow("application the brand lacks") << "" << QStringList{"--applications", "Pro2"} << 3;
        QTest::newRow("extra the brand lacks") << "" << QStringList{"--applications", "Player", "--midi"} << 3;
        QTest::newRow("server missing") << "no server" << QStringList{"--default"} << 4;
        QTest::newRow("wrong password") << "wrong password" << QStringList{"--default"} << 5;
        QTest::newRow("nothing to uninstall") << "" << QStringList{"--uninstall"} << 6;
    }

    void exitCodes()
    {
        QFETCH(QString, cause);
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        if (cause == "no Korvex")
            server.setReply("/Setup_install/Lin/KORVEX.zip", HttpTestServer::Reply::error(404, "Not Found"));
        if (cause == "no server")
            server.setReply("/Setup_install/OEM/oem/oem.ini", HttpTestServer::Reply::error(404, "Not Found"));
        if (!arguments.contains("--uninstall"))
            arguments << "--dir" << installDir();
        std::function<void(UnattendedRun &)> during;
        if (cause == "cancel")
            during = [](UnattendedRun &run) { run.Cancel(); };
        const Outcome outcome = runUnattended(arguments, cause == "wrong password" ? "wrong" : Password, during);
        QVERIFY2(outcome.code == code, qPrintable(outcome.output));

        const QByteArray versions = readFile(installDir() + "/Versions.ini");
        switch (code) {
        case 0:
            QVERIFY(QFileInfo(installDir() + "/Player").isFile());
            QVERIFY(QFileInfo(installDir() + "/Manuals/Player.pdf").isFile());
            QVERIFY(versions.contains("Player=2.0"));
            QCOMPARE(readFile(work->filePath("Oem.log")), "Path=" + installDir().toUtf8());
            QVERIFY(outcome.output.contains("Successfull ( " + installDir() + " )."));
            break;
        case 1:
            QVERIFY(versions.contains("Player=2.0"));
            QVERIFY(versions.contains("Korvex=\n") || versions.endsWith("Korvex="));
            QVERIFY(outcome.output.contains("KORVEX.zip"));
            break;
        case 2:
            // What was placed before the cancel is not recorded as installed.
            QVERIFY(!versions.contains("Player=2.0"));
            QCOMPARE(packageRequests().size(), 1);
            break;
        case 5:
            // Nothing fetched beyond the configuration, nothing made.
            QVERIFY(packageRequests().isEmpty());
            QVERIFY(!QFileInfo::exists(installDir()));
            QVERIFY(!QFileInfo::exists(work->filePath("Oem.log")));
            QVERIFY(sudo.capturedScripts().isEmpty());
            QCOMPARE(sudo.passwords(), QStringList{"wrong"}); // one check, not three
            QVERIFY(outcome.output.contains("Invalid password"));
            break;
        default:
            QVERIFY(packageRequests().isEmpty());
            QVERIFY(!QFileInfo::exists(installDir()));
            break;
        }
        QVERIFY(!QFileInfo::exists(work->filePath("ZkSetupTemp")));
    }

    // After an installation from release 2 of a signed repository, the
    // server replays release 1 (with the older Player), or keeps serving
    // release 2 past its expiry: exit code 4, the reason on the terminal, and
    // nothing fetched or changed.
    void refusedRepository_data()
    {
        QTest::addColumn<QString>("served");
        QTest::addColumn<QString>("reason");
        QTest::newRow("older release") << "release 1"
                                       << "it is release 1, older than release 2, which this computer accepted before";
        QTest::newRow("expired") << "expired" << "the repository expired on 2020-01-01T00:00:00Z";
    }

    void refusedRepository()
    {
        QFETCH(QString, served);
        QFETCH(QString, reason);
        QTemporaryDir keys, repo;
        const QString publicKey = RepositorySigning::makeKeys(keys.path());
        QVERIFY(!publicKey.isEmpty());
        const QString key = keys.filePath("repo.key");
        const auto publish = [&](const QHash<QString, QByteArray> &tree, const QStringList &options) {
            for (auto it = tree.cbegin(); it != tree.cend(); ++it)
                QVERIFY(writeFile(repo.filePath(it.key()), it.value()));
            QVERIFY(RepositorySigning::sign(repo.path(), key, options));
        };
        QHash<QString, QByteArray> release1 = files;
        release1["Versions.ini"] = "Player=1.0\n";
        release1["Lin/Player.zip"] = makeZip({{"Player", "#!/bin/sh\n# 1.0\n"}});
        publish(release1, {"--release", "1"});
        QHash<QString, QByteArray> replayed = release1;
        replayed["SHA256SUMS"] = readFile(repo.filePath("SHA256SUMS"));
        replayed["SHA256SUMS.minisig"] = readFile(repo.filePath("SHA256SUMS.minisig"));
        publish(files, {});
        QVERIFY(readFile(repo.filePath("SHA256SUMS")).startsWith("release=2\n"));
        server.setReply("/Setup_install/SHA256SUMS", HttpTestServer::Reply::file(readFile(repo.filePath("SHA256SUMS"))));
        server.setReply("/Setup_install/SHA256SUMS.minisig",
                        HttpTestServer::Reply::file(readFile(repo.filePath("SHA256SUMS.minisig"))));
        TrustedRepositoryKeys = QStringList{publicKey};

        Outcome outcome = runUnattended({"--default", "--dir", installDir()});
        QVERIFY2(outcome.code == 0, qPrintable(outcome.output));
        QCOMPARE(readFile(work->filePath("Oem.release")), QByteArray("2\n"));
        const QByteArray versions = readFile(installDir() + "/Versions.ini");
        const QByteArray player = readFile(installDir() + "/Player");
        QVERIFY(versions.contains("Player=2.0"));

        if (served == "expired") {
            QVERIFY(RepositorySigning::signExpired(repo.path(), key));
            server.setReply("/Setup_install/SHA256SUMS", HttpTestServer::Reply::file(readFile(repo.filePath("SHA256SUMS"))));
            server.setReply("/Setup_install/SHA256SUMS.minisig",
                            HttpTestServer::Reply::file(readFile(repo.filePath("SHA256SUMS.minisig"))));
        } else {
            for (auto it = replayed.cbegin(); it != replayed.cend(); ++it)
                server.setReply("/Setup_install/" + it.key(), HttpTestServer::Reply::file(it.value()));
        }
        ResetInstallData();
        server.clearLog();
        sudo.clearLogs();
        outcome = runUnattended({"--default", "--dir", installDir()});
        QVERIFY2(outcome.code == ExitCode::NoConnection, qPrintable(outcome.output));
        QVERIFY2(outcome.output.contains(reason), qPrintable(outcome.output));
        QVERIFY(!outcome.output.contains("No connection"));
        QCOMPARE(server.requestedPaths(),
                 QStringList({"/Setup_install/SHA256SUMS", "/Setup_install/SHA256SUMS.minisig"}));
        QCOMPARE(sudo.calls(), QStringList());
        QCOMPARE(readFile(installDir() + "/Versions.ini"), versions);
        QCOMPARE(readFile(installDir() + "/Player"), player);
        QCOMPARE(readFile(work->filePath("Oem.release")), QByteArray("2\n"));
        QCOMPARE(readFile(work->filePath("Oem.log")), "Path=" + installDir().toUtf8());
    }

    // A default installation, the same again (nothing to do), a custom one
    // to another folder, then the uninstallation.
    void sequence()
    {
        const QStringList dir {"--dir", installDir()};
        Outcome outcome = runUnattended(QStringList{"--default"} + dir);
        QCOMPARE(outcome.code, 0);
        ResetInstallData();
        outcome = runUnattended(QStringList{"--default"} + dir);
        QVERIFY2(outcome.code == ExitCode::NothingToDo, qPrintable(outcome.output));
        ResetInstallData();
        outcome = runUnattended(QStringList{"--applications", "Player"} + dir);
        QVERIFY2(outcome.code == ExitCode::NothingToDo, qPrintable(outcome.output));

        ResetInstallData();
        server.clearLog();
        const QString other = work->filePath("Other place/Oem");
        outcome = runUnattended({"--applications", "KORVEX", "--profiles", "--dir", other});
        QVERIFY2(outcome.code == 0, qPrintable(outcome.output));
        QVERIFY(QFileInfo(other + "/KORVEX").isFile());
        QVERIFY(QFileInfo(other + "/Profiles/Dimmer.zkp").isFile());
        QVERIFY(!QFileInfo::exists(other + "/Player"));
        QVERIFY(!QFileInfo::exists(other + "/Manuals"));
        QVERIFY(!server.requestedPaths().contains("/Setup_install/Lin/Player.zip"));
        QCOMPARE(readFile(work->filePath("Oem.log")), "Path=" + other.toUtf8());

        ResetInstallData();
        outcome = runUnattended({"--uninstall"});
        QVERIFY2(outcome.code == 0, qPrintable(outcome.output));
        QVERIFY(outcome.output.contains("Uninstalling " + other));
        // The removal is the clean-up script's, run as root (captured here).
        QVERIFY(readFile(sudo.capturedScript("cleanup.sh")).contains(other.toUtf8()));
    }

    // A large package shows how far its unpacking has come: on a terminal in
    // the updating line, in other output as plain lines, at most one a tenth.
    void unpackProgress_data()
    {
        QTest::addColumn<bool>("terminal");
        QTest::newRow("terminal") << true;
        QTest::newRow("plain output") << false;
    }

    void unpackProgress()
    {
        QFETCH(bool, terminal);
        QList<ZipEntry> entries;
        QRandomGenerator random(5);
        for (int i = 0; i < 300; ++i) {
            QByteArray noise(4000, Qt::Uninitialized);
            random.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
            entries.append({QStringLiteral("Data%1.bin").arg(i), noise});
        }
        entries.append({QStringLiteral("Player"), QByteArray("#!/bin/sh\n")});
        server.setReply(QStringLiteral("/Setup_install/Lin/Player.zip"), HttpTestServer::Reply::file(makeZip(entries)));

        const Outcome outcome = runUnattended({"--applications", "Player", "--dir", installDir()}, Password, {}, terminal);
        QVERIFY2(outcome.code == 0, qPrintable(outcome.output));
        QVERIFY(QFileInfo(installDir() + "/Data299.bin").isFile());

        const QString announced = QStringLiteral("Uncompress Player\n");
        const int from = outcome.output.indexOf(announced);
        QVERIFY2(from >= 0, qPrintable(outcome.output));
        QList<int> shown;
        if (terminal) {
            // The line is rewritten in place until the next message.
            const int start = from + announced.size();
            const QString line = outcome.output.mid(start, outcome.output.indexOf(QLatin1Char('\n'), start) - start);
            QRegularExpressionMatchIterator it =
                QRegularExpression(QStringLiteral("\r\\x1b\\[K  unpacked (\\d+)%")).globalMatch(line);
            while (it.hasNext())
                shown << it.next().captured(1).toInt();
            QVERIFY2(QSet<int>(shown.cbegin(), shown.cend()).size() >= 10, qPrintable(line));
        } else {
            QVERIFY(!outcome.output.contains(QLatin1Char('\r')));
            const QStringList lines = outcome.output.mid(from + announced.size()).split(QLatin1Char('\n'));
            const QRegularExpression plain(QStringLiteral("^  unpacked (\\d+)%$"));
            for (const QString &line : lines) {
                const QRegularExpressionMatch match = plain.match(line);
                if (!match.hasMatch())
                    break;
                shown << match.captured(1).toInt();
            }
            QVERIFY2(shown.size() >= 5, qPrintable(outcome.output));
            // No flood: each line in a tenth of its own, in every package.
            for (int i = 1; i < shown.size(); ++i)
                QVERIFY2(shown.at(i) / 10 > shown.at(i - 1) / 10, qPrintable(outcome.output));
            QVERIFY(outcome.output.count(QStringLiteral("  unpacked ")) <= 10 * outcome.output.count(QStringLiteral("Uncompress ")));
        }
        QCOMPARE(shown.last(), 100);
    }

    // The log of an unattended run: every download, the commands, the placed
    // files, the messages and the outcome; the password nowhere.
    void unattendedLog()
    {
        const QString logPath = work->filePath("logs/setup.log");
        printed.clear();
        defaultHandler = qInstallMessageHandler(recordPrinted);
        QVERIFY(SetupLog::Open(logPath));
        ProcessWatch watch(Password.toUtf8());
        const Outcome outcome = runUnattended({"--applications", "Player", "--manuals", "--dir", installDir()});
        watch.finish();
        SetupLog::Close();
        qInstallMessageHandler(defaultHandler);
        QCOMPARE(outcome.code, 0);
        QVERIFY(watch.rounds > 0);
        QVERIFY(!watch.found);
        checkLog(logPath, Password);
        QVERIFY(readFile(logPath).contains("outcome: success (exit code 0)"));
        QVERIFY(readFile(logPath).contains("message: Finalize installation"));
        // The copy beside the installation.
        QVERIFY(readFile(installDir() + "/Setup.log").contains("GET " + ServerBaseUrl.toUtf8() + "Lin/Player.zip"));
        QVERIFY(!sudo.environments().contains(Password.toUtf8()));
        QVERIFY(!sudo.calls().join('\n').contains(Password));
        QVERIFY2(printed.filter("run: ").isEmpty(), qPrintable(printed.join('\n')));
    }

    // A refused password: the runner's diagnostics reach the log, not the
    // terminal, unless QT_LOGGING_RULES asks for them.
    void diagnosticsGoToTheLog_data()
    {
        QTest::addColumn<QString>("rules");
        QTest::addColumn<bool>("shown");
        QTest::newRow("default") << "" << false;
        QTest::newRow("asked for") << "setup.debug=true" << true;
    }

    void diagnosticsGoToTheLog()
    {
        QFETCH(QString, rules);
        QFETCH(bool, shown);
        QLoggingCategory::setFilterRules(rules);
        const QString logPath = work->filePath("setup.log");
        printed.clear();
        defaultHandler = qInstallMessageHandler(recordPrinted);
        QVERIFY(SetupLog::Open(logPath));
        const Outcome outcome = runUnattended({"--default", "--dir", installDir()}, QStringLiteral("not it"));
        SetupLog::Close();
        qInstallMessageHandler(defaultHandler);
        QLoggingCategory::setFilterRules(QString());
        QCOMPARE(outcome.code, int(ExitCode::WrongPassword));
        QVERIFY(readFile(logPath).contains("Exit status 1: sudo echo testpwd"));
        QVERIFY(readFile(logPath).contains("outcome: wrong password (exit code 5)"));
        QVERIFY(!readFile(logPath).contains("not it"));
        QCOMPARE(!printed.filter("Exit status 1: sudo echo testpwd").isEmpty(), shown);
    }

    // The log of a wizard run, clicked through as a person would.
    void wizardLog()
    {
        const QString logPath = work->filePath("setup.log");
        QVERIFY(SetupLog::Open(logPath));
        CLinuxSetupManager *engine = newEngine();
        engine->installDir = installDir();
        CSetupConfig config(engine);
        WizardAutopilot pilot;
        pilot.password = Password;
        pilot.timeoutMs = 60000;
        pilot.start();
        ProcessWatch watch(Password.toUtf8());
        auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
        QCOMPARE(LaunchWizard(*app, config), 0);
        watch.finish();
        QVERIFY2(pilot.failure.isEmpty(), qPrintable(pilot.failure));
        QCOMPARE(pilot.finalMessage, "Successfull ( " + installDir() + " ).");
        QVERIFY(!watch.found);
        checkLog(logPath, Password);
        QVERIFY(readFile(logPath).contains("outcome: success (exit code 0)"));
        QVERIFY(QFileInfo(installDir() + "/Setup.log").isFile());
    }

    // The system proxy settings: with http_proxy every request goes through
    // the proxy; with no_proxy covering the host none does.
    void proxy_data()
    {
        QTest::addColumn<QString>("noProxy");
        QTest::addColumn<bool>("proxied");
        QTest::newRow("http_proxy") << "" << true;
        QTest::newRow("no_proxy for another host") << "example.org" << true;
        QTest::newRow("no_proxy for the host") << "0.0.0.0" << false;
    }

    void proxy()
    {
        QFETCH(QString, noProxy);
        QFETCH(bool, proxied);
        RecordingProxy proxy;
        proxy.originPort = server.serverPort();
        QVERIFY(proxy.start());
        // Qt never sends loopback addresses through a proxy; 0.0.0.0 reaches
        // the same local server without being one.
        ServerBaseUrl = QStringLiteral("http://0.0.0.0:%1/Setup_install/").arg(server.serverPort());
        qputenv("http_proxy", QStringLiteral("http://127.0.0.1:%1").arg(proxy.serverPort()).toLatin1());
        qputenv("no_proxy", noProxy.toLatin1());
        UseSystemProxies();
        const Outcome outcome = runUnattended({"--applications", "Player", "--dir", installDir()});
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        qunsetenv("http_proxy");
        qunsetenv("no_proxy");
        QVERIFY2(outcome.code == 0, qPrintable(outcome.output));
        QVERIFY(QFileInfo(installDir() + "/Player").isFile());
        QStringList expected;
        for (const QString &path : server.requestedPaths())
            expected << "GET http://0.0.0.0:" + QString::number(server.serverPort()) + path;
        QVERIFY(expected.size() >= 8);
        QCOMPARE(proxy.requests, proxied ? expected : QStringList());
    }

private:
    // Every request the server saw has its download line; the password is
    // nowhere in the log.
    void checkLog(const QString &logPath, const QString &password)
    {
        const QByteArray log = readFile(logPath, QByteArray());
        QVERIFY(!log.isEmpty());
        QVERIFY(log.contains("brand: oem"));
        QVERIFY(log.contains("server: " + ServerBaseUrl.toUtf8()));
        const QStringList paths = server.requestedPaths();
        QVERIFY(paths.size() >= 8);
        for (const QString &path : paths) {
            const QByteArray url = server.url(path).toString().toUtf8();
            QVERIFY2(log.contains("GET " + url + ": HTTP 200, "), url.constData());
        }
        const QByteArray playerSum = QCryptographicHash::hash(files["Lin/Player.zip"], QCryptographicHash::Sha256).toHex();
        QVERIFY(log.contains("Lin/Player.zip: HTTP 200, " + QByteArray::number(files["Lin/Player.zip"].size())
                             + " bytes"));
        QVERIFY(log.contains("sha256 " + playerSum));
        QVERIFY(log.contains("run: sudo -S -k sudo echo testpwd"));
        QVERIFY(log.contains("placed " + installDir().toUtf8() + "/Player"));
        QVERIFY(log.contains("message: Downloading Player"));
        QVERIFY(!log.contains(password.toUtf8()));
        // Lines start with their time.
        for (const QByteArray &line : log.split('\n'))
            QVERIFY2(line.isEmpty() || QDateTime::fromString(QString::fromLatin1(line.left(24)), Qt::ISODateWithMs).isValid(),
                     line.constData());
    }
};

QTEST_MAIN(TestUnattended)
#include "tst_unattended.moc"
