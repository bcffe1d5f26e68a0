#include "UnixEngineFixture.h"
#include "TestSupport.h"
#include "TreeSnapshot.h"

#include <QtEndian>

#include "branding/OemBrand.h"
#include "config/InstallData.h"
#include "engine/unix/LinuxSetupManager.h"
#include "startup/ExitCode.h"
#include "translation/Translation.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <QTimer>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <sys/stat.h>

namespace {

QString validateDesktopEntry(const QString &path)
{
    return runCheck(QStringLiteral("desktop-file-validate"), {path});
}

const char PostInstallExample[] = R"(#!/bin/sh
set -e

sudo %1 --root-place \
    tree "/tmp/ZkSetupTemp"/Qt /usr/local/lib/Qt

# Doc
sudo %1 --root-place \
    dir 755 /usr/share/doc/"Oem" \
    link "/usr/local/bin/Oem"/Manuals /usr/share/doc/"Oem"/Manuals

# Shortcuts
sudo %1 --root-place \
    file 644 "/tmp/ZkSetupTemp"/player.desktop /usr/share/applications/player.desktop \
    file 755 "/tmp/ZkSetupTemp"/Player.sh "/usr/local/bin/Oem"/Player.sh \
    file 644 "/tmp/ZkSetupTemp"/Player.ico "/usr/local/bin/Oem"/Player.ico \
    link "/usr/local/bin/Oem"/Player.sh /usr/bin/Player.sh

sudo %1 --root-place \
    move "/usr/local/bin/Oem"/Setup "/usr/local/bin/Oem"/"setup_win_oem" \
    file 755 "/tmp/ZkSetupTemp"/"setup_win_oem.sh" "/usr/local/bin/Oem"/"setup_win_oem.sh" \
    file 644 "/tmp/ZkSetupTemp"/oem.cfg "/usr/local/bin/Oem"/oem.cfg \
    file 644 "/tmp/ZkSetupTemp"/Firmwares.ini "/usr/local/bin/Oem"/Firmwares.ini

exit 0)";

const char UninstallCleanup[] = R"(#!/bin/sh
set -e

sudo rm -rf /usr/local/lib/Qt
sudo rm -f "/usr/local/bin/Oem"/*.aeb
sudo rm -f "/usr/local/bin/Oem"/*.ini
sudo rm -f "/usr/local/bin/Oem"/*.txt
sudo rm -f "/usr/local/bin/Oem"/*.eff
sudo rm -f "/usr/local/bin/Oem"/*.cfg

sudo rm -rf "/usr/local/bin/Oem"/System
sudo rm -rf "/usr/local/bin/Oem"/Tools
sudo rm -f /usr/bin/Player.sh
sudo rm -f "/usr/local/bin/Oem"/Player
sudo rm -f "/usr/local/bin/Oem"/Player.sh
sudo rm -f /usr/share/applications/player.desktop
sudo rm -f /usr/bin/Pro.sh
sudo rm -f "/usr/local/bin/Oem"/Pro
sudo rm -f "/usr/local/bin/Oem"/Pro.sh
sudo rm -f /usr/share/applications/pro.desktop
sudo rm -f /usr/bin/Pro2.sh
sudo rm -f "/usr/local/bin/Oem"/Pro2
sudo rm -f /usr/share/applications/pro2.desktop
sudo rm -f /usr/bin/Korvex.sh
sudo rm -f "/usr/local/bin/Oem"/KORVEX
sudo rm -f "/usr/local/bin/Oem"/Korvex.sh
sudo rm -f /usr/share/applications/korvex.desktop
sudo rm -f /usr/bin/SkyDome.sh
sudo rm -f "/usr/local/bin/Oem"/SkyDome
sudo rm -f "/usr/local/bin/Oem"/SkyDome.sh
sudo rm -f /usr/share/applications/skydome.desktop
sudo rm -f "/usr/local/bin/Oem"/3D
sudo rm -rf "/usr/local/bin/Oem"/3D_Data
sudo rm -f "/usr/local/bin/Oem"/"setup_win_oem"
sudo rm -f "/usr/local/bin/Oem"/"setup_win_oem.sh"

sudo rm -rf "/usr/local/bin/Oem"/Manuals

# FTDI drivers

# Lib USB drivers

exit 0)";

const char DriverScript[] = R"(#!/bin/sh
set -e

sudo %2 --root-place \
    file 644 "%1/60-Oem.rules" "/etc/udev/rules.d/60-Oem.rules" \
    file 755 "%1"/libftd2xx.so.1.3.6 /usr/local/lib/libftd2xx.so.1.3.6 \
    file 755 "%1"/libusb-0.1.so.4.4.4 /usr/local/lib/libusb-0.1.so.4.4.4

# FTDI
sudo %2 --root-place \
    link /usr/local/lib/libftd2xx.so.1.3.6 /usr/local/lib/libftd2xx.so

# USB
sudo %2 --root-place \
    link /usr/local/lib/libusb-0.1.so.4.4.4 /usr/local/lib/libusb-0.1.so.4

service udev restart || echo "udev was not restarted: the rules apply from the next start" >&2

exit 0)";

// The program that root starts for its steps, quoted as the scripts name it.
QString rootProgram()
{
    return CUnixSetupManager::Q(QFileInfo(QStringLiteral(SETUP_BINARY)).canonicalFilePath());
}

// The attribute names sit directly between the braces: udev reads blanks
// there as part of the name, and such a rule never matches.
const char UdevRules[] =
    "SUBSYSTEM == \"usb\", ACTION == \"add\", ATTR{idVendor} == \"0403\", ATTR{idProduct} == \"9320\", GROUP = \"plugdev\", MODE = \"0666\"\n"
    "SUBSYSTEM == \"usb\", ACTION == \"add\", ATTR{idVendor} == \"0403\", ATTR{idProduct} == \"9321\", GROUP = \"plugdev\", MODE = \"0666\"\n"
    "SUBSYSTEM == \"usb\", ACTION == \"add\", ATTR{idVendor} == \"0483\", ATTR{idProduct} == \"a1df\", GROUP = \"plugdev\", MODE = \"0666\"\n";

void chooseAll()
{
    for (const AppData &app : Apps)
        *app.chosen = QStringLiteral("Name of ") + QLatin1String(app.key);
}

// The messages of the recovery test, caught from the log.
QStringList &recoveryLog()
{
    static QStringList lines;
    return lines;
}

} // namespace

Q_DECLARE_METATYPE(SetupOutcome)

// Names the outcome in QCOMPARE's failure messages (found through the
// enumeration's namespace).
char *toString(SetupOutcome outcome)
{
    static const char *const names[] = {"Succeeded", "MissingFiles", "Failed", "Cancelled", "WrongPassword",
                                        "NothingToDo"};
    return qstrdup(names[int(outcome)]);
}

class TestLinuxEngine : public QObject, UnixEngineFixture<CLinuxSetupManager>
{
    Q_OBJECT

    QHash<QString, QByteArray> packages;

    QString url(const QString &name) const { return QStringLiteral("/Setup_install/") + name; }

    void serveAll()
    {
        for (auto it = packages.cbegin(); it != packages.cend(); ++it)
            server.setReply(url(it.key()), HttpTestServer::Reply::file(it.value()));
    }

    // Release A of the fault tables: everything chosen, installed into
    // `installDir`, and a user's profile, which no update or failed
    // uninstallation touches; its snapshot in `a`.
    void installReleaseA(const QString &installDir, QStringList *a)
    {
        engine->SetInstallDir(installDir);
        InstallSoftware = InstallManuals = InstallProfiles = InstallDrivers = true;
        ChosenPlayer = QStringLiteral("Player");
        ServerVersionPlayer = "1";
        engine->repositoryRelease = 1;
        answerer->expect(QStringList{"right pw"});
        QCOMPARE(run().last(), QStringLiteral("Successfull ( %1 ).").arg(installDir));
        QVERIFY(writeFile(installDir + "/Profiles/mine.zkp", "mine"));
        *a = treeSnapshot(work->path(), {QStringLiteral("ZkSetupTemp")});
    }

private slots:
    void initTestCase()
    {
        QVERIFY(server.isListening() || server.start());
        LoadTranslationTables(QStringLiteral(":/Setup/Resources/"));
        QVERIFY(sudo.install(standInDir.path()));
        savedBaseUrl = ServerBaseUrl;
        for (const char *tool : {"zip", "unzip", "shellcheck", "desktop-file-validate"})
            QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(),
                     qPrintable(QStringLiteral("%1 is missing (scripts/install-deps.sh)").arg(QLatin1String(tool))));

        packages["Common.zip"] = makeZip({{"Readme.txt", "readme"}, {"Default.eff", "eff"}, {"System/Colours.txt", "c"}});
        packages["Firmwares.zip"] = makeZip({{"DMX-USB-1.aeb", "fw"}});
        packages["Firmwares.ini"] = "[Firmwares]\nDMX-USB-1=DMX-USB-1.aeb,3.2\n";
        packages["OEM/oem/oem.cfg"] = "54686973\n";
        packages["Manuals.zip"] = makeZip({{"Manuals/Player.pdf", "%PDF"}});
        packages["Profiles.zip"] = makeZip({{"Profiles/Generic/Dimmer.zkp", "dimmer"}});
        packages["Lin/Qt.zip"] = makeZip({{"Qt/5.14.2/gcc_64/lib/libzkqtcore.so.5", "lib", true}});
        packages["Lin/Player.zip"] = makeZip({{"Player", program("Player"), true}});
        packages["OEM/oem/Player.ico"] = "player icon";
        packages["Lin/KORVEX.zip"] = makeZip({{"KORVEX", program("KORVEX"), true}});
        packages["OEM/oem/Korvex.ico"] = "korvex icon";
        packages["Lin/3D.zip"] = makeZip({{"3D", program("3D"), true}});
        packages["Lin/3D_Data.zip"] = makeZip({{"3D_Data/Models/Stage.obj", "obj"}});
        packages["Lin/Setup.zip"] = makeZip({{"Setup", program("Setup"), true}});
        packages["Lin/Drivers.zip"] = makeZip({{"libftd2xx.so.1.3.6", "ftdi", true}, {"libusb-0.1.so.4.4.4", "usb", true}});
    }

    void init()
    {
        ResetInstallData();
        CurrentOemBrand = 0;
        OemSetupName = MakeOemSetupName(0);
        ServerBaseUrl = server.url(QStringLiteral("/Setup_install/")).toString();
        server.clearReplies();
        server.clearLog();
        serveAll();
        work.reset(new QTemporaryDir);
        QVERIFY(work->isValid());
        engine.reset(new CLinuxSetupManager);
        engine->tempDir = work->filePath(QStringLiteral("ZkSetupTemp"));
        engine->recordDir = work->path() + QLatin1Char('/');
        answerer.reset(new PasswordAnswerer);
        sudo.setExpectedPassword(QStringLiteral("right pw"));
        sudo.setCaptureScripts(true);
        sudo.clearLogs();
        InstallSoftware = InstallManuals = InstallProfiles = InstallDrivers = InstallMidi = false;
    }

    void cleanup()
    {
        engine.reset();
        answerer.reset();
    }

    void cleanupTestCase()
    {
        ServerBaseUrl = savedBaseUrl;
        sudo.setCaptureScripts(false);
    }

    void defaults()
    {
        QCOMPARE(engine->installDir, QStringLiteral("/usr/local/bin/Oem"));
        QCOMPARE(engine->UdevRulesPath(), engine->tempDir + QStringLiteral("/60-Oem.rules"));
    }

    // The post-install script and launcher of a run with only Player, in
    // /usr/local/bin/Oem with the temporary directory /tmp/ZkSetupTemp.
    void postInstallExample()
    {
        engine->installDir = QStringLiteral("/usr/local/bin/Oem");
        engine->tempDir = QStringLiteral("/tmp/ZkSetupTemp");
        InstallSoftware = true;
        ChosenPlayer = QStringLiteral("Player");
        engine->placedPackages = {"Qt.zip", "Player.zip", "Setup.zip", "oem.cfg", "Firmwares.ini"};
        engine->placedPaths = QStringList{"/usr/local/bin/Oem/Player"};
        const QString script = work->filePath(QStringLiteral("postinstall.sh"));
        QVERIFY(engine->WritePostInstallScript(script));
        QCOMPARE(QString::fromUtf8(readFile(script)), QString::fromUtf8(PostInstallExample).arg(rootProgram()));

        // Integration only for what arrived: without Player.zip, Setup.zip
        // and the Qt libraries there is nothing to link, move or launch.
        engine->placedPackages = {"oem.cfg"};
        QVERIFY(engine->WritePostInstallScript(script));
        const QString partial = QString::fromUtf8(readFile(script));
        for (const char *absent : {"Player", "/Setup ", "setup_win_oem", "/Qt", "Firmwares.ini", "/usr/bin"})
            QVERIFY2(!partial.contains(QLatin1String(absent)), absent);
        QVERIFY(partial.contains("oem.cfg"));
        QCOMPARE(unixMode(script), 0700);
        QCOMPARE(checkScript(script), QString());

        const QString launcher = work->filePath(QStringLiteral("Player.sh"));
        QVERIFY(engine->WriteLauncher(launcher, QStringLiteral("Player")));
        QCOMPARE(readFile(launcher), QByteArray("#!/bin/sh\n\nLD_LIBRARY_PATH=/usr/local/lib/Qt/5.14.2/gcc_64/lib:/usr/local/lib "
                                               "exec \"/usr/local/bin/Oem\"/\"Player\" \"$@\"\n"));
        QCOMPARE(checkScript(launcher), QString());
    }

    // The setup program's launcher is how an installation is updated and
    // removed: every argument reaches the program as it was given, and the
    // program replaces the shell.
    void launcherPassesArguments()
    {
        engine->installDir = work->filePath(QStringLiteral("My Oem"));
        QVERIFY(QDir().mkpath(engine->installDir));
        const QString program = engine->installDir + QStringLiteral("/setup_win_oem");
        QFile stub(program);
        QVERIFY(stub.open(QIODevice::WriteOnly));
        stub.write("#!/bin/sh\necho \"$LD_LIBRARY_PATH\"\nfor a; do echo \"[$a]\"; done\n");
        stub.close();
        QVERIFY(stub.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const QString launcher = work->filePath(QStringLiteral("setup_win_oem.sh"));
        QVERIFY(engine->WriteLauncher(launcher, QStringLiteral("setup_win_oem")));
        QProcess run;
        run.start(QStringLiteral("/bin/sh"), {launcher, QStringLiteral("--unattended"), QStringLiteral("--uninstall"),
                                              QStringLiteral("two words"), QString(), QStringLiteral("$HOME")});
        QVERIFY(run.waitForFinished(10000));
        QCOMPARE(run.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(run.readAllStandardOutput()),
                 QStringLiteral("/usr/local/lib/Qt/5.14.2/gcc_64/lib:/usr/local/lib\n[--unattended]\n[--uninstall]\n"
                                "[two words]\n[]\n[$HOME]\n"));
    }

    void cleanupScript_data()
    {
        QTest::addColumn<bool>("uninstall");
        QTest::newRow("uninstallation") << true;
        QTest::newRow("drivers only") << false;
    }

    // An uninstallation removes everything listed; a run without
    // applications leaves the Qt libraries of installed ones in place.
    void cleanupScript()
    {
        QFETCH(bool, uninstall);
        engine->installDir = QStringLiteral("/usr/local/bin/Oem");
        engine->uninstalling = true;
        if (uninstall) {
            chooseAll();
            InstallSoftware = InstallManuals = InstallProfiles = InstallDrivers = true;
        } else {
            InstallDrivers = true;
        }
        // The driver libraries go by the names the installation listed,
        // never by a pattern: others' of those families stay.
        if (!uninstall)
            QVERIFY(writeFile(engine->PlacedListPath(),
                              "/usr/local/lib/Qt\n/usr/local/lib/libftd2xx.so\n/usr/local/lib/libftd2xx.so.1.3.6\n"
                              "/usr/local/lib/libftd2xx.so.d/x\n/usr/local/lib/libusb-0.1.so.4\n/usr/local/libusb-0.1.so.4\n"));
        const QString script = work->filePath(QStringLiteral("cleanup.sh"));
        QVERIFY(engine->WriteCleanupScript(script));
        const QString text = QString::fromUtf8(readFile(script));
        if (uninstall)
            QCOMPARE(text, QString::fromUtf8(UninstallCleanup));
        else
            QCOMPARE(text, QStringLiteral("#!/bin/sh\nset -e\n\n# FTDI drivers\nsudo rm -f \"/usr/local/lib/libftd2xx.so\"\n"
                                          "sudo rm -f \"/usr/local/lib/libftd2xx.so.1.3.6\"\n\n"
                                          "# Lib USB drivers\nsudo rm -f \"/usr/local/lib/libusb-0.1.so.4\"\n\nexit 0"));
        QCOMPARE(checkScript(script), QString());
    }

    void driverFiles()
    {
        engine->tempDir = work->filePath(QStringLiteral("ZkSetupTemp"));
        QVERIFY(engine->CreateTempDir());
        QVERIFY(engine->WriteUdevRules());
        const QByteArray rules = readFile(engine->UdevRulesPath());
        QCOMPARE(rules, QByteArray(UdevRules));
        const QRegularExpression attr(QStringLiteral("ATTR\\{([^}]*)\\}"));
        auto it = attr.globalMatch(QString::fromLatin1(rules));
        int attributes = 0;
        while (it.hasNext()) {
            const QString name = it.next().captured(1);
            QVERIFY2(QRegularExpression(QStringLiteral("^[A-Za-z_]+$")).match(name).hasMatch(), qPrintable(name));
            ++attributes;
        }
        QCOMPARE(attributes, 6);

        // Each library and its link only when the library is there.
        const QString script = work->filePath(QStringLiteral("installdrivers.sh"));
        QVERIFY(engine->WriteDriverScript(script));
        QVERIFY(!readFile(script).contains("/usr/local/lib"));
        for (const char *library : {"libftd2xx.so.1.3.6", "libusb-0.1.so.4.4.4"})
            QVERIFY(writeFile(engine->tempDir + "/" + library, "ELF"));
        QVERIFY(engine->WriteDriverScript(script));
        QCOMPARE(QString::fromUtf8(readFile(script)), QString::fromUtf8(DriverScript).arg(engine->tempDir, rootProgram()));
        QCOMPARE(checkScript(script), QString());
    }

    void desktopEntry_data()
    {
        QTest::addColumn<QString>("application");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("installDir");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Player") << "Player" << "Player" << "/usr/local/bin/Oem" << "player.desktop"
                                << "[Desktop Entry]\nEncoding=UTF-8\nType=Application\nTerminal=false\nName=Player\n"
                                   "Exec=/usr/local/bin/Oem/Player.sh\nIcon=/usr/local/bin/Oem/Player.ico\n"
                                   "Categories=GNOME;Application;Graphics;\nStartupNotify=true\n";
        QTest::newRow("Korvex") << "Korvex" << "Veltraxon Korvex" << "/usr/local/bin/Veltraxon" << "korvex.desktop"
                                << "[Desktop Entry]\nEncoding=UTF-8\nType=Application\nTerminal=false\nName=Veltraxon Korvex\n"
                                   "Exec=/usr/local/bin/Veltraxon/Korvex.sh\nIcon=/usr/local/bin/Veltraxon/Korvex.ico\n"
                                   "Categories=GNOME;Application;Graphics;\nStartupNotify=true\n";
        // A blank (or another reserved character) in the path is quoted in
        // Exec, as a menu would otherwise start "/opt/My".
        QTest::newRow("name and path with blanks")
            << "Skydome" << QString::fromUtf8("Lumenor Dôme Céleste") << "/opt/My Apps 100%/$Lumenor" << "skydome.desktop"
            << QString::fromUtf8("[Desktop Entry]\nEncoding=UTF-8\nType=Application\nTerminal=false\nName=Lumenor Dôme Céleste\n"
                                 "Exec=\"/opt/My Apps 100%%/\\\\$Lumenor/SkyDome.sh\"\nIcon=/opt/My Apps 100%/$Lumenor/SkyDome.ico\n"
                                 "Categories=GNOME;Application;Graphics;\nStartupNotify=true\n");
        // Read from right to left and with a line of its own, the name
        // would show "Player" and add an Exec line; controls and direction
        // marks are dropped, and what is left is shown as it is.
        QTest::newRow("control and direction characters")
            << "Player" << QString::fromUtf8("\xe2\x80\xaereyalP\nExec=/tmp/x\x1b\xe2\x80\xa8\x7f")
            << "/usr/local/bin/Oem" << "player.desktop"
            << "[Desktop Entry]\nEncoding=UTF-8\nType=Application\nTerminal=false\nName=reyalPExec=/tmp/x\n"
               "Exec=/usr/local/bin/Oem/Player.sh\nIcon=/usr/local/bin/Oem/Player.ico\n"
               "Categories=GNOME;Application;Graphics;\nStartupNotify=true\n";
    }

    void desktopEntry()
    {
        QFETCH(QString, application);
        QFETCH(QString, name);
        QFETCH(QString, installDir);
        QFETCH(QString, file);
        QFETCH(QString, expected);
        const AppData *app = FindApp(application);
        QVERIFY(app);
        *app->chosen = name;
        engine->installDir = installDir;
        QVERIFY(engine->CreateTempDir());
        QVERIFY(engine->WriteDesktopEntry(application));
        const QString path = engine->tempDir + QLatin1Char('/') + file;
        QCOMPARE(QString::fromUtf8(readFile(path)), expected);
        QCOMPARE(validateDesktopEntry(path), QString());
    }

    // A file or link already at a script's place is replaced, never written
    // through.
    void scriptReplacesLink()
    {
        QVERIFY(engine->CreateTempDir());
        QVERIFY(writeFile(work->filePath("victim"), "keep"));
        const QString script = engine->tempDir + QStringLiteral("/cleanup.sh");
        QVERIFY(QFile::link(work->filePath("victim"), script));
        QVERIFY(engine->WriteCleanupScript(script));
        QVERIFY(!QFileInfo(script).isSymLink());
        QCOMPARE(readFile(work->filePath("victim")), QByteArray("keep"));
        QVERIFY(readFile(script).startsWith("#!/bin/sh\n"));
    }

    // The whole run: password, clean-up, record, downloads, unpacking as
    // root, then launchers, menu entries and the scripts.
    void fullInstallation()
    {
        const QString installDir = work->filePath(QStringLiteral("opt $HOME \"q\" `x`/Oem"));
        engine->SetInstallDir(installDir);
        InstallSoftware = InstallManuals = InstallProfiles = InstallDrivers = true;
        ChosenPlayer = QStringLiteral("Player");
        ChosenKorvex = QStringLiteral("Korvex Lights");
        Chosen3D = QStringLiteral("3D Visualizer");
        ServerVersionPlayer = "2.4.1";
        ServerVersionKorvex = "1.2.0";
        ServerVersion3D = "1.1.3";
        InstalledVersionPro = "3.0";
        answerer->expect(QStringList{"right pw"});

        const QStringList texts = run();
        QCOMPARE(answerer->dialogs, 1);
        QCOMPARE(texts.last(), QStringLiteral("Successfull ( %1 ).").arg(installDir));
        QCOMPARE(texts.at(texts.size() - 2), QStringLiteral("Finalize installation"));
        QVERIFY(texts.contains(QStringLiteral("Uncompress Player")));
        QCOMPARE(requested(), QStringList({"Common.zip", "Firmwares.zip", "Firmwares.ini", "OEM/oem/oem.cfg", "Manuals.zip",
                                           "Profiles.zip", "Lin/Qt.zip", "Lin/Player.zip", "OEM/oem/Player.ico",
                                           "Lin/KORVEX.zip", "OEM/oem/Korvex.ico", "Lin/3D.zip", "Lin/3D_Data.zip",
                                           "Lin/Setup.zip", "Lin/Drivers.zip"}));
        // sudo got the password on its standard input twice: the check,
        // then the root shell that ran all of the run's commands.
        QCOMPARE(sudo.passwords(), QStringList({"right pw", "right pw"}));
        QCOMPARE(sudo.sessions(), 1);
        QVERIFY(sudo.calls().size() > 20);

        // Unpacked and copied in place; no archive left behind.
        for (const char *file : {"Player", "KORVEX", "3D", "Setup", "Readme.txt", "Default.eff", "System/Colours.txt",
                                 "DMX-USB-1.aeb", "Firmwares.ini", "oem.cfg", "Manuals/Player.pdf",
                                 "Profiles/Generic/Dimmer.zkp", "3D_Data/Models/Stage.obj", "Player.ico", "Korvex.ico"})
            QVERIFY2(QFileInfo(installDir + QLatin1Char('/') + QLatin1String(file)).isFile(), file);
        QVERIFY(QDir(installDir).entryList({QStringLiteral("*.zip")}, QDir::Files).isEmpty());
        QVERIFY(!QFileInfo::exists(installDir + QStringLiteral("/Qt")));
        QCOMPARE(readFile(installDir + QStringLiteral("/Versions.ini")),
                 QByteArray("Player=2.4.1\nPro=3.0\nPro2=\nKorvex=1.2.0\nSkydome=\n3D=1.1.3"));
        QCOMPARE(readFile(engine->RecordPath()), ("Path=" + installDir).toUtf8());
        QVERIFY(!QFileInfo::exists(engine->tempDir));

        // The earlier files are put aside by the program's own root step,
        // in the run's transaction; the clean-up script is the
        // uninstallation's.
        QCOMPARE(sudo.capturedScripts(), QStringList({"installdrivers.sh", "postinstall.sh"}));
        checkCapturedScripts();
        const QString postInstall = QString::fromUtf8(readFile(sudo.capturedScript("postinstall.sh")));
        const QString QD = CUnixSetupManager::Q(installDir);
        QVERIFY(!postInstall.contains("chmod -R"));
        QVERIFY(!postInstall.contains("pro.desktop"));
        // Modes set by the unpacking: code 0755, data 0666, folders only
        // root's, but the profiles, which users share.
        for (const char *file : {"Player", "KORVEX", "3D", "Setup"})
            QCOMPARE(unixMode(installDir + QLatin1Char('/') + QLatin1String(file)), 0755);
        for (const char *file : {"Readme.txt", "System/Colours.txt", "3D_Data/Models/Stage.obj"})
            QCOMPARE(unixMode(installDir + QLatin1Char('/') + QLatin1String(file)), 0666);
        for (const char *dir : {"", "/System", "/3D_Data/Models"})
            QCOMPARE(unixMode(installDir + QLatin1String(dir)), 0755);
        for (const char *dir : {"/Profiles", "/Profiles/Generic"})
            QCOMPARE(unixMode(installDir + QLatin1String(dir)), 01777);
        // Every path placed is listed for the uninstallation, root-owned.
        const QStringList listed = QString::fromUtf8(readFile(engine->PlacedListPath())).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(unixMode(engine->PlacedListPath()), 0644);
        for (const QString &path : {installDir, installDir + "/Player", installDir + "/System/Colours.txt",
                                    installDir + "/Versions.ini", installDir + "/Korvex.sh", QStringLiteral("/usr/bin/Korvex.sh"),
                                    QStringLiteral("/usr/share/applications/korvex.desktop"), installDir + "/setup_win_oem",
                                    QStringLiteral("/etc/udev/rules.d/60-Oem.rules"), QStringLiteral("/usr/local/lib/libftd2xx.so"),
                                    QStringLiteral("/usr/local/lib/Qt/5.14.2/gcc_64/lib/libzkqtcore.so.5"), engine->RecordPath()})
            QVERIFY2(listed.contains(path), qPrintable(path));
        QVERIFY(!listed.contains(QStringLiteral("/usr/bin/Pro.sh")));

        // What the post-install script found in the temporary directory.
        const QString atPostInstall = sudo.capturedFolder("postinstall.sh");
        for (const char *file : {"player.desktop", "Player.sh", "korvex.desktop", "Korvex.sh", "setup_win_oem.sh",
                                 "Player.ico", "Korvex.ico", "oem.cfg", "Firmwares.ini",
                                 "Qt/5.14.2/gcc_64/lib/libzkqtcore.so.5"})
            QVERIFY2(QFileInfo(atPostInstall + QLatin1Char('/') + QLatin1String(file)).isFile(), file);
        QVERIFY(!QFileInfo::exists(atPostInstall + QStringLiteral("/pro.desktop")));
        for (const char *entry : {"player.desktop", "korvex.desktop"})
            QCOMPARE(validateDesktopEntry(atPostInstall + QLatin1Char('/') + QLatin1String(entry)), QString());
        QVERIFY(readFile(atPostInstall + "/korvex.desktop").contains("\nName=Korvex Lights\n"));
        // The launchers start the installed programs with the library path.
        QProcess sh;
        sh.start(QStringLiteral("sh"), {atPostInstall + QStringLiteral("/Korvex.sh")});
        QVERIFY(sh.waitForFinished());
        QCOMPARE(sh.readAllStandardOutput(), QByteArray("KORVEX v1 /usr/local/lib/Qt/5.14.2/gcc_64/lib:/usr/local/lib\n"));
        QVERIFY(readFile(atPostInstall + "/setup_win_oem.sh").endsWith(" exec " + QD.toUtf8() + "/\"setup_win_oem\" \"$@\"\n"));

        const QString atDrivers = sudo.capturedFolder("installdrivers.sh");
        QCOMPARE(readFile(atDrivers + "/60-Oem.rules"), QByteArray(UdevRules));
        for (const char *file : {"libftd2xx.so.1.3.6", "libusb-0.1.so.4.4.4"})
            QVERIFY2(QFileInfo(atDrivers + QLatin1Char('/') + QLatin1String(file)).isFile(), file);
        QVERIFY(!QFileInfo::exists(installDir + "/libftd2xx.so.1.3.6"));
    }

    // A second run from the same engine asks again, replaces the files of
    // the first and ends as well as the first.
    void secondRun()
    {
        const QString installDir = work->filePath(QStringLiteral("Oem"));
        engine->SetInstallDir(installDir);
        InstallSoftware = true;
        ChosenPlayer = QStringLiteral("Player");
        answerer->expect(QStringList{"right pw"});
        QCOMPARE(run().last(), QStringLiteral("Successfull ( %1 ).").arg(installDir));
        QCOMPARE(readFile(installDir + "/Player"), program("Player"));

        server.setReply(url("Lin/Player.zip"), HttpTestServer::Reply::file(makeZip({{"Player", program("Player", "v2"), true}})));
        sudo.clearLogs();
        answerer->expect(QStringList{"wrong", "right pw"});
        QCOMPARE(run().last(), QStringLiteral("Successfull ( %1 ).").arg(installDir));
        QCOMPARE(answerer->dialogs, 2);
        QCOMPARE(readFile(installDir + "/Player"), program("Player", "v2"));
        QCOMPARE(sudo.capturedScripts(), QStringList({"postinstall.sh"}));
        QVERIFY(!QFileInfo::exists(engine->tempDir));
    }

    // Another step of the same installation still holds the journal's
    // lock (a killed run's, still ending): the run waits for it, and says
    // why, instead of hanging silently; then it completes.
    void waitsForAnotherStep()
    {
        engine->SetInstallDir(work->filePath(QStringLiteral("Oem")));
        InstallDrivers = true;
        answerer->expect(QStringList{"right pw"});
        const int lock = ::open(QFile::encodeName(engine->JournalPath() + QStringLiteral(".lock")).constData(),
                                O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(lock >= 0);
        QVERIFY(::flock(lock, LOCK_EX) == 0);
        QTimer::singleShot(2500, [lock] { ::close(lock); });
        const QStringList messages = run();
        QCOMPARE(messages.last(), QStringLiteral("Successfull ( %1 ).").arg(engine->installDir));
        QVERIFY2(messages.contains(QStringLiteral("Waiting for another step of this installation to end…")),
                 qPrintable(messages.join(QLatin1Char('\n'))));
        QVERIFY(!QFileInfo::exists(engine->JournalPath() + QStringLiteral(".lock")));
    }

    // Only USB drivers: no application packages, no menu entries, launchers
    // or post-install script; the udev rules and the driver script.
    void driversOnly()
    {
        engine->SetInstallDir(work->filePath(QStringLiteral("Oem")));
        InstallDrivers = true;
        answerer->expect(QStringList{"right pw"});
        QCOMPARE(run().last(), QStringLiteral("Successfull ( %1 ).").arg(engine->installDir));
        QCOMPARE(requested(), QStringList{"Lin/Drivers.zip"});
        QCOMPARE(sudo.capturedScripts(), QStringList({"installdrivers.sh"}));
        checkCapturedScripts();
        // Only the driver libraries are put aside, never the Qt libraries.
        const QString retired = engine->RetireOperations();
        QVERIFY(!retired.contains("retire-matching /usr/local/lib"));
        QVERIFY(retired.contains("retire \"/usr/local/lib/libftd2xx.so.1.3.6\""));
        QVERIFY(!retired.contains("/usr/local/lib/Qt"));
        QVERIFY(!retired.contains(CUnixSetupManager::Q(engine->installDir)));
        const QStringList atDrivers = QDir(sudo.capturedFolder("installdrivers.sh")).entryList(QDir::Files, QDir::Name);
        QCOMPARE(atDrivers, QStringList({"60-Oem.rules", "installdrivers.sh", "libftd2xx.so.1.3.6",
                                          "libusb-0.1.so.4.4.4", "zkinstall.log"}));
        QVERIFY(!QFileInfo::exists(engine->installDir + "/Versions.ini"));

        // The script's end, run for real where restarting udev fails (no
        // udev service, or no "service" at all): the rules are in place, so
        // the script still succeeds, and it says why udev did not restart.
        const QByteArray script = readFile(sudo.capturedScript("installdrivers.sh"));
        const int restart = script.indexOf("\nservice udev restart");
        QVERIFY(restart > 0);
        const QString bin = work->filePath(QStringLiteral("failing-bin"));
        QVERIFY(QDir().mkpath(bin));
        QVERIFY(writeFile(bin + "/service", "#!/bin/sh\nexit 1\n", AddExecute));
        QProcess sh;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PATH"), bin + QStringLiteral(":/usr/bin:/bin"));
        sh.setProcessEnvironment(environment);
        sh.start(QStringLiteral("sh"), {QStringLiteral("-c"), QString::fromUtf8("set -e" + script.mid(restart))});
        QVERIFY(sh.waitForFinished(30000));
        QCOMPARE(sh.exitCode(), 0);
        QVERIFY(sh.readAllStandardError().contains("udev was not restarted"));
    }

    // An archive that cannot be unpacked is named in the final message and
    // its application's version is not recorded.
    void brokenArchiveIsReported()
    {
        const QString installDir = work->filePath(QStringLiteral("Oem"));
        engine->SetInstallDir(installDir);
        InstallSoftware = true;
        ChosenPlayer = QStringLiteral("Player");
        ServerVersionPlayer = "2.4.1";
        server.setReply(url("Lin/Player.zip"), HttpTestServer::Reply::file("not a zip archive"));
        answerer->expect(QStringList{"right pw"});
        QCOMPARE(run().last(), QStringLiteral("Successfull ( %1 ).\n\nWARNING - Missing files :\n\nPlayer.zip").arg(installDir));
        QVERIFY(readFile(installDir + "/Versions.ini").startsWith("Player=\n"));
    }

    // A script that does not succeed ends the run "Failed", never as a
    // success, and no application is recorded as installed.
    void failedStep_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("uninstall");
        QTest::newRow("post-install") << "postinstall.sh" << false;
        QTest::newRow("drivers") << "installdrivers.sh" << false;
        QTest::newRow("uninstallation's clean-up") << "cleanup.sh" << true;
    }

    void failedStep()
    {
        QFETCH(QString, script);
        QFETCH(bool, uninstall);
        const QString installDir = work->filePath(QStringLiteral("Oem"));
        engine->SetInstallDir(installDir);
        engine->previousInstallDir = installDir;
        InstallSoftware = InstallDrivers = true;
        ChosenPlayer = QStringLiteral("Player");
        ServerVersionPlayer = "2.4.1";
        sudo.setFailingScript(script);
        answerer->expect(QStringList{"right pw"});
        const QStringList texts = run(uninstall);
        sudo.setFailingScript(QString());
        QCOMPARE(texts.last(), QStringLiteral("Failed"));
        QVERIFY(sudo.capturedScripts().contains(script));
        if (uninstall) {
            QVERIFY(server.requestedPaths().isEmpty());
        } else {
            // Rolled back: there was no installation, and there is none.
            QVERIFY(!QFileInfo::exists(installDir));
            QVERIFY(!QFileInfo::exists(engine->RecordPath()));
            QVERIFY(!QFileInfo::exists(engine->PlacedListPath()));
            QVERIFY(!QFileInfo::exists(engine->JournalPath()));
        }
    }

    // A record that cannot be written ends the run "Failed" before anything
    // is fetched or placed, and the earlier record stays whole.
    void recordWriteFailureEndsRun()
    {
        engine->SetInstallDir(work->filePath(QStringLiteral("Oem")));
        InstallSoftware = true;
        ChosenPlayer = QStringLiteral("Player");
        QVERIFY(writeFile(engine->RecordPath(), "Path=/earlier"));
        // The staged copy cannot be made: a folder holds its name.
        QVERIFY(engine->CreateTempDir());
        QVERIFY(QDir().mkpath(engine->tempDir + "/zkinstall.log/busy"));
        answerer->expect(QStringList{"right pw"});
        QCOMPARE(run().last(), QStringLiteral("Failed"));
        QCOMPARE(readFile(engine->RecordPath()), QByteArray("Path=/earlier"));
        QVERIFY(server.requestedPaths().isEmpty());
        QVERIFY(!QFileInfo::exists(engine->installDir));
        for (const QString &call : sudo.calls())
            QVERIFY2(!call.contains("--root-unpack"), qPrintable(call));
    }

    // The highest repository release accepted here, kept by root beside the
    // record: raised with the record, never lowered, never written through
    // a planted link, and read by the next run.
    void acceptedRelease_data()
    {
        QTest::addColumn<QString>("before"); // the file's content, or where a link lies
        QTest::addColumn<quint64>("release"); // of the run's verified repository
        QTest::addColumn<QByteArray>("after"); // empty: no file
        QTest::newRow("first") << "" << quint64(3) << QByteArray("3\n");
        QTest::newRow("raised") << "3\n" << quint64(4) << QByteArray("4\n");
        QTest::newRow("never lowered") << "7\n" << quint64(4) << QByteArray("7\n");
        QTest::newRow("unverified repository") << "" << quint64(0) << QByteArray();
        QTest::newRow("link at its place") << "link" << quint64(5) << QByteArray("5\n");
        QTest::newRow("link at the staged name") << "link .new" << quint64(5) << QByteArray("5\n");
    }

    void acceptedRelease()
    {
        QFETCH(QString, before);
        QFETCH(quint64, release);
        QFETCH(QByteArray, after);
        const QString path = engine->ReleasePath();
        QCOMPARE(path, work->filePath("Oem.release"));
        const QString victim = work->filePath("victim");
        QVERIFY(writeFile(victim, "keep"));
        if (before == "link")
            QVERIFY(QFile::link(victim, path));
        else if (before == "link .new")
            QVERIFY(QFile::link(victim, path + ".new"));
        else if (!before.isEmpty())
            QVERIFY(writeFile(path, before.toUtf8()));

        engine->SetInstallDir(work->filePath(QStringLiteral("Oem")));
        InstallManuals = true;
        engine->repositoryRelease = release;
        answerer->expect(QStringList{"right pw"});
        QCOMPARE(run().last(), QStringLiteral("Successfull ( %1 ).").arg(engine->installDir));
        QCOMPARE(readFile(victim), QByteArray("keep"));
        // A name prepared beside it is never used: the run's fresh names
        // are its own, and none is left once the run is complete.
        QCOMPARE(QFileInfo(path + ".new").isSymLink(), before == "link .new");
        QCOMPARE(QDir(work->path()).entryList({QStringLiteral(".zk-*")}, QDir::AllEntries | QDir::Hidden), QStringList());
        QVERIFY(!QFileInfo::exists(engine->JournalPath()));
        if (after.isEmpty()) {
            QVERIFY(!QFileInfo::exists(path));
        } else {
            QCOMPARE(readFile(path), after);
            struct stat st;
            QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
            QVERIFY(S_ISREG(st.st_mode));
            QCOMPARE(st.st_mode & 07777, mode_t(0644));
        }
        CLinuxSetupManager next;
        next.recordDir = engine->recordDir;
        next.ReadInstallRecord();
        QCOMPARE(next.acceptedRelease, after.trimmed().toULongLong());
    }

    // Folders that must not be used: the run ends at once, says why, and
    // neither asks for the password nor runs anything as root.
    void unusableInstallDir_data()
    {
        QTest::addColumn<QString>("dir");
        QTest::addColumn<QString>("reason");
        QTest::newRow("dot") << "<work>/." << "\".\"";
        QTest::newRow("dot dot") << "<work>/a/../../etc" << "\"..\"";
        QTest::newRow("relative") << "../../../etc" << "absolute";
        QTest::newRow("through a link") << "<work>/linked/Oem" << "link";
        QTest::newRow("system folder") << "/etc/Oem" << "system folder";
        QTest::newRow("usr") << "/usr" << "system folder";
        QTest::newRow("open parent") << "<work>/open/Oem" << "other users may change";
        QTest::newRow("group-writable parent") << "<work>/group/Oem" << "other users may change";
        QTest::newRow("group-writable folder") << "<work>/group" << "may be changed by other users";
        QTest::newRow("foreign files") << "<work>/foreign" << "already holds files";
    }

    void unusableInstallDir()
    {
        QFETCH(QString, dir);
        QFETCH(QString, reason);
        QVERIFY(QFile::link(QStringLiteral("/etc"), work->filePath("linked")));
        QVERIFY(QDir().mkpath(work->filePath("open")));
        QVERIFY(QFile::setPermissions(work->filePath("open"), QFileDevice::Permissions(0x7777)));
        QVERIFY(QDir().mkpath(work->filePath("group")));
        QVERIFY(QFile::setPermissions(work->filePath("group"), QFileDevice::Permissions(0x7775)));
        QVERIFY(QDir().mkpath(work->filePath("foreign")));
        QVERIFY(writeFile(work->filePath("foreign/someone-elses.txt"), "x"));
        engine->SetInstallDir(QString(dir).replace(QStringLiteral("<work>"), work->path()));
        InstallSoftware = true;
        ChosenPlayer = QStringLiteral("Player");
        answerer->expect(QStringList{"right pw"});
        const QStringList texts = run();
        QVERIFY2(texts.last().startsWith(QStringLiteral("Failed: ")) && texts.last().contains(reason), qPrintable(texts.last()));
        QCOMPARE(answerer->dialogs, 0);
        QVERIFY(sudo.calls().isEmpty());
        QVERIFY(server.requestedPaths().isEmpty());
    }

    // The folder is checked again right before root first touches it: one
    // that other users may change by then is not cleaned up, made or
    // written to.
    void folderChangedBeforeCleanup()
    {
        const QString dir = work->filePath(QStringLiteral("Oem"));
        QVERIFY(QDir().mkpath(dir));
        engine->SetInstallDir(dir);
        InstallSoftware = true;
        ChosenPlayer = QStringLiteral("Player");
        engine->passwordSource = [&](QString &password) {
            QFile::setPermissions(dir, QFileDevice::Permissions(0x7777));
            password = QStringLiteral("right pw");
            return true;
        };
        const QStringList texts = run();
        QCOMPARE(texts.last(), QStringLiteral("Failed: The installation folder %1 may be changed by other users.").arg(dir));
        QVERIFY(sudo.capturedScripts().isEmpty());
        QVERIFY(server.requestedPaths().isEmpty());
        for (const QString &call : sudo.calls())
            QVERIFY2(!call.contains(dir), qPrintable(call));
    }

    // This brand's earlier installation may be installed over.
    void earlierInstallationIsAccepted()
    {
        const QString dir = work->filePath(QStringLiteral("Oem"));
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(writeFile(dir + "/Player", "old"));
        engine->previousInstallDir = dir;
        engine->SetInstallDir(dir);
        QCOMPARE(engine->CheckInstallDir(), QString());
        engine->previousInstallDir.clear();
        QVERIFY(!engine->CheckInstallDir().isEmpty());
        QVERIFY(writeFile(engine->PlacedListPath(), (dir + "\n" + dir + "/Player\n").toUtf8()));
        QCOMPARE(engine->CheckInstallDir(), QString());
    }

    void wrongPassword_data()
    {
        QTest::addColumn<bool>("uninstall");
        QTest::newRow("install") << false;
        QTest::newRow("uninstall") << true;
    }

    // Three refused passwords: "Invalid password" and nothing else happens.
    void wrongPassword()
    {
        QFETCH(bool, uninstall);
        engine->SetInstallDir(work->filePath(QStringLiteral("Oem")));
        InstallSoftware = InstallDrivers = true;
        chooseAll();
        checkRefusedPasswords(uninstall);
    }

    // Each way a run ends: its outcome, the message the wizard shows for it
    // and the unattended exit code, together. An uninstallation always
    // reports its own outcome, whatever the run before it left behind.
    void outcomes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<SetupOutcome>("outcome");
        QTest::addColumn<QString>("message"); // <dir>: the installation folder
        QTest::addColumn<int>("exitCode");
        QTest::newRow("installed") << "install" << SetupOutcome::Succeeded << "Successfull ( <dir> )." << 0;
        QTest::newRow("package missing") << "missing package" << SetupOutcome::MissingFiles
                                         << "Successfull ( <dir> ).\n\nWARNING - Missing files :\n\nManuals.zip" << 1;
        QTest::newRow("post-install fails") << "failing script" << SetupOutcome::Failed << "Failed" << 2;
        QTest::newRow("unusable folder") << "relative folder" << SetupOutcome::Failed
                                         << "Failed: The installation folder must be an absolute path." << 2;
        QTest::newRow("cancelled download") << "cancel" << SetupOutcome::Cancelled << "Failed" << 2;
        QTest::newRow("password refused") << "wrong password" << SetupOutcome::WrongPassword << "Invalid password" << 5;
        QTest::newRow("uninstalled") << "uninstall" << SetupOutcome::Succeeded << "Successfull" << 0;
        QTest::newRow("uninstalled after missing files") << "uninstall after missing package"
                                                         << SetupOutcome::Succeeded << "Successfull" << 0;
        QTest::newRow("uninstallation's clean-up fails") << "uninstall, failing script" << SetupOutcome::Failed
                                                         << "Failed" << 2;
        QTest::newRow("uninstallation, password refused") << "uninstall, wrong password"
                                                          << SetupOutcome::WrongPassword << "Invalid password" << 5;
    }

    void outcomes()
    {
        QFETCH(QString, path);
        QFETCH(SetupOutcome, outcome);
        QFETCH(QString, message);
        QFETCH(int, exitCode);
        const QString dir = work->filePath(QStringLiteral("Oem"));
        engine->SetInstallDir(path == "relative folder" ? QStringLiteral("Oem") : dir);
        InstallManuals = true;
        const bool uninstall = path.startsWith("uninstall");
        if (path.contains("failing script")) {
            InstallSoftware = true;
            ChosenPlayer = QStringLiteral("Player");
            sudo.setFailingScript(uninstall ? "cleanup.sh" : "postinstall.sh");
        }
        if (path.contains("missing package"))
            server.setReply(url("Manuals.zip"), HttpTestServer::Reply::error(404, "Not Found"));
        if (path == "cancel") {
            server.setReply(url("Manuals.zip"), HttpTestServer::Reply::trickle(QByteArray(100000, 'x'), 100, 20));
            connect(&server, &HttpTestServer::requestReceived, engine.data(),
                    [this] { QTimer::singleShot(0, engine.data(), [this] { engine->RequestCancel(); }); });
        }
        if (path == "uninstall after missing package") {
            answerer->expect(QStringList{"right pw"});
            QVERIFY(run().last().contains("Missing files"));
            QCOMPARE(engine->Outcome(), SetupOutcome::MissingFiles);
            chooseAll();
        }
        if (uninstall)
            engine->previousInstallDir = dir;
        answerer->expect(path.contains("wrong password") ? QStringList{"a", "b", "c"} : QStringList{"right pw"});

        const QStringList texts = run(uninstall);
        sudo.setFailingScript(QString());
        disconnect(&server, nullptr, engine.data(), nullptr);
        server.dropConnections();

        message.replace(QStringLiteral("<dir>"), dir);
        QCOMPARE(engine->Outcome(), outcome);
        QCOMPARE(texts.last(), message);
        QCOMPARE(engine->OutcomeMessage(), message);
        QCOMPARE(ExitCodeFor(engine->Outcome()), exitCode);
        QVERIFY(!engine->IsRunning());
    }

    // The uninstallation works in the recorded directory, runs the full
    // clean-up script and downloads nothing.
    // An update from release A to release B that fails or is cancelled at
    // any step after the downloads began (a script, the merge, a full disk
    // at each file the run writes last, the commit itself): afterwards the
    // installation is exactly release A (every file's bytes and mode, the
    // record, the list of placed paths, Versions.ini, the accepted release,
    // no leftover), and the run says "Failed". Without a fault it is B.
    void updateFaults_data()
    {
        QTest::addColumn<QString>("kind"); // script, command, cancel or none
        QTest::addColumn<QString>("what");
        QTest::newRow("no fault") << "none" << "";
        QTest::newRow("putting aside fails") << "command" << "retire";
        QTest::newRow("merging fails") << "command" << "merge";
        QTest::newRow("post-install fails") << "script" << "postinstall.sh";
        QTest::newRow("drivers fail") << "script" << "installdrivers.sh";
        QTest::newRow("disk full at Versions.ini") << "command" << "Oem/Versions.ini";
        QTest::newRow("disk full at the list") << "command" << "Oem.files";
        QTest::newRow("disk full at the record") << "command" << "Oem.log";
        QTest::newRow("disk full at the release") << "command" << "Oem.release";
        QTest::newRow("commit fails") << "command" << "commit";
        QTest::newRow("cancel while downloading") << "cancel" << "739 Player";
        QTest::newRow("cancel while unpacking") << "cancel" << "740 Common";
        QTest::newRow("cancel at the end") << "cancel" << "731";
    }

    void updateFaults()
    {
        QFETCH(QString, kind);
        QFETCH(QString, what);
        const QString installDir = work->filePath(QStringLiteral("Oem"));
        const QStringList skip{QStringLiteral("ZkSetupTemp")};
        QStringList a;
        installReleaseA(installDir, &a);
        if (QTest::currentTestFailed())
            return;

        // Release B: a new program, changed and removed data, new firmware.
        server.setReply(url("Lin/Player.zip"), HttpTestServer::Reply::file(makeZip({{"Player", program("Player", "v2"), true}})));
        server.setReply(url("Common.zip"),
                        HttpTestServer::Reply::file(makeZip({{"Readme.txt", "readme B"}, {"System/New.txt", "new"}})));
        server.setReply(url("Firmwares.ini"), HttpTestServer::Reply::file("[Firmwares]\nDMX-USB-1=DMX-USB-1.aeb,3.3\n"));
        server.setReply(url("Manuals.zip"), HttpTestServer::Reply::file(makeZip({{"Manuals/Player.pdf", "%PDF B"}})));
        ServerVersionPlayer = "2";
        InstalledVersionPlayer = "1";
        engine->previousInstallDir = installDir;
        engine->repositoryRelease = 2;
        if (kind == "script")
            sudo.setFailingScript(what);
        if (kind == "command")
            sudo.setFailingCommand(what.contains('/') || what.contains('.') ? work->filePath(what) : what);
        if (kind == "cancel") {
            const int row = what.section(' ', 0, 0).toInt();
            const QString text = (Translate(row) + QLatin1Char(' ') + what.section(' ', 1)).trimmed();
            connect(engine.data(), &CSetupManager::message, engine.data(), [this, text](const QString &said) {
                if (said == text)
                    QTimer::singleShot(0, engine.data(), [this] { engine->RequestCancel(); });
            });
        }
        answerer->expect(QStringList{"right pw"});
        sudo.clearLogs();
        const QStringList texts = run();
        sudo.setFailingScript(QString());
        sudo.setFailingCommand(QString());
        disconnect(engine.data(), &CSetupManager::message, engine.data(), nullptr);
        // Cancelled at the end, nothing more is put in place only to be
        // taken out again.
        if (what == "731")
            QVERIFY(sudo.calls().filter(QStringLiteral("[merge]")).isEmpty());

        const QStringList now = treeSnapshot(work->path(), skip);
        if (kind == "none") {
            QCOMPARE(texts.last(), QStringLiteral("Successfull ( %1 ).").arg(installDir));
            QCOMPARE(readFile(installDir + "/Player"), program("Player", "v2"));
            QVERIFY(!QFileInfo::exists(installDir + "/Default.eff"));
            QVERIFY(!QFileInfo::exists(installDir + "/System/Colours.txt"));
            QCOMPARE(readFile(installDir + "/System/New.txt"), QByteArray("new"));
            QCOMPARE(readFile(installDir + "/Profiles/mine.zkp"), QByteArray("mine"));
            QVERIFY(readFile(installDir + "/Versions.ini").startsWith("Player=2\n"));
            QCOMPARE(readFile(engine->ReleasePath()), QByteArray("2\n"));
            QVERIFY(now.filter(QStringLiteral(".zk-")).isEmpty());
        } else {
            QCOMPARE(texts.last(), QStringLiteral("Failed"));
            QCOMPARE(engine->Outcome(), kind == "cancel" ? SetupOutcome::Cancelled : SetupOutcome::Failed);
            QVERIFY(sameTree(now, a));
        }
        QVERIFY(!QFileInfo::exists(engine->JournalPath()));
    }

    // An update whose package breaks after some of its entries were
    // unpacked: the package is missing, and nothing of it is put in place;
    // its application stays as it was, the rest is updated.
    void brokenPackageIsNotMerged()
    {
        const QString installDir = work->filePath(QStringLiteral("Oem"));
        engine->SetInstallDir(installDir);
        InstallSoftware = true;
        ChosenPlayer = QStringLiteral("Player");
        ServerVersionPlayer = "1";
        answerer->expect(QStringList{"right pw"});
        QCOMPARE(run().last(), QStringLiteral("Successfull ( %1 ).").arg(installDir));

        // The program comes first and is whole; the second entry's data is
        // damaged.
        QByteArray broken = makeZip({{"Player", program("Player", "v2"), true}, {"Player.dat", QByteArray(20000, 'd')}});
        const int second = broken.indexOf("PK\x03\x04", broken.indexOf("PK\x03\x04") + 4);
        QVERIFY(second > 0);
        const int data = second + 30 + qFromLittleEndian<quint16>(broken.constData() + second + 26)
            + qFromLittleEndian<quint16>(broken.constData() + second + 28);
        broken[data + 2] = char(broken.at(data + 2) ^ 0x55);
        server.setReply(url("Lin/Player.zip"), HttpTestServer::Reply::file(broken));
        server.setReply(url("Common.zip"), HttpTestServer::Reply::file(makeZip({{"Readme.txt", "readme B"}})));
        ServerVersionPlayer = "2";
        engine->previousInstallDir = installDir;
        answerer->expect(QStringList{"right pw"});
        const QString said = run().last();
        QVERIFY2(said.endsWith(QStringLiteral("Missing files :\n\nPlayer.zip")), qPrintable(said));
        QCOMPARE(readFile(installDir + "/Player"), program("Player"));
        QVERIFY(!QFileInfo::exists(installDir + "/Player.dat"));
        QCOMPARE(readFile(installDir + "/Readme.txt"), QByteArray("readme B"));
        QVERIFY(readFile(installDir + "/Versions.ini").startsWith("Player=\n"));
        QVERIFY(treeSnapshot(work->path()).filter(QStringLiteral(".zk-")).isEmpty());
    }

    // An uninstallation that fails at any step (putting aside, its clean-up
    // script, the commit) leaves the installation exactly as it was, and
    // says "Failed"; without a fault only the users' profiles stay.
    void uninstallFaults_data()
    {
        QTest::addColumn<QString>("kind"); // script, command or none
        QTest::addColumn<QString>("what");
        QTest::newRow("no fault") << "none" << "";
        QTest::newRow("putting aside fails") << "command" << "retire-listed";
        QTest::newRow("clean-up fails") << "script" << "cleanup.sh";
        QTest::newRow("commit fails") << "command" << "commit";
    }

    void uninstallFaults()
    {
        QFETCH(QString, kind);
        QFETCH(QString, what);
        const QString installDir = work->filePath(QStringLiteral("Oem"));
        const QStringList skip{QStringLiteral("ZkSetupTemp")};
        QStringList a;
        installReleaseA(installDir, &a);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(a.filter(QStringLiteral("/Oem/System/")).size() > 0);

        engine->previousInstallDir = installDir;
        if (kind == "script")
            sudo.setFailingScript(what);
        if (kind == "command")
            sudo.setFailingCommand(what);
        answerer->expect(QStringList{"right pw"});
        const QStringList texts = run(true);
        sudo.setFailingScript(QString());
        sudo.setFailingCommand(QString());

        const QStringList now = treeSnapshot(work->path(), skip);
        if (kind == "none") {
            QCOMPARE(texts.last(), QStringLiteral("Successfull"));
            QCOMPARE(QDir(installDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"Profiles"});
            QCOMPARE(readFile(installDir + "/Profiles/mine.zkp"), QByteArray("mine"));
            QVERIFY(!QFileInfo::exists(engine->RecordPath()));
            QVERIFY(now.filter(QStringLiteral(".zk-")).isEmpty());
        } else {
            QCOMPARE(texts.last(), QStringLiteral("Failed"));
            QCOMPARE(engine->Outcome(), SetupOutcome::Failed);
            QVERIFY(sameTree(now, a));
        }
        QVERIFY(!QFileInfo::exists(engine->JournalPath()));
    }

    // A run that was killed halfway left its journal: the next run, right
    // after the password, puts the earlier installation back (or completes
    // a committed one) before it does anything else, and says so in the
    // log; an uninstallation does the same.
    void interruptedRunIsRecovered_data()
    {
        QTest::addColumn<bool>("committed");
        QTest::addColumn<bool>("uninstall");
        QTest::newRow("killed before the commit, then installed") << false << false;
        QTest::newRow("killed after the commit, then installed") << true << false;
        QTest::newRow("killed before the commit, then uninstalled") << false << true;
    }

    void interruptedRunIsRecovered()
    {
        QFETCH(bool, committed);
        QFETCH(bool, uninstall);
        const QString installDir = work->filePath(QStringLiteral("Oem"));
        engine->SetInstallDir(installDir);
        InstallSoftware = true;
        ChosenPlayer = QStringLiteral("Player");
        answerer->expect(QStringList{"right pw"});
        QCOMPARE(run().last(), QStringLiteral("Successfull ( %1 ).").arg(installDir));
        const QStringList skip{QStringLiteral("ZkSetupTemp")};
        const QStringList a = treeSnapshot(work->path(), skip);

        // What the killed run had done: a new program swapped in, the
        // earlier data put aside, a folder staged into.
        QVERIFY(writeFile(work->filePath("Player.new"), program("Player", "v9"), AddExecute));
        QProcess step;
        step.start(QStringLiteral(SETUP_BINARY),
                   {QStringLiteral("--root-place"), QStringLiteral("--journal"), engine->JournalPath(), QStringLiteral("scratch"),
                    engine->StagePath(), QStringLiteral("retire"), installDir + QStringLiteral("/System"), QStringLiteral("file"),
                    QStringLiteral("755"), work->filePath("Player.new"), installDir + QStringLiteral("/Player")});
        QVERIFY(step.waitForFinished(30000));
        QCOMPARE(step.exitCode(), 0);
        QCOMPARE(readFile(installDir + "/Player"), program("Player", "v9"));
        QVERIFY(!QFileInfo::exists(installDir + "/System"));
        if (committed) {
            QFile journal(engine->JournalPath());
            QVERIFY(journal.open(QIODevice::Append));
            journal.write("commit\n");
        }
        QFile::remove(work->filePath("Player.new"));

        QStringList logged;
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &text) { recoveryLog() << text; });
        recoveryLog().clear();
        QLoggingCategory::setFilterRules(QStringLiteral("setup.info=true"));
        CLinuxSetupManager *next = new CLinuxSetupManager;
        next->tempDir = engine->tempDir;
        next->recordDir = engine->recordDir;
        next->SetInstallDir(installDir);
        next->previousInstallDir = installDir;
        engine.reset(next);
        // The next run fails at once after the recovery, so that what is on
        // disk is only what the recovery made.
        sudo.setFailingCommand(uninstall ? QStringLiteral("retire-listed") : QStringLiteral("scratch"));
        answerer->expect(QStringList{"right pw"});
        const QStringList texts = run(uninstall);
        sudo.setFailingCommand(QString());
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
        logged = recoveryLog();
        QCOMPARE(texts.last(), QStringLiteral("Failed"));
        QVERIFY2(logged.filter(committed ? "was found and completed" : "was found and rolled back").size() == 1,
                 qPrintable(logged.join('\n')));
        QVERIFY(!QFileInfo::exists(engine->JournalPath()));
        const QStringList now = treeSnapshot(work->path(), skip);
        if (committed) {
            QCOMPARE(readFile(installDir + "/Player"), program("Player", "v9"));
            QVERIFY(!QFileInfo::exists(installDir + "/System"));
            QVERIFY(now.filter(QStringLiteral(".zk-")).isEmpty());
        } else {
            QVERIFY(sameTree(now, a));
        }
    }

    void uninstall()
    {
        const QString previous = work->filePath(QStringLiteral("old \"install\""));
        QVERIFY(QDir().mkpath(previous));
        engine->previousInstallDir = previous;
        chooseAll();
        answerer->expect(QStringList{"right pw"});
        QCOMPARE(run(true), QStringList{"Successfull"});
        QCOMPARE(engine->installDir, previous);
        QVERIFY(server.requestedPaths().isEmpty());
        QCOMPARE(sudo.capturedScripts(), QStringList{"cleanup.sh"});
        QString expected = QString::fromUtf8(UninstallCleanup);
        expected.replace(QStringLiteral("\"/usr/local/bin/Oem\""), CUnixSetupManager::Q(previous));
        QCOMPARE(QString::fromUtf8(readFile(sudo.capturedScript("cleanup.sh"))), expected);
        QVERIFY(!QFileInfo::exists(engine->tempDir));
    }

    // After the clean-up, root removes exactly the paths the installations
    // listed, the folders they leave empty, the log's copy, the list and
    // the record; what users made in the folder since stays, with its
    // folder. A listed folder that is a link by now is not followed: what
    // it leads to stays.
    void uninstallRemovesListedPaths()
    {
        const QString dir = work->filePath(QStringLiteral("Oem $x"));
        const QString elsewhere = work->filePath(QStringLiteral("elsewhere"));
        for (const QString &folder : {dir + "/Shows", dir + "/System/Sub", elsewhere})
            QVERIFY(QDir().mkpath(folder));
        for (const QString &file : {dir + "/Player", dir + "/System/Sub/a.txt", dir + "/System/b.txt", dir + "/Shows/mine.show",
                                    dir + "/Setup.log", dir + "/Versions.ini", elsewhere + "/a.txt", elsewhere + "/Sub/"})
            QVERIFY(file.endsWith('/') ? QDir().mkpath(file) : writeFile(file, "x"));
        QVERIFY(QFile::link(dir + "/Player", work->filePath("link")));
        QVERIFY(QFile::link(elsewhere, dir + "/Data"));
        QStringList listed{dir, dir + "/Player", dir + "/System", dir + "/System/Sub", dir + "/System/Sub/a.txt",
                           dir + "/System/b.txt", dir + "/Shows", dir + "/Data", dir + "/Data/a.txt", dir + "/Data/Sub",
                           work->filePath("link")};
        QVERIFY(writeFile(engine->PlacedListPath(), (listed.join('\n') + '\n').toUtf8()));
        QVERIFY(writeFile(engine->RecordPath(), ("Path=" + dir).toUtf8()));
        QVERIFY(writeFile(engine->ReleasePath(), "5\n"));
        engine->previousInstallDir = dir;
        answerer->expect(QStringList{"right pw"});
        QCOMPARE(run(true), QStringList{"Successfull"});
        QCOMPARE(sudo.capturedScripts(), QStringList{"cleanup.sh"});
        for (const char *gone : {"/Player", "/System", "/Setup.log", "/Versions.ini", "/Data"})
            QVERIFY2(!QFileInfo::exists(dir + gone) && !QFileInfo(dir + gone).isSymLink(), gone);
        QVERIFY(!QFileInfo(work->filePath("link")).isSymLink());
        QVERIFY(QFileInfo(dir + "/Shows/mine.show").isFile());
        QVERIFY(QFileInfo(elsewhere + "/a.txt").isFile());
        QVERIFY(QFileInfo(elsewhere + "/Sub").isDir());
        QVERIFY(!QFileInfo::exists(engine->PlacedListPath()));
        QVERIFY(!QFileInfo::exists(engine->RecordPath()));
        // A later installation still refuses releases older than the last one.
        QCOMPARE(readFile(engine->ReleasePath()), QByteArray("5\n"));
    }
};

QTEST_MAIN(TestLinuxEngine)
#include "tst_linuxengine.moc"
