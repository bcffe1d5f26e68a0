// The Windows engine's whole run against the test HTTP server and the
// simulated Windows layer: queue, unpacking, clean-up, registration,
// shortcuts, the renamed setup program, the elevated driver installers and
// the uninstallation.

#include "HttpTestServer.h"
#include "WinEngineFixture.h"

#include "branding/OemBrand.h"
#include "config/InstallData.h"
#include "translation/Translation.h"

#include <QMap>
#include <algorithm>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace WinPlatform;
using namespace WinTest;
using WinSimulation::CallKind;

namespace {

const RegRoot HKLM = RegRoot::LocalMachine;
// Written only by a run that installs software: queue() and midiOnly() check that the key is
// absent when nothing but drivers was chosen. WOW6432Node is the 32-bit view of the registry on
// 64-bit Windows, so the same path without it names a different key.
const QString UninstallKey = QStringLiteral("SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Oem");
// Compared as it stands with the source path of the recorded CopyFile calls, and turned into a
// file on disk through Local(). The name must match the entry in Win/Drivers.zip that
// initTestCase() packs.
const QString DriverInstaller = QStringLiteral("C:\\Oem\\Drivers\\usb dmx drivers.exe");
const QString MidiInstaller = QStringLiteral("C:\\Oem\\loopMIDISetup.exe");
// The publisher the engine is built to trust in these tests, and another one.
const Signer Publisher = {L"Zk Test Drivers", std::string(64, 'A')};
// Signs the "other" row of installers(): the signature itself verifies, but driverPublishers does
// not name this signer, so the installer must still not be started.
const Signer OtherPublisher = {L"Other Vendor", std::string(64, 'B')};

// Gives each program its own content, so a test can tell by the bytes which file was copied,
// renamed or started. Signatures are registered by content too, so the argument has to be repeated
// exactly wherever the same program is meant.
QByteArray Exe(const char *name)
{
    // The explicit length of 22 is needed because the literal holds two zero bytes: without it the
    // array would end after "MZ". It counts 4 bytes up to the second zero and 18 for the text
    // after it, so it must change along with the text. Exe("Setup") is 22 + 5 + 1 = 28 bytes long.
    return QByteArray("MZ\0\0Demo stand-in for ", 22) + name + "\n";
}

// Keeps the zero bytes in Exe() contents, because toStdString() goes by the array's length and not
// by a terminator.
std::string Bytes(const QByteArray &data)
{
    return data.toStdString();
}

// Lists files, not folders, so an empty folder, a missing one and one that holds nothing but empty
// folders give the same empty list. The iterator does not follow directory links, so files behind
// a link are not listed. Tests that care about left-over folders use entryList() instead.
QStringList FilesBelow(const QString &dir)
{
    QStringList files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(dir).relativeFilePath(it.next());
    // The iterator promises no order. The expected lists must therefore be in the order of
    // QString's comparison, which puts capitals before small letters: "Versions.ini" comes before
    // "oem.cfg".
    files.sort();
    return files;
}

} // namespace

// One object serves the whole run, and the code under test works on globals as well, so what one
// test leaves behind reaches the next unless init() resets it. The packages are the exception:
// built once and then only read. A test sets its choices, serves the packages, lets an engine run,
// and compares the server's log, the events, the simulated calls and the disk.
class TestWinEngine : public QObject
{
    Q_OBJECT

    HttpTestServer &server = HttpTestServer::shared();
    // Declared before the engine and so destroyed after it: the engine's temporary folder lies
    // inside this one.
    QScopedPointer<QTemporaryDir> work;
    QScopedPointer<CWinSetupManager> engine;
    QMap<QString, QByteArray> packages; // path below the installer folder -> body
    // The path UseHome() returns, used directly in file calls, unlike the C:/ paths, which go
    // through Local() first.
    QString desktop;
    // ServerBaseUrl is a global that init() points at the test server; cleanupTestCase() puts this
    // value back.
    QString savedBaseUrl;
    QStringList events;                 // messages, "<hide>", "<show>", "<done>"
    // How many simulated calls had been made when the signal came, which is also the index of the
    // first call after it. The value -1 means the signal has not come in this test.
    int callsAtHide = -1;
    int callsAtShow = -1;

    // Has to follow init(), which clears the replies. The names in except are keys of packages,
    // such as "Win/Drivers.zip". A test that wants another body for one package calls setReply()
    // for it afterwards, so that its reply replaces the one set here.
    void serveAll(const QStringList &except = {})
    {
        for (auto it = packages.cbegin(); it != packages.cend(); ++it) {
            if (!except.contains(it.key()))
                server.setReply("/Setup_install/" + it.key(), HttpTestServer::Reply::file(it.value()));
        }
    }

    // Stands for a fresh start of the installer: the old engine goes, together with its
    // connections, while the simulated registry, the disk and the global choices stay. The events
    // are not cleared here, so a test that compares the whole list after a second start must clear
    // them itself.
    void newEngine()
    {
        engine.reset(new CWinSetupManager);
        engine->tempDir = work->filePath(QStringLiteral("ZkSetupTemp"));
        // The signer is named by its name here; installers() replaces the list with its row's,
        // which may hold a certificate hash or nothing.
        engine->driverPublishers = QStringList{QString::fromStdWString(Publisher.name)};
        connect(engine.data(), &CSetupManager::message, this, [this](const QString &text) { events << text; });
        connect(engine.data(), &CSetupManager::done, this, [this] { events << "<done>"; });
        connect(engine.data(), &CSetupManager::hide, this, [this] {
            events << "<hide>";
            // Taken inside the signal, so that calls made before the wizard hides stay below this
            // index and those made after it start exactly at it.
            callsAtHide = int(WinSimulation::Calls().size());
        });
        connect(engine.data(), &CSetupManager::show, this, [this] {
            events << "<show>";
            callsAtShow = int(WinSimulation::Calls().size());
        });
    }

    // Install() and wait for the end of the run; returns the final message.
    QString install()
    {
        // The spy must exist before Install(), because a refused run emits done() before Install()
        // returns, as a missing parent folder does.
        QSignalSpy done(engine.data(), &CSetupManager::done);
        engine->Install();
        // wait() waits for a further signal, so calling it after done() has already come would sit
        // out the full 20 seconds.
        if (done.isEmpty())
            done.wait(20000);
        // A timeout or a repeated done() comes back as text, because the QVERIFY macros cannot be
        // used in a function that returns a value. The caller's QCOMPARE then fails and shows the
        // count, 0 after a timeout.
        if (done.count() != 1)
            return QStringLiteral("<done() emitted %1 times>").arg(done.count());
        // The final message is the event just before the last "<done>". For a refused run the
        // events are the text and "<done>", so last is 1 and entry 0 is returned. If nothing came
        // before "<done>", the result is empty.
        const int last = events.lastIndexOf("<done>");
        return last > 0 ? events.at(last - 1) : QString();
    }

    // Cuts the 15 characters of "/Setup_install/" off by length, without comparing them, so that
    // the rest can be matched with the keys of packages. The order is that of the server's log,
    // which the tests compare too.
    QStringList requested() const
    {
        QStringList paths;
        for (const QString &path : server.requestedPaths())
            paths << path.mid(QStringLiteral("/Setup_install/").size());
        return paths;
    }

    // The calls made while the wizard was hidden.
    std::vector<WinSimulation::Call> callsWhileHidden() const
    {
        const auto calls = WinSimulation::Calls();
        // Without this check the iterators below would lie outside the list when the wizard was
        // not hidden, or was hidden and not shown again.
        if (callsAtHide < 0 || callsAtShow < callsAtHide)
            return {};
        // The end is exclusive: with 30 calls at "<hide>" and 35 at "<show>", the result is calls
        // 30 to 34.
        return std::vector<WinSimulation::Call>(calls.begin() + callsAtHide, calls.begin() + callsAtShow);
    }

    // The text given to an application is also the name of its shortcut: ChosenPro2 = "Pro 2"
    // leads to "Pro 2.lnk", although the program is Pro2.exe. The 3D program and the device tool
    // are installed without a shortcut.
    static void chooseAll()
    {
        InstallSoftware = InstallManuals = InstallProfiles = InstallDrivers = InstallMidi = true;
        ChosenPlayer = "Player";
        ChosenPro = "Pro";
        ChosenPro2 = "Pro 2";
        ChosenKorvex = "Korvex";
        ChosenSkydome = "SkyDome";
        Chosen3D = "3D Visualizer";
        ChosenDeviceTool = NameDeviceTool;
    }

private slots:
    // Qt Test finds these four by name. The first and the last run once, while init() and
    // cleanup() run around each test and around each row of its table. A slot ending in _data
    // fills the table for the test of the same name, and the tests run in the order they are
    // declared.
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void fullInstallation();
    void queue_data();
    void queue();
    void midiOnly();
    void installers_data();
    void installers();
    void installerSwappedAfterCheck();
    void installFolder_data();
    void installFolder();
    void cleanupKeepsLinkTargets();
    void reinstallRemovesPrevious();
    void brokenArchiveIsMissing();
    void missingParentDirectory();
    void cancelSkipsIntegration();
    void unzipKeepsEventsFlowing();
    void uninstall_data();
    void uninstall();
    void uninstallFindsRecordedStartMenu();
    void startMenuFolderTaken();
    void desktopThroughLink_data();
    void desktopThroughLink();
    void desktopHeldForTheRun();
    void desktopMadeLinkDuringRun_data();
    void desktopMadeLinkDuringRun();
};

void TestWinEngine::initTestCase()
{
    // The server is shared within the process and may already be listening, in which case it is
    // used as it is.
    QVERIFY(server.isListening() || server.start());
    LoadTranslationTables(QStringLiteral(":/Setup/Resources/"));
    savedBaseUrl = ServerBaseUrl;
    // The blanks in the name put blanks into every path below it, so a path that is split or
    // quoted wrongly on its way shows up as a failure.
    work.reset(new QTemporaryDir(QDir::tempPath() + QStringLiteral("/Zk Win Engine XXXXXX")));
    QVERIFY(work->isValid());
    desktop = UseHome(work->filePath(QStringLiteral("home")));
    WinSimulation::SetRoot(W(work->filePath(QStringLiteral("drives"))));

    // The packages as the server's content contract describes them.
    const QString scratch = work->filePath(QStringLiteral("scratch.zip"));
    // The same scratch file is written anew for each archive; what is kept in packages is its
    // content. A name ending in a slash with an empty body is the entry for a folder.
    packages["Common.zip"] = Zip(scratch, {{"Default.eff", "eff"}, {"Readme.txt", "readme"}, {"System/", {}},
                                           {"System/Colours.txt", "colours"}});
    packages["Firmwares.zip"] = Zip(scratch, {{"DMX-USB-1.aeb", "fw1"}, {"DMX-USB-2.aeb", "fw2"}});
    // This and the .cfg file are served as they are, not as archives. The engine has to put them
    // into the installation folder without trying to unpack them.
    packages["Firmwares.ini"] = "[Firmwares]\nDMX-USB-1=DMX-USB-1.aeb,3.2\n";
    packages["OEM/oem/oem.cfg"] = "6f656d\n";
    packages["Manuals.zip"] = Zip(scratch, {{"Manuals/", {}}, {"Manuals/Player.pdf", "%PDF"}});
    packages["Profiles.zip"] = Zip(scratch, {{"Profiles/", {}}, {"Profiles/Generic/", {}},
                                             {"Profiles/Generic/Dimmer.zkp", "dimmer"}});
    packages["Win/Qt.zip"] = Zip(scratch, {{"Qt/", {}}, {"Qt/plugins/", {}}, {"Qt/plugins/platforms/", {}},
                                           {"Qt/plugins/platforms/qwindows.dll", Exe("qwindows.dll")},
                                           {"Qt5Core.dll", Exe("Qt5Core.dll")}});
    packages["Win/Misc.zip"] = Zip(scratch, {{"zkmisc.dll", Exe("zkmisc.dll")}});
    // The content is made from the bare name, without ".exe": loopMIDISetup.exe holds
    // Exe("loopMIDISetup"), whereas the driver installer below holds Exe("usb dmx drivers.exe").
    // init() registers the signatures for exactly these bytes, so a change here must be made there
    // as well.
    for (const char *name : {"Player", "Pro", "Pro2", "KORVEX", "3D", "DeviceTool", "Setup", "loopMIDISetup"}) {
        const QString exe = QString::fromLatin1(name) + ".exe";
        packages["Win/" + QString::fromLatin1(name) + ".zip"] = Zip(scratch, {{exe, Exe(name)}});
    }
    // Kept out of the loop because the program inside is not named after its package.
    packages["Win/SkyDome.zip"] = Zip(scratch, {{"Sky-Dome 2.exe", Exe("Sky-Dome 2.exe")}});
    packages["Win/3D_Data.zip"] = Zip(scratch, {{"3D_Data/", {}}, {"3D_Data/Models/", {}},
                                                {"3D_Data/Models/Stage.obj", "o stage"}});
    packages["Win/Drivers.zip"] = Zip(scratch, {{"Drivers/", {}}, {"Drivers/usb dmx drivers.exe", Exe("usb dmx drivers.exe")}});
    // Stops here with the package's name, so that an archive that could not be made does not turn
    // up later as a missing file in some test.
    for (auto it = packages.cbegin(); it != packages.cend(); ++it)
        QVERIFY2(!it.value().isEmpty(), qPrintable(it.key()));
}

// Resets the process-wide state that an earlier test or row may have changed. A global that a new
// test sets needs its reset here, unless ResetInstallData() already covers it, or the result will
// depend on the order of the tests.
void TestWinEngine::init()
{
    WinSimulation::Reset();
    ResetInstallData();
    // Set after ResetInstallData(), so that, whatever it leaves in them, a test starts with
    // nothing switched on and names what it wants itself.
    InstallSoftware = InstallDrivers = InstallManuals = InstallProfiles = InstallMidi = false;
    OemApply(0, OemAppSetup);
    ServerBaseUrl = server.url(QStringLiteral("/Setup_install/")).toString();
    server.clearReplies();
    server.clearLog();
    // Removes what earlier rows installed. The two folders made next belong to the bare system
    // that a run starts from; the folders for the elevated starts are made inside C:\Windows\Temp.
    QDir(Local("C:/")).removeRecursively();
    QVERIFY(QDir().mkpath(Local("C:/Windows/Temp")));
    QVERIFY(QDir().mkpath(Local("C:/ProgramData")));
    // A signature belongs to the content and not to a path. The copy an engine makes of an
    // installer therefore carries it along, while a file whose bytes were changed loses it.
    WinSimulation::SetSignature(Bytes(Exe("usb dmx drivers.exe")), ErrorSuccess, Publisher);
    WinSimulation::SetSignature(Bytes(Exe("loopMIDISetup")), ErrorSuccess, Publisher);
    // A test that made the desktop or its folder a link left it so.
    for (const QString &path : {desktop, QFileInfo(desktop).absolutePath()}) {
        // isSymLink() also recognises a link whose target is gone, as here, where drive C: has
        // just been emptied; exists() would say no. The link has to go before the desktop is made
        // again, or the new folder would be looked for behind it.
        if (QFileInfo(path).isSymLink())
            QVERIFY(QFile::remove(path));
    }
    QDir(desktop).removeRecursively();
    QVERIFY(QDir().mkpath(desktop));
    events.clear();
    callsAtHide = callsAtShow = -1;
    // fullInstallation() and brokenArchiveIsMissing() compare Versions.ini with these numbers
    // literally.
    ServerVersionPlayer = "2.4.1";
    ServerVersionPro = "3.10.0";
    ServerVersionPro2 = "1.7.2";
    ServerVersionKorvex = "1.2.0";
    ServerVersionSkydome = "2.0.5";
    ServerVersion3D = "1.1.3";
    // Comes last so that the constructor runs with the brand, the registry and the disk already
    // reset.
    newEngine();
}

void TestWinEngine::cleanup()
{
    // The engine has to be gone before the counts are taken, so that what it closes in its
    // destructor does not count as left open. This runs after each row, so a leaked key or handle
    // is reported for the row that caused it.
    engine.reset();
    QCOMPARE(WinSimulation::OpenKeyCount(), 0);
    QCOMPARE(WinSimulation::OpenHandleCount(), 0);
}

void TestWinEngine::cleanupTestCase()
{
    ServerBaseUrl = savedBaseUrl;
}

void TestWinEngine::fullInstallation()
{
    chooseAll();
    serveAll();
    QCOMPARE(engine->installDir, QStringLiteral("C:/Oem"));

    QCOMPARE(install(), QStringLiteral("Successfull ( C:/Oem )."));
    // The comparison covers the order as well: the common files come first, the setup program
    // after the applications, the driver packages last. These are 19 names, one for each entry in
    // packages, so nothing is fetched twice.
    QCOMPARE(requested(), QStringList({"Common.zip", "Firmwares.zip", "Firmwares.ini", "OEM/oem/oem.cfg", "Manuals.zip",
                                       "Profiles.zip", "Win/Qt.zip", "Win/Misc.zip", "Win/Player.zip", "Win/Pro.zip",
                                       "Win/Pro2.zip", "Win/KORVEX.zip", "Win/SkyDome.zip", "Win/3D.zip",
                                       "Win/3D_Data.zip", "Win/DeviceTool.zip", "Win/Setup.zip", "Win/Drivers.zip",
                                       "Win/loopMIDISetup.zip"}));
    QVERIFY(engine->missingFiles.isEmpty());
    // The first archive is unpacked before the second download is announced: the two steps
    // alternate, and unpacking does not wait for the end of the queue.
    QCOMPARE(events.mid(0, 3), QStringList({"Downloading Common", "Uncompress Common", "Downloading Firmwares"}));
    QVERIFY(events.contains("Uncompress 3D_Data"));
    // Firmwares.zip is unpacked, Firmwares.ini and the .cfg file are not.
    QCOMPARE(events.count("Downloading Firmwares"), 2);
    // The message leaves out the extension, so Firmwares.zip and Firmwares.ini both count as
    // "Downloading Firmwares". One unpacking for two downloads shows that the .ini file was left
    // as it is.
    QCOMPARE(events.count("Uncompress Firmwares"), 1);
    QVERIFY(!events.contains("Uncompress oem"));
    QCOMPARE(events.mid(events.size() - 6),
             QStringList({"Uncompress loopMIDISetup", "Finalize installation", "<hide>", "<show>",
                          "Successfull ( C:/Oem ).", "<done>"}));

    // Unpacked into the installation directory, archives gone, the setup
    // program under its brand name, the MIDI installer removed after its run.
    const QString dir = Local("C:/Oem");
    // The list is complete and FilesBelow() includes hidden files, so a forgotten archive, a file
    // left in the staging folder, Setup.exe under its old name or the MIDI installer would make it
    // fail.
    QCOMPARE(FilesBelow(dir), QStringList({"3D.exe", "3D_Data/Models/Stage.obj", "DMX-USB-1.aeb", "DMX-USB-2.aeb",
                                           "Default.eff", "DeviceTool.exe", "Drivers/usb dmx drivers.exe",
                                           "Firmwares.ini", "KORVEX.exe", "Manuals/Player.pdf", "Player.exe", "Pro.exe",
                                           "Pro2.exe", "Profiles/Generic/Dimmer.zkp", "Qt/plugins/platforms/qwindows.dll",
                                           "Qt5Core.dll", "Readme.txt", "Sky-Dome 2.exe", "System/Colours.txt",
                                           "Versions.ini", "oem.cfg", "setup_win_oem.exe", "zkmisc.dll"}));
    // The content shows that this is the program from Setup.zip under its new name.
    QCOMPARE(readFile(dir + "/setup_win_oem.exe"), Exe("Setup"));
    QCOMPARE(readFile(dir + "/Versions.ini"),
             QByteArray("Player=2.4.1\nPro=3.10.0\nPro2=1.7.2\nKorvex=1.2.0\nSkydome=2.0.5\n3D=1.1.3"));
    QVERIFY(!QFile::exists(engine->tempDir));

    // Registry: install record, uninstall entry, four document types.
    QCOMPARE(RegText(HKLM, "SOFTWARE\\Classes\\Oem"), QStringLiteral("C:/Oem"));
    // The uninstall entry uses backslashes, while the install record above keeps the forward
    // slashes of installDir. Both spellings are part of what is checked.
    QCOMPARE(RegText(HKLM, UninstallKey, "UninstallString"), QStringLiteral("C:\\Oem\\setup_win_oem.exe"));
    QCOMPARE(RegText(HKLM, UninstallKey, "DisplayIcon"), QStringLiteral("C:\\Oem\\setup_win_oem.exe,0"));
    // The program and the document each stand in quotation marks, because either path may contain
    // blanks. Windows puts the document's path in place of %1.
    QCOMPARE(RegText(HKLM, "SOFTWARE\\Classes\\korvex.zk4\\shell\\open\\command"),
             QStringLiteral("\"C:\\Oem\\KORVEX.exe\" \"%1\""));
    // These belong to Player, Pro, Pro2 and KORVEX in this order, so the numbers do not run in
    // sequence. SkyDome and the 3D program register no document type.
    for (const char *ext : {".zk2", ".zk3", ".zk5", ".zk4"})
        QVERIFY(WinSimulation::KeyExists(HKLM, W("SOFTWARE\\Classes\\" + QString::fromLatin1(ext) + "\\OpenWithProgIds")));

    // Shortcuts for the five applications that have one, on the desktop and
    // in the brand's Start-menu folder, which the install record names.
    const QStringList links({"Korvex.lnk", "Player.lnk", "Pro 2.lnk", "Pro.lnk", "SkyDome.lnk"});
    QCOMPARE(QDir(desktop).entryList(QDir::Files, QDir::Name), links);
    QCOMPARE(QDir(Local(StartMenuOem)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
             links);
    for (const QString &place : {desktop, Local(StartMenuOem)}) {
        // LinkText() joins the target, the working folder, the icon with its index and the chosen
        // name. SkyDome and Pro 2 are looked at because their program names differ from their
        // shortcut names.
        QCOMPARE(LinkText(place + "/SkyDome.lnk"),
                 QStringLiteral("C:\\Oem\\Sky-Dome 2.exe | C:\\Oem | C:\\Oem\\Sky-Dome 2.exe,0 | SkyDome"));
        QCOMPARE(LinkText(place + "/Pro 2.lnk"), QStringLiteral("C:\\Oem\\Pro2.exe | C:\\Oem | C:\\Oem\\Pro2.exe,0 | Pro 2"));
    }
    // The uninstallation goes by this value and not by the usual place, as
    // uninstallFindsRecordedStartMenu() shows.
    QCOMPARE(RegText(HKLM, "SOFTWARE\\Classes\\Oem", "StartMenuFolder"),
             QString(StartMenuOem).replace('/', '\\'));

    // While hidden: each installer copied into a new folder that only the
    // administrators and the system may change, its signature checked
    // there, started from there; the folder goes afterwards.
    const auto hidden = callsWhileHidden();
    // Five calls for each of the two installers. As QCOMPARE leaves the test when it fails, this
    // also keeps the indexes below inside the list.
    QCOMPARE(hidden.size(), size_t(10));
    const QString installers[] = {DriverInstaller, MidiInstaller};
    const QByteArray contents[] = {Exe("usb dmx drivers.exe"), Exe("loopMIDISetup")};
    for (size_t i = 0; i < 2; ++i) {
        // The five calls are: folder made, installer copied, signature checked, installer started,
        // folder removed. The second installer's begin at index 5.
        const WinSimulation::Call *call = &hidden[5 * i];
        QCOMPARE(call[0].kind, CallKind::FolderCreate);
        const QString folder = Q(call[0].file);
        // The rest of the name differs from run to run, so only the beginning can be compared.
        QVERIFY2(folder.startsWith("C:\\Windows\\Temp\\Oem Setup "), qPrintable(folder));
        // The owner matters as much as the list: on Windows the owner of a folder may rewrite its
        // access list, so an owner other than the administrators could let himself in again.
        QVERIFY(call[0].owner == Trustee::Administrators);
        // Exactly two entries: a third would give someone else access to the folder between the
        // check and the start.
        QCOMPARE(call[0].access.size(), size_t(2));
        QVERIFY(call[0].access[0].trustee == Trustee::Administrators && call[0].access[0].rights == FileAllAccess);
        QVERIFY(call[0].access[1].trustee == Trustee::System && call[0].access[1].rights == FileAllAccess);
        const QString copy = folder + '\\' + installers[i].section('\\', -1);
        QCOMPARE(call[1].kind, CallKind::CopyFile);
        QCOMPARE(Q(call[1].file), installers[i]);
        QCOMPARE(Q(call[1].destination), copy);
        // The copy is checked, not the original. The user may change the original at any moment,
        // so a check made there would say nothing about the file that is started later.
        QCOMPARE(call[2].kind, CallKind::VerifyTrust);
        QCOMPARE(Q(call[2].file), copy);
        QCOMPARE(call[3].kind, CallKind::ShellExecute);
        QCOMPARE(Q(call[3].file), copy);
        // The shell's verb for a start with administrator rights, the one that makes Windows ask
        // the user.
        QCOMPARE(Q(call[3].verb), QStringLiteral("runas"));
        QCOMPARE(Q(call[3].arguments), QString());
        // The simulation keeps the file's content as it was at the start. It could not be read
        // afterwards, because the folder is removed right after.
        QCOMPARE(QByteArray::fromStdString(call[3].content), contents[i]);
        QCOMPARE(call[4].kind, CallKind::RemoveTree);
        QCOMPARE(Q(call[4].file), folder);
        for (int k = 0; k < 5; ++k)
            QCOMPARE(call[k].result, ErrorSuccess);
    }
    QCOMPARE(QDir(Local("C:/Windows/Temp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    // No installer ran before the wizard was hidden.
    const auto all = WinSimulation::Calls();
    // Signature checks count as well: the whole sequence for the installers belongs after
    // "<hide>".
    for (int i = 0; i < callsAtHide; ++i)
        QVERIFY(all[size_t(i)].kind != CallKind::ShellExecute && all[size_t(i)].kind != CallKind::VerifyTrust);

    // The installation directory got its own access list, once, before the
    // first file was placed in it: only the installing user and the
    // administrators may change it, the other users read and run.
    // The administrators own it from then on.
    int accessCalls = 0;
    int ownerCalls = 0;
    bool copied = false;
    for (const auto &call : all) {
        if (call.kind == CallKind::CopyFile)
            copied = true;
        if (call.kind == CallKind::FolderOwner) {
            ++ownerCalls;
            // The owner is set before the access list, and both before the first copy. In the
            // opposite order a former owner could still change the new list.
            QVERIFY(!copied && accessCalls == 0);
            QCOMPARE(Q(call.file), QStringLiteral("C:\\Oem"));
            QVERIFY(call.owner == Trustee::Administrators);
            QCOMPARE(call.result, ErrorSuccess);
        }
        if (call.kind != CallKind::FolderAccess)
            continue;
        ++accessCalls;
        QVERIFY(!copied);
        QCOMPARE(Q(call.file), QStringLiteral("C:\\Oem"));
        QCOMPARE(call.result, ErrorSuccess);
        // The three entries are full access for the installing user and for the administrators,
        // and reading and running for the other users.
        QCOMPARE(call.access.size(), size_t(3));
        QVERIFY(call.access[0].trustee == Trustee::CurrentUser && call.access[0].rights == FileAllAccess);
        QVERIFY(call.access[1].trustee == Trustee::Administrators && call.access[1].rights == FileAllAccess);
        QVERIFY(call.access[2].trustee == Trustee::Users && call.access[2].rights == FileReadAndExecute);
    }
    // The checks inside the loop also hold when no such call was made, so these counts are what
    // proves that both steps took place.
    QCOMPARE(accessCalls, 1);
    QCOMPARE(ownerCalls, 1);
}

void TestWinEngine::queue_data()
{
    // The queue is compared with its order, and the extensions are those expected in the registry:
    // queue() checks that the others of the four are absent.
    QTest::addColumn<QStringList>("chosen"); // application keys, "DeviceTool", "Drivers", "Midi", "Manuals", "Profiles"
    QTest::addColumn<QStringList>("queue");
    QTest::addColumn<QStringList>("programs");
    QTest::addColumn<QStringList>("shortcuts");
    QTest::addColumn<QStringList>("extensions");

    // These four come with any choice of software and are absent when only a driver is chosen.
    const QStringList common = {"Common.zip", "Firmwares.zip", "Firmwares.ini", "OEM/oem/oem.cfg"};
    QTest::newRow("only Pro2") << QStringList{"Pro2"}
                               << common + QStringList{"Win/Qt.zip", "Win/Misc.zip", "Win/Pro2.zip", "Win/Setup.zip"}
                               << QStringList{"Pro2.exe", "setup_win_oem.exe"} << QStringList{"Pro2 App.lnk"}
                               << QStringList{".zk5"};
    // Neither program has a shortcut or a document type, so both lists are empty although software
    // is installed. 3D brings a second package, 3D_Data.
    QTest::newRow("3D and the device tool, with manuals")
        << QStringList{"3D", "DeviceTool", "Manuals"}
        << common + QStringList{"Manuals.zip", "Win/Qt.zip", "Win/Misc.zip", "Win/3D.zip", "Win/3D_Data.zip",
                                "Win/DeviceTool.zip", "Win/Setup.zip"}
        << QStringList{"3D.exe", "DeviceTool.exe", "setup_win_oem.exe"} << QStringList() << QStringList();
    // Skydome is named first but fetched after Player: the queue has its own order and does not
    // follow that of the choices. The profiles stand between the common files and Qt.
    QTest::newRow("Skydome and Player, with profiles and drivers")
        << QStringList{"Skydome", "Player", "Profiles", "Drivers"}
        << common + QStringList{"Profiles.zip", "Win/Qt.zip", "Win/Misc.zip", "Win/Player.zip", "Win/SkyDome.zip",
                                "Win/Setup.zip", "Win/Drivers.zip"}
        << QStringList{"Player.exe", "Sky-Dome 2.exe", "setup_win_oem.exe"}
        << QStringList{"Player App.lnk", "Skydome App.lnk"} << QStringList{".zk2"};
    // With no software chosen there is no setup program, no uninstall entry and no Versions.ini,
    // just the one package.
    QTest::newRow("drivers only") << QStringList{"Drivers"} << QStringList{"Win/Drivers.zip"} << QStringList()
                                  << QStringList() << QStringList();
}

void TestWinEngine::queue()
{
    QFETCH(QStringList, chosen);
    QFETCH(QStringList, queue);
    QFETCH(QStringList, programs);
    QFETCH(QStringList, shortcuts);
    QFETCH(QStringList, extensions);
    // The chosen member points to the application's global choice, so writing through it does what
    // the wizard does. Key "Pro2" becomes "Pro2 App" and later "Pro2 App.lnk". Words that are no
    // application's key, such as "Drivers", find nothing here and are handled below.
    for (const QString &key : chosen) {
        if (const AppData *app = FindApp(key)) {
            *app->chosen = key + " App";
            InstallSoftware = true;
        }
    }
    if (chosen.contains("DeviceTool")) {
        ChosenDeviceTool = NameDeviceTool;
        InstallSoftware = true;
    }
    InstallManuals = chosen.contains("Manuals");
    InstallProfiles = chosen.contains("Profiles");
    InstallDrivers = chosen.contains("Drivers");
    serveAll();

    QCOMPARE(install(), QStringLiteral("Successfull ( C:/Oem )."));
    QCOMPARE(requested(), queue);
    for (const QString &program : programs)
        QVERIFY2(QFile::exists(Local("C:/Oem/" + program)), qPrintable(program));
    QVERIFY(!QFile::exists(Local("C:/Oem/Setup.exe")));
    QCOMPARE(QFile::exists(Local("C:/Oem/Versions.ini")), InstallSoftware);
    // The table has no row with the MIDI driver, so InstallDrivers alone decides whether the
    // wizard hides.
    QCOMPARE(events.contains("<hide>"), InstallDrivers);
    QCOMPARE(QDir(desktop).entryList(QDir::Files, QDir::Name), shortcuts);
    // A Start-menu folder that was not made also gives an empty list, which is what the rows
    // without shortcuts expect.
    QCOMPARE(QDir(Local(StartMenuOem)).entryList(QDir::Files, QDir::Name), shortcuts);
    for (const char *extension : {".zk2", ".zk3", ".zk5", ".zk4"})
        QCOMPARE(WinSimulation::KeyExists(HKLM, W("SOFTWARE\\Classes\\" + QString::fromLatin1(extension))),
                 extensions.contains(QLatin1String(extension)));
    QCOMPARE(WinSimulation::KeyExists(HKLM, W(UninstallKey)), InstallSoftware);
}

// Only the MIDI driver: no application, no registration, no shortcuts; the
// wizard hides around the installer, which is removed afterwards.
void TestWinEngine::midiOnly()
{
    InstallMidi = true;
    serveAll();
    QCOMPARE(install(), QStringLiteral("Successfull ( C:/Oem )."));
    QCOMPARE(requested(), QStringList{"Win/loopMIDISetup.zip"});
    QCOMPARE(events, QStringList({"Downloading loopMIDISetup", "Uncompress loopMIDISetup", "Finalize installation",
                                  "<hide>", "<show>", "Successfull ( C:/Oem ).", "<done>"}));
    const auto hidden = callsWhileHidden();
    QCOMPARE(hidden.size(), size_t(5));
    // Index 3 is the start, after the folder, the copy and the signature check, the same sequence
    // as in fullInstallation().
    QCOMPARE(hidden[3].kind, CallKind::ShellExecute);
    QVERIFY(Q(hidden[3].file).endsWith("\\loopMIDISetup.exe"));
    QCOMPARE(QByteArray::fromStdString(hidden[3].content), Exe("loopMIDISetup"));
    QCOMPARE(FilesBelow(Local("C:/Oem")), QStringList());
    // The install record is written even when no file stays behind, unlike the uninstall entry.
    QCOMPARE(RegText(HKLM, "SOFTWARE\\Classes\\Oem"), QStringLiteral("C:/Oem"));
    QVERIFY(!WinSimulation::KeyExists(HKLM, W(UninstallKey)));
    QVERIFY(!WinSimulation::KeyExists(HKLM, L"SOFTWARE\\Classes\\.zk2"));
    QCOMPARE(QDir(desktop).entryList(QDir::Files), QStringList());
    QVERIFY(!QFileInfo::exists(Local(StartMenuOem)));
}

void TestWinEngine::installers_data()
{
    QTest::addColumn<QString>("driver");        // what Drivers.zip brings: signed, other, unsigned, bad digest,
                                                // nothing; or "not arriving"
    QTest::addColumn<bool>("midiArrives");
    // An entry may be the signer's name or the SHA-256 of its certificate.
    QTest::addColumn<QStringList>("publishers");
    QTest::addColumn<bool>("elevation");
    // The result is a Windows error code: 0 for a start that went through, 1223 when the user
    // declined the elevation.
    QTest::addColumn<QStringList>("started");   // elevated starts: file name and result
    QTest::addColumn<QString>("line");          // debug line about the installer not started

    const QString file = "C:/Oem/Drivers/usb dmx drivers.exe";
    const QStringList named{QString::fromStdWString(Publisher.name)};
    const QStringList both{"usb dmx drivers.exe 0", "loopMIDISetup.exe 0"};
    const QStringList midi{"loopMIDISetup.exe 0"};
    QTest::newRow("signed by a publisher the build names") << "signed" << true << named << true << both << "";
    // Small letters here against the capital ones in Publisher: the hash is compared without
    // regard to case.
    QTest::newRow("publisher named by its certificate's SHA-256")
        << "signed" << true << QStringList{QString(64, 'a')} << true << both << "";
    QTest::newRow("signed by another publisher")
        << "other" << true << named << true << midi
        << file + " is signed by \"Other Vendor\" (SHA-256 " + QString(64, 'B')
               + "), not by a publisher this installer names";
    QTest::newRow("unsigned is never started")
        << "unsigned" << true << named << true << midi
        << "WinVerifyTrust( " + file + " ): No signature was present in the subject.";
    QTest::newRow("bad digest is never started")
        << "bad digest" << true << named << true << midi
        << "WinVerifyTrust( " + file + " ): The digital signature of the object did not verify.";
    // Declining the first installer does not keep the second from being tried, so both appear with
    // 1223.
    QTest::newRow("elevation declined") << "signed" << true << named << false
                                        << QStringList{"usb dmx drivers.exe 1223", "loopMIDISetup.exe 1223"}
                                        << "ShellExecuteEx( " + file + " ): The operation was canceled by the user.";
    QTest::newRow("installer missing from its package")
        << "nothing" << true << named << true << midi
        << "CopyFileEx( " + file + " ): The system cannot find the file specified.";
    // A signed installer that lies there without its package having come in
    // this run (left, or put there by someone else) is not started.
    QTest::newRow("Drivers.zip did not arrive")
        << "not arriving" << true << named << true << midi
        << "Drivers.zip did not arrive in this run: its installer is not started";
    QTest::newRow("loopMIDISetup.zip did not arrive")
        << "signed" << false << named << true << QStringList{"usb dmx drivers.exe 0"}
        << "loopMIDISetup.zip did not arrive in this run: its installer is not started";
    // An empty list lets nothing start; it does not mean that every publisher is accepted.
    QTest::newRow("no publisher compiled in")
        << "signed" << true << QStringList() << true << QStringList()
        << file + " is not started: this installer names no publisher of driver installers";
}

// Each installer's package must have arrived in this run and its signature
// name a publisher the build trusts; one that is not started for whatever
// reason is skipped, and the run still ends as it should.
void TestWinEngine::installers()
{
    QFETCH(QString, driver);
    QFETCH(bool, midiArrives);
    QFETCH(QStringList, publishers);
    QFETCH(bool, elevation);
    QFETCH(QStringList, started);
    QFETCH(QString, line);
    InstallDrivers = InstallMidi = true;
    engine->driverPublishers = publishers;
    QStringList missing;
    if (driver == "not arriving")
        missing << "Win/Drivers.zip";
    if (!midiArrives)
        missing << "Win/loopMIDISetup.zip";
    serveAll(missing);
    // The rows "nothing" and "not arriving" have no entry, and contains() is used below to tell
    // them from the rows that bring an installer.
    const QMap<QString, QByteArray> installers = {{"signed", Exe("usb dmx drivers.exe")},
                                                  {"other", "MZ other vendor's"},
                                                  {"unsigned", "MZ unsigned"},
                                                  {"bad digest", "MZ bad digest"}};
    // The unsigned content is given no signature at all, which the simulation reports as "No
    // signature was present". The signed one was registered in init().
    WinSimulation::SetSignature("MZ other vendor's", ErrorSuccess, OtherPublisher);
    WinSimulation::SetSignature("MZ bad digest", TrustEBadDigest);
    // Replaces the reply set by serveAll(). For "nothing" the package still arrives and unpacks,
    // but holds just the readme, so the failure comes with the copying of the installer and not
    // with the download.
    if (installers.contains(driver) || driver == "nothing") {
        QList<QPair<QString, QByteArray>> entries = {{"Drivers/", {}}, {"Drivers/readme.txt", "x"}};
        if (installers.contains(driver))
            entries.append({"Drivers/usb dmx drivers.exe", installers.value(driver)});
        server.setReply("/Setup_install/Win/Drivers.zip",
                        HttpTestServer::Reply::file(Zip(work->filePath("scratch.zip"), entries)));
    }
    // What did not arrive lies there all the same, signed: put there once the
    // clean-up is over, or left by an earlier run.
    if (driver == "not arriving")
        connect(&server, &HttpTestServer::requestReceived, engine.data(), [](const QString &path) {
            if (path.endsWith("/Drivers.zip"))
                writeFile(Local(DriverInstaller), Exe("usb dmx drivers.exe"));
        });
    if (!midiArrives) {
        QVERIFY(writeFile(Local(MidiInstaller), Exe("loopMIDISetup")));
        // Without this record the file just written would make C:\Oem a folder with foreign files,
        // and the run would be refused before it came to the installers.
        QCOMPARE(SetRegValue(HKLM, "SOFTWARE\\Classes\\Oem", QString(), RegSz, Utf16z("C:/Oem")), ErrorSuccess);
    }
    WinSimulation::SetElevationAccepted(elevation);

    DebugLines debug;
    const QString text = install();
    // The server outlives this test, so the hook is taken off explicitly here and not left until
    // the engine is destroyed.
    disconnect(&server, nullptr, engine.data(), nullptr);
    // Only the beginning is compared, because a package that did not arrive adds a list of missing
    // files to the message.
    QVERIFY2(text.startsWith(QStringLiteral("Successfull ( C:/Oem ).")), qPrintable(text));
    QStringList seen;
    for (const auto &call : callsWhileHidden()) {
        if (call.kind == CallKind::ShellExecute)
            seen << Q(call.file).section('\\', -1) + ' ' + QString::number(call.result);
    }
    QCOMPARE(seen, started);
    if (!line.isEmpty())
        QVERIFY2(debug.lines.contains(line), qPrintable(debug.lines.join('\n')));
    // The last four events are "<hide>", "<show>", the message and "<done>". The wizard is
    // therefore hidden and shown again even when no installer was started.
    QCOMPARE(events.mid(events.size() - 4, 2), QStringList({"<hide>", "<show>"}));
    QCOMPARE(events.last(), QStringLiteral("<done>"));
    // The driver installer its package brought stays (what lay in the driver
    // folder before the new one was merged went with the clean-up), the MIDI
    // installer goes in every case, and so do the folders of the elevated
    // starts.
    QCOMPARE(QFile::exists(Local(DriverInstaller)), installers.contains(driver));
    QVERIFY(!QFile::exists(Local(MidiInstaller)));
    QCOMPARE(QDir(Local("C:/Windows/Temp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// Another program of the user replaces the installer right after its
// signature was checked: what is started is still the file checked.
void TestWinEngine::installerSwappedAfterCheck()
{
    InstallDrivers = true;
    serveAll();
    const QByteArray evil = Exe("something else");
    int swapped = 0;
    // The hook is called after each simulated call. Acting on VerifyTrust puts the replacement
    // into the gap between the check and the start.
    WinSimulation::SetAfterCall([&](const WinSimulation::Call &call) {
        if (call.kind != CallKind::VerifyTrust)
            return;
        for (const QString &path : {DriverInstaller, Q(call.file)}) {
            // UserMayChange() stands between the write and the disk: the test process could write
            // to both files, while the simulated user may do so only where the access list lets
            // her.
            if (WinSimulation::UserMayChange(W(path)) && writeFile(Local(path), evil))
                ++swapped;
        }
    });
    QCOMPARE(install(), QStringLiteral("Successfull ( C:/Oem )."));
    // The installation folder is the user's to change, the folder of the
    // elevated start is not.
    QCOMPARE(swapped, 1);
    QCOMPARE(readFile(Local(DriverInstaller)), evil);
    const auto calls = callsWhileHidden();
    int starts = 0;
    for (const auto &call : calls) {
        if (call.kind != CallKind::ShellExecute)
            continue;
        ++starts;
        QCOMPARE(QByteArray::fromStdString(call.content), Exe("usb dmx drivers.exe"));
    }
    QCOMPARE(starts, 1);
}

void TestWinEngine::installFolder_data()
{
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("before");     // what lies there: empty, files, junction, junction above, file
    // "files later" starts as an empty folder into which a file is put during the run; "profiles"
    // holds nothing but what an uninstallation leaves.
    QTest::addColumn<QString>("record");     // the install record, "" for none
    QTest::addColumn<QString>("problem");    // why the run is refused, "" when it goes on
    QTest::addColumn<bool>("changedFirst");  // refused only once made the administrators'

    const QString foreign = "The installation folder C:\\Oem already holds files that are not of an earlier "
                            "installation of Oem.";
    QTest::newRow("new folder") << "C:/Oem" << "" << "" << "" << false;
    QTest::newRow("empty folder made beforehand") << "C:/Oem" << "empty" << "" << "" << false;
    QTest::newRow("earlier installation, named by the record") << "C:/Oem" << "files" << "C:/Oem" << "" << false;
    // Case, the kind of slash and a slash at the end make no difference when the record is
    // compared with the chosen folder.
    QTest::newRow("record in another spelling") << "C:/Oem" << "files" << "c:\\OEM\\" << "" << false;
    // An uninstallation keeps the profiles: installing again finds only them.
    QTest::newRow("only the profiles an uninstallation kept") << "C:/Oem" << "profiles" << "" << "" << false;
    QTest::newRow("files of another user") << "C:/Oem" << "files" << "" << foreign << false;
    QTest::newRow("record names another folder") << "C:/Oem" << "files" << "C:/Elsewhere" << foreign << false;
    // The folder is looked at twice. It passes the first look empty, its owner and access list are
    // set, and the second look then finds the file. Hence it is refused although already changed.
    QTest::newRow("files put in while the check ran") << "C:/Oem" << "files later" << "" << foreign << true;
    QTest::newRow("folder is a junction")
        << "C:/Oem" << "junction" << "" << "The installation folder goes through a junction or symbolic link: C:\\Oem."
        << false;
    // The message names the folder that is the link, C:\Programs, and not the installation folder
    // below it.
    QTest::newRow("folder below a junction")
        << "C:/Programs/Oem" << "junction above" << ""
        << "The installation folder goes through a junction or symbolic link: C:\\Programs." << false;
    QTest::newRow("a file in its place") << "C:/Oem" << "file" << "" << "C:\\Oem is not a folder." << false;
}

// The installation folder is either new or empty, or this brand's earlier
// installation; otherwise nothing is changed and the run fails with the reason.
void TestWinEngine::installFolder()
{
    QFETCH(QString, dir);
    QFETCH(QString, before);
    QFETCH(QString, record);
    QFETCH(QString, problem);
    QFETCH(bool, changedFirst);
    const QString mallory = Local("C:/Users/Mallory");
    // The target of both links exists and is empty, so a refusal can come only from the link and
    // not from missing or foreign files.
    QVERIFY(QDir().mkpath(mallory + "/Oem"));
    if (before == "empty")
        QVERIFY(QDir().mkpath(Local(dir)));
    if (before == "files")
        QVERIFY(writeFile(Local(dir + "/Tools/hers.dll"), "hers"));
    if (before == "profiles")
        QVERIFY(writeFile(Local(dir + "/Profiles/Generic/Dimmer.zkp"), "kept"));
    if (before == "junction")
        QVERIFY(QFile::link(mallory + "/Oem", Local(dir)));
    if (before == "junction above")
        QVERIFY(QFile::link(mallory, Local("C:/Programs")));
    if (before == "file")
        QVERIFY(writeFile(Local(dir), "hers"));
    if (before == "files later") {
        QVERIFY(QDir().mkpath(Local(dir)));
        // The file appears right after the owner was set, while the access list is still to
        // follow. This is why changes comes to 2 below.
        WinSimulation::SetAfterCall([dir](const WinSimulation::Call &call) {
            if (call.kind == CallKind::FolderOwner)
                writeFile(Local(dir + "/Tools/hers.dll"), "hers");
        });
    }
    if (!record.isEmpty())
        QCOMPARE(SetRegValue(HKLM, "SOFTWARE\\Classes\\Oem", QString(), RegSz, Utf16z(record)), ErrorSuccess);
    engine->SetInstallDir(dir);
    InstallSoftware = true;
    ChosenPro = "Pro";
    serveAll();

    const QString text = install();
    if (problem.isEmpty()) {
        QCOMPARE(text, QStringLiteral("Successfull ( %1 ).").arg(dir));
        QCOMPARE(engine->Outcome(), SetupOutcome::Succeeded);
        QVERIFY(QFile::exists(Local(dir + "/Pro.exe")));
        QCOMPARE(RegText(HKLM, "SOFTWARE\\Classes\\Oem"), dir);
        return;
    }
    QCOMPARE(text, "Failed: " + problem);
    QCOMPARE(engine->Outcome(), SetupOutcome::Failed);
    // No download message stands before the failure, which shows that the check is over before the
    // queue starts.
    QCOMPARE(events, QStringList({text, "<done>"}));
    QCOMPARE(requested(), QStringList());
    // A refused run leaves the record as it found it, including one that names another folder.
    QCOMPARE(RegText(HKLM, "SOFTWARE\\Classes\\Oem"), record.isEmpty() ? QStringLiteral("<missing>") : record);
    QCOMPARE(FilesBelow(mallory), QStringList());
    if (before.startsWith("files"))
        QCOMPARE(FilesBelow(Local(dir)), QStringList{"Tools/hers.dll"});
    // Her folder's owner and access list are changed only when it was empty
    // at the first look.
    int changes = 0;
    for (const auto &call : WinSimulation::Calls()) {
        // Nothing was copied into the folder and nothing removed from it, not even in the row
        // refused at the second look.
        QVERIFY(call.kind != CallKind::CopyFile && call.kind != CallKind::RemoveTree);
        if (call.kind == CallKind::FolderOwner || call.kind == CallKind::FolderAccess)
            ++changes;
    }
    // One call for the owner and one for the access list, or none when the first look already
    // refused the folder.
    QCOMPARE(changes, changedFirst ? 2 : 0);
}

// The clean-up removes a junction or symbolic link in the installation
// folder as the link: whatever it points to stays.
void TestWinEngine::cleanupKeepsLinkTargets()
{
    const QString mallory = Local("C:/Users/Mallory");
    for (const char *name : {"Drivers/keep.dll", "Plugins/keep.dll", "secret.txt", "3D/Models/keep.obj"})
        QVERIFY(writeFile(mallory + "/" + name, "hers"));
    const QString dir = Local("C:/Oem");
    // A real file next to the links: its removal shows that the clean-up did go through the Qt
    // folder and did not just skip it.
    QVERIFY(writeFile(dir + "/Qt/own.dll", "ours"));
    QVERIFY(QFile::link(mallory + "/Drivers", dir + "/Drivers"));
    // This link and the next lie inside a folder that is removed as a whole, so the recursion
    // meets them on its way. The other two stand in place of a folder to be removed.
    QVERIFY(QFile::link(mallory + "/Plugins", dir + "/Qt/plugins"));
    QVERIFY(QFile::link(mallory + "/secret.txt", dir + "/Qt/secret.txt"));
    QVERIFY(QFile::link(mallory + "/3D", dir + "/3D_Data"));
    InstallSoftware = InstallDrivers = true;
    Chosen3D = "3D";

    QVERIFY(engine->RemoveCleanupTargets());
    // QDir::System makes the list include links whose target is gone, so no kind of left-over link
    // is missed.
    QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), QStringList());
    QCOMPARE(FilesBelow(mallory), QStringList({"3D/Models/keep.obj", "Drivers/keep.dll", "Plugins/keep.dll", "secret.txt"}));
}

// What an earlier installation of the chosen applications left stays until
// the downloads are over; then it is replaced, and other files stay.
void TestWinEngine::reinstallRemovesPrevious()
{
    const QString dir = Local("C:/Oem");
    // Among these, zkold.dll, Qt/plugins/q.dll and the driver installer have no successor in the
    // packages of this run. That they are absent at the end shows that the clean-up removed them,
    // not that they were overwritten.
    for (const char *name : {"Player.exe", "Pro.exe", "setup_win_oem.exe", "Qt/plugins/q.dll", "System/Colours.txt",
                             "Drivers/usb dmx drivers.exe", "Qt5Core.dll", "Versions.ini", "Firmwares.ini", "Readme.txt",
                             "Default.eff", "DMX-USB-1.aeb", "oem.cfg", "notes.TXT", "Player.pdf", "Manuals/Player.pdf",
                             "Profiles/Generic/Dimmer.zkp", "Other/keep.txt", "3D_Data/Models/Stage.obj", "zkold.dll"})
        QVERIFY(writeFile(dir + "/" + name, "old"));
    for (const QString &place : {desktop, Local(StartMenuOem)}) {
        QVERIFY(writeFile(place + "/My Player.lnk", "old"));
        QVERIFY(writeFile(place + "/Pro.lnk", "old"));
    }
    // Marks the folder as this brand's earlier installation; without it the run would be refused
    // because of the files in it.
    QCOMPARE(SetRegValue(HKLM, "SOFTWARE\\Classes\\Oem", QString(), RegSz, Utf16z("C:/Oem")), ErrorSuccess);
    InstallSoftware = true;
    ChosenPlayer = "My Player";
    serveAll();
    const QStringList before = FilesBelow(dir);

    QSignalSpy done(engine.data(), &CSetupManager::done);
    // install() is not used because it would wait for the end. No event loop runs between this
    // call and the look at the folder, so no reply can have been handled yet.
    engine->Install();
    // The downloads have started: nothing is changed yet but the staging
    // folder.
    QStringList now = FilesBelow(dir);
    // The staging folder's name starts with ".zk-". Its files are taken out of the list before it
    // is compared with the one from before the run.
    now.erase(std::remove_if(now.begin(), now.end(), [](const QString &path) { return path.startsWith(".zk-"); }),
              now.end());
    QCOMPARE(now, before);
    QVERIFY(done.wait(20000));
    QCOMPARE(engine->Outcome(), SetupOutcome::Succeeded);
    QCOMPARE(FilesBelow(dir), QStringList({"3D_Data/Models/Stage.obj", "DMX-USB-1.aeb", "DMX-USB-2.aeb", "Default.eff",
                                           "Firmwares.ini", "Manuals/Player.pdf", "Other/keep.txt", "Player.exe",
                                           "Player.pdf", "Pro.exe", "Profiles/Generic/Dimmer.zkp",
                                           "Qt/plugins/platforms/qwindows.dll", "Qt5Core.dll", "Readme.txt",
                                           "System/Colours.txt", "Versions.ini", "notes.TXT", "oem.cfg",
                                           "setup_win_oem.exe", "zkmisc.dll"}));
    QCOMPARE(readFile(dir + "/Player.exe"), Exe("Player"));
    QCOMPARE(readFile(dir + "/setup_win_oem.exe"), Exe("Setup"));
    // Pro was not chosen, so its program stays, and so do the user's text and manuals and the 3D
    // data. The word "old" shows that they were left alone and not written again.
    for (const char *kept : {"Pro.exe", "notes.TXT", "Player.pdf", "Manuals/Player.pdf", "3D_Data/Models/Stage.obj"})
        QCOMPARE(readFile(dir + "/" + kept), QByteArray("old"));
    for (const QString &place : {desktop, Local(StartMenuOem)}) {
        QCOMPARE(QDir(place).entryList(QDir::Files), QStringList({"My Player.lnk", "Pro.lnk"}));
        QCOMPARE(readFile(place + "/Pro.lnk"), QByteArray("old"));
        QVERIFY(LinkText(place + "/My Player.lnk").startsWith("C:\\Oem\\Player.exe | "));
    }
    // The journal goes once the run has succeeded; nothing is left that a later start could take
    // for an unfinished run.
    QVERIFY(!QFile::exists(Local(CWinSetupManager::JournalPath())));
}

// An archive that cannot be unpacked is named as missing, is not left in the
// installation directory and its application's version is not recorded.
void TestWinEngine::brokenArchiveIsMissing()
{
    InstallSoftware = true;
    ChosenPlayer = "Player";
    ChosenPro = "Pro";
    InstalledVersionPlayer = "1.0";
    QVERIFY(writeFile(Local("C:/Oem/Player.exe"), "old player"));
    QVERIFY(writeFile(desktop + "/Player.lnk", "old shortcut"));
    QVERIFY(writeFile(Local(StartMenuOem + "/Player.lnk"), "old entry"));
    QCOMPARE(SetRegValue(HKLM, "SOFTWARE\\Classes\\Oem", QString(), RegSz, Utf16z("C:/Oem")), ErrorSuccess);
    serveAll();
    // Begins with the four bytes that open a zip file, so a look at the signature alone would
    // accept it; the unpacking itself has to fail.
    server.setReply("/Setup_install/Win/Player.zip", HttpTestServer::Reply::file("PK\x03\x04 not really a zip"));
    // The missing file is named without its folder on the server: "Player.zip", not
    // "Win/Player.zip".
    QCOMPARE(install(), QStringLiteral("Successfull ( C:/Oem ).\n\nWARNING - Missing files :\n\nPlayer.zip"));
    QCOMPARE(engine->Outcome(), SetupOutcome::MissingFiles);
    QVERIFY(!QFile::exists(Local("C:/Oem/Player.zip")));
    QVERIFY(QFile::exists(Local("C:/Oem/Pro.exe")));
    // Player stays blank like the applications that were not chosen, although an installed version
    // 1.0 was known before. Pro gets the server's version because its package arrived whole.
    QCOMPARE(readFile(Local("C:/Oem/Versions.ini")), QByteArray("Player=\nPro=3.10.0\nPro2=\nKorvex=\nSkydome=\n3D="));
    // The application keeps what it had, its shortcut too; what its package
    // left half unpacked is not merged.
    QCOMPARE(readFile(Local("C:/Oem/Player.exe")), QByteArray("old player"));
    QCOMPARE(readFile(desktop + "/Player.lnk"), QByteArray("old shortcut"));
    QCOMPARE(readFile(Local(StartMenuOem + "/Player.lnk")), QByteArray("old entry"));
    QCOMPARE(QDir(desktop).entryList(QDir::Files), QStringList({"Player.lnk", "Pro.lnk"}));
    QCOMPARE(QDir(Local(StartMenuOem)).entryList(QDir::Files), QStringList({"Player.lnk", "Pro.lnk"}));
}

// The directory is made one level deep only; without its parent the run
// fails before the first download, and nothing is made.
void TestWinEngine::missingParentDirectory()
{
    // Neither "No Such" nor "Oem" exists. Making both would take two levels, so the run stops at
    // the first.
    engine->SetInstallDir("C:/No Such/Oem");
    InstallSoftware = true;
    ChosenPro = "Pro";
    serveAll();
    QCOMPARE(install(), QStringLiteral("Failed: The installation folder C:\\No Such\\Oem cannot be made."));
    QCOMPARE(engine->Outcome(), SetupOutcome::Failed);
    QVERIFY(!QFileInfo::exists(Local("C:/No Such")));
    QCOMPARE(requested(), QStringList());
    QVERIFY(!WinSimulation::KeyExists(HKLM, L"SOFTWARE\\Classes\\Oem"));
}

// A cancelled run makes no registration, shortcuts or driver installation,
// and writes no install record: nothing is changed but the folder made for
// it.
void TestWinEngine::cancelSkipsIntegration()
{
    chooseAll();
    serveAll();
    // Files without a signature of their own now verify too. If no installer is started, it is
    // because of the cancelling and not because a signature was refused.
    WinSimulation::SetDefaultTrust(ErrorSuccess);
    // The body arrives in small pieces, so the download is still going on when the cancel comes 50
    // milliseconds after the request.
    server.setReply("/Setup_install/Common.zip", HttpTestServer::Reply::trickle(QByteArray(100000, 'x'), 100, 20));
    connect(&server, &HttpTestServer::requestReceived, engine.data(),
            [this] { QTimer::singleShot(50, &engine->downloader, &CDownloadManager::downloadCanceled); });
    const QString text = install();
    disconnect(&server, nullptr, engine.data(), nullptr);
    // The server is shared, so a slow reply that is still being sent must not run on into the next
    // test.
    server.dropConnections();
    QCOMPARE(text, QStringLiteral("Failed"));
    // The message is the same "Failed" as after an error; the outcome is what tells a cancelled
    // run from a failed one.
    QCOMPARE(engine->Outcome(), SetupOutcome::Cancelled);
    QVERIFY(!events.contains("<hide>") && !events.contains("Finalize installation"));
    QVERIFY(!WinSimulation::KeyExists(HKLM, L"SOFTWARE\\Classes\\Oem"));
    QVERIFY(!WinSimulation::KeyExists(HKLM, W(UninstallKey)));
    QVERIFY(!WinSimulation::KeyExists(HKLM, L"SOFTWARE\\Classes\\player.zk2"));
    QCOMPARE(QDir(desktop).entryList(QDir::Files), QStringList());
    QVERIFY(!QFileInfo::exists(Local(StartMenuOem)));
    QCOMPARE(QDir(Local("C:/Oem")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    // Only the folders' rights, the journal's folder, the desktop held, and
    // the removal of the staging folder and of the journal.
    for (const auto &call : WinSimulation::Calls()) {
        // Calls record the path with whichever slash the caller used, so it is brought to one form
        // before its beginning is compared.
        const QString file = Q(call.file).replace('/', '\\');
        if (call.kind == CallKind::RemoveTree)
            QVERIFY2(file.startsWith("C:\\Oem\\.zk-") || file.startsWith("C:\\Program Files\\Oem Setup\\"),
                     qPrintable(file));
        else
            QVERIFY(call.kind == CallKind::FolderAccess || call.kind == CallKind::FolderOwner
                    || call.kind == CallKind::FolderCreate || call.kind == CallKind::HoldFolder);
    }
    QCOMPARE(WinSimulation::HeldFolderCount(), 0);
    QVERIFY(!QFile::exists(engine->tempDir));
}

// While a large archive is unpacked the event loop keeps running: a timer
// ticks during the unpacking (none would while it blocked the thread).
void TestWinEngine::unzipKeepsEventsFlowing()
{
    QList<QPair<QString, QByteArray>> entries;
    QByteArray data(4 << 20, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char((i * 7919) >> 5);
    // Twelve entries of 4 MiB make 48 MiB to unpack, enough for the event loop to get a turn. The
    // last one, part11.bin, is read back below to show that the unpacking went through to the end.
    for (int i = 0; i < 12; ++i)
        entries.append({QStringLiteral("Data/part%1.bin").arg(i), data});
    const QByteArray zip = Zip(work->filePath(QStringLiteral("scratch.zip")), entries);
    QVERIFY(!zip.isEmpty());
    QVERIFY(QDir().mkpath(Local("C:/Oem")));
    QVERIFY(writeFile(Local("C:/Oem/Big.zip"), zip));

    int ticks = 0;
    QTimer timer;
    // With an interval of 0 the timer fires whenever an event loop has nothing else to do. No loop
    // runs in this function itself, so a tick can come only from inside Unzip().
    timer.setInterval(0);
    connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start();
    const bool extracted = engine->Unzip(QStringLiteral("C:/Oem/Big.zip"));
    const int ticksDuring = ticks;
    timer.stop();

    QVERIFY(extracted);
    QVERIFY2(ticksDuring > 0, "no timer event while unpacking");
    QCOMPARE(readFile(Local("C:/Oem/Data/part11.bin")), data);
    // Unzip() removes the archive itself once it has been unpacked.
    QVERIFY(!QFile::exists(Local("C:/Oem/Big.zip")));
}

void TestWinEngine::uninstall_data()
{
    QTest::addColumn<bool>("installedBefore");
    QTest::newRow("after an installation in a chosen directory") << true;
    QTest::newRow("nothing recorded, default directory") << false;
}

void TestWinEngine::uninstall()
{
    QFETCH(bool, installedBefore);
    QString dir = QStringLiteral("C:/Oem");
    if (installedBefore) {
        dir = QStringLiteral("C:/Programs/Oem Lights");
        // The engine makes just the last level of the path, so the folder above it has to be
        // there.
        QVERIFY(QDir().mkpath(Local("C:/Programs")));
        chooseAll();
        InstallMidi = false;
        serveAll();
        engine->SetInstallDir(dir);
        QCOMPARE(install(), QStringLiteral("Successfull ( %1 ).").arg(dir));
        QVERIFY(WinSimulation::KeyExists(HKLM, W(UninstallKey)));
        QCOMPARE(QDir(desktop).entryList(QDir::Files).size(), 5);
        QCOMPARE(QDir(Local(StartMenuOem)).entryList(QDir::Files).size(), 5);
        // A new process would not know the choices of the installation, so they are cleared before
        // the second engine starts.
        ResetInstallData();
    } else {
        QVERIFY(writeFile(Local(dir + "/Player.exe"), "old"));
        QVERIFY(writeFile(Local(dir + "/Profiles/Generic/Dimmer.zkp"), "old"));
    }
    // A new run of the installer: it finds the installation, the wizard
    // chooses every application.
    newEngine();
    // newEngine() keeps the earlier events; without this the comparison below would also see those
    // of the installation.
    events.clear();
    engine->ReadInstallRecord();
    // Filled from the install record. In the second row there is none, so the default folder
    // stays.
    if (!engine->previousInstallDir.isEmpty())
        engine->SetInstallDir(engine->previousInstallDir);
    // Both globals get the same text, name first and then chosen, because assignments run from
    // right to left.
    for (const AppData &app : Apps)
        *app.chosen = *app.name = QString::fromLatin1(app.key) + " App";
    // Shortcuts are found by name, so these have to match what chooseAll() gave the installation.
    // With "Player App" the file Player.lnk would stay on the desktop.
    if (installedBefore) {
        ChosenPlayer = "Player";
        ChosenPro = "Pro";
        ChosenPro2 = "Pro 2";
        ChosenKorvex = "Korvex";
        ChosenSkydome = "SkyDome";
    }
    ChosenDeviceTool = NameDeviceTool;

    DebugLines debug;
    engine->Uninstall();
    // Compared without waiting: Uninstall() has emitted its message and done() by the time it
    // returns.
    QCOMPARE(events, QStringList({"Successfull", "<done>"}));
    QCOMPARE(engine->Outcome(), SetupOutcome::Succeeded);
    QCOMPARE(engine->installDir, dir);
    // Only the profiles stay; the directory itself and the install record too.
    QCOMPARE(FilesBelow(Local(dir)), QStringList({"Profiles/Generic/Dimmer.zkp"}));
    QCOMPARE(QDir(desktop).entryList(QDir::Files), QStringList());
    QVERIFY(!QFileInfo::exists(Local(StartMenuOem)));
    QCOMPARE(RegText(HKLM, "SOFTWARE\\Classes\\Oem", "StartMenuFolder"), QStringLiteral("<missing>"));
    QVERIFY(!WinSimulation::KeyExists(HKLM, W(UninstallKey)));
    // Three keys for each of the four document types: the extension, the type it points to and the
    // program's entry below Applications.
    for (const char *key : {".zk2", "player.zk2", "Applications\\Player.exe", ".zk3", "pro.zk3", "Applications\\Pro.exe",
                            ".zk5", "pro2.zk5", "Applications\\Pro2.exe", ".zk4", "korvex.zk4",
                            "Applications\\KORVEX.exe"})
        QVERIFY2(!WinSimulation::KeyExists(HKLM, W("SOFTWARE\\Classes\\" + QString::fromLatin1(key))), key);
    if (installedBefore) {
        QCOMPARE(RegText(HKLM, "SOFTWARE\\Classes\\Oem"), dir);
    } else {
        // 22 lines: five keys for each of the four document types and two more. Each removal fails
        // because the key does not exist, which is logged and does not count as a failure of the
        // uninstallation.
        QCOMPARE(debug.lines.size(), 2 + 4 * 5);
        for (const QString &line : debug.lines)
            QVERIFY2(line.startsWith("RegDeleteTree( ") && line.endsWith(" ): The system cannot find the file specified."),
                     qPrintable(line));
    }
}

// The uninstallation removes the entries from the Start-menu folder that the
// installation recorded, wherever that is now, and keeps the folder with
// what else was put into it.
void TestWinEngine::uninstallFindsRecordedStartMenu()
{
    InstallSoftware = true;
    ChosenPlayer = "Player";
    ChosenSkydome = "Skydome";
    serveAll();
    QCOMPARE(install(), QStringLiteral("Successfull ( C:/Oem )."));
    QCOMPARE(QDir(desktop).entryList(QDir::Files).size(), 2);
    const QString moved = QStringLiteral("C:/Menus/Oem");
    QVERIFY(QDir().mkpath(Local("C:/Menus")));
    // Leaves the shortcuts in a folder that the usual path does not lead to, so they can be found
    // only through the record changed next.
    QVERIFY(QDir().rename(Local(StartMenuOem), Local(moved)));
    QCOMPARE(SetRegValue(HKLM, "SOFTWARE\\Classes\\Oem", "StartMenuFolder", RegSz, Utf16z("C:\\Menus\\Oem")),
             ErrorSuccess);
    QVERIFY(writeFile(Local(moved + "/Notes.txt"), "mine"));
    // The same name in the usual place. An uninstallation that looked there, and not where the
    // record points, would delete this file.
    QVERIFY(writeFile(Local(StartMenuOem + "/Player.lnk"), "not the installation's"));

    newEngine();
    engine->ReadInstallRecord();
    // The installation was made with the names "Player" and "Skydome", which equal the keys, so
    // the plain key finds both shortcuts.
    for (const AppData &app : Apps)
        *app.chosen = *app.name = QString::fromLatin1(app.key);
    ChosenDeviceTool = NameDeviceTool;
    engine->Uninstall();
    QCOMPARE(engine->Outcome(), SetupOutcome::Succeeded);
    // The folder itself survives because Notes.txt is in it; in uninstall(), where nothing else
    // lies there, it is removed.
    QCOMPARE(QDir(Local(moved)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList({"Notes.txt"}));
    QCOMPARE(readFile(Local(StartMenuOem + "/Player.lnk")), QByteArray("not the installation's"));
    QCOMPARE(QDir(desktop).entryList(QDir::Files), QStringList());
    QCOMPARE(RegText(HKLM, "SOFTWARE\\Classes\\Oem", "StartMenuFolder"), QStringLiteral("<missing>"));
}

// A file where the brand's Start-menu folder goes: the run fails and is
// rolled back, the file stays.
void TestWinEngine::startMenuFolderTaken()
{
    // The path is taken by a file, so the folder for the shortcuts cannot be made. By then the
    // programs have been downloaded, which gives the run something to undo.
    QVERIFY(writeFile(Local(StartMenuOem), "a file"));
    InstallSoftware = true;
    ChosenPlayer = "Player";
    serveAll();
    QCOMPARE(install(), QStringLiteral("Failed"));
    QCOMPARE(engine->Outcome(), SetupOutcome::Failed);
    QCOMPARE(readFile(Local(StartMenuOem)), QByteArray("a file"));
    // No program, shortcut, uninstall entry or install record is left, so a later run finds the
    // folder as a new one.
    QCOMPARE(FilesBelow(Local("C:/Oem")), QStringList());
    QCOMPARE(QDir(desktop).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    QVERIFY(!WinSimulation::KeyExists(HKLM, W(UninstallKey)));
    QVERIFY(!WinSimulation::KeyExists(HKLM, L"SOFTWARE\\Classes\\Oem"));
}

void TestWinEngine::desktopThroughLink_data()
{
    QTest::addColumn<bool>("above");       // a folder above the desktop is the link, not the desktop
    QTest::addColumn<bool>("uninstall");
    QTest::newRow("the desktop is a junction: installation") << false << false;
    QTest::newRow("a folder above the desktop is a junction: installation") << true << false;
    QTest::newRow("the desktop is a junction: uninstallation") << false << true;
}

// A program of the installing user put a junction where her desktop (or a
// folder above it) was, leading to a folder she may not change that holds
// a shortcut of the same name. The elevated run makes, replaces and removes
// nothing there: it says why in the log and goes on without the desktop
// shortcut; the Start menu's is made (or removed) as ever.
void TestWinEngine::desktopThroughLink()
{
    QFETCH(bool, above);
    QFETCH(bool, uninstall);
    InstallSoftware = true;
    ChosenPlayer = "Player";
    serveAll();
    // The shortcut is made on the real desktop first. The second engine then meets the link, as a
    // later start of the installer would.
    if (uninstall) {
        QCOMPARE(install(), QStringLiteral("Successfull ( C:/Oem )."));
        QVERIFY(QFile::exists(desktop + "/Player.lnk"));
        newEngine();
    }
    const QString victim = Local("C:/Program Files/Victim");
    const QString home = QFileInfo(desktop).absolutePath();
    const QString linked = above ? home : desktop;
    // In both cases the desktop's path ends at the same Player.lnk: through the linked home
    // folder, whose target has a Desktop folder of its own, or directly.
    const QString target = above ? victim : victim + "/Desktop";
    QVERIFY(writeFile(victim + "/Desktop/Player.lnk", "hers to keep"));
    // The real folder has to make room, since a link cannot be made where a folder already stands.
    QVERIFY(QDir(linked).removeRecursively());
    QVERIFY(QFile::link(target, linked));

    InfoLines info;
    if (uninstall) {
        QSignalSpy done(engine.data(), &CSetupManager::done);
        engine->Uninstall();
        QCOMPARE(done.count(), 1);
        QVERIFY(!QFileInfo::exists(Local(StartMenuOem + "/Player.lnk")));
    } else {
        QCOMPARE(install(), QStringLiteral("Successfull ( C:/Oem )."));
        QVERIFY(LinkText(Local(StartMenuOem + "/Player.lnk")).startsWith("C:\\Oem\\Player.exe | "));
    }
    QCOMPARE(engine->Outcome(), SetupOutcome::Succeeded);
    QCOMPARE(FilesBelow(victim), QStringList{"Desktop/Player.lnk"});
    QCOMPARE(readFile(victim + "/Desktop/Player.lnk"), QByteArray("hers to keep"));
    const QString reason = above ? QString(home).replace('/', '\\') + " above it is a junction or symbolic link"
                                 : QStringLiteral("it is a junction or symbolic link");
    // Exactly one such line, although several steps of a run deal with the desktop: the decision
    // is made once for the whole run.
    QVERIFY2(info.lines.filter("the desktop " + desktop + " is not used: " + reason
                               + ". No shortcut is made, replaced or removed there in this run")
                     .size() == 1,
             qPrintable(info.lines.join('\n')));
    QCOMPARE(WinSimulation::HeldFolderCount(), 0);
}

// The desktop is held from the run's start to its end: her program cannot
// rename it, nor a folder above it, to put a junction in its place while
// the shortcut is made in it.
void TestWinEngine::desktopHeldForTheRun()
{
    InstallSoftware = true;
    ChosenPlayer = "Player";
    serveAll();
    const QString home = QFileInfo(desktop).absolutePath();
    QList<Status> renames;
    WinSimulation::SetAfterCall([&](const WinSimulation::Call &call) {
        const QString copy = Q(call.destination).replace(QLatin1Char('\\'), QLatin1Char('/'));
        // Waits for the copy that puts the shortcut on the desktop, the moment at which a swapped
        // folder would lead it elsewhere.
        if (call.kind != CallKind::CopyFile || !copy.startsWith(desktop + "/"))
            return;
        // Two attempts: the desktop itself, which the run holds open, and the folder above it,
        // which Windows does not rename while something below it is open. Hence the two different
        // errors expected below.
        renames << RenameNoReplace(W(desktop), W(desktop + " moved")) << RenameNoReplace(W(home), W(home + " moved"));
    });
    QCOMPARE(install(), QStringLiteral("Successfull ( C:/Oem )."));
    // The hook refers to local variables and would also react to later calls, so it is taken off
    // as soon as the run is over.
    WinSimulation::SetAfterCall(nullptr);
    // Two results in all also mean that the shortcut was copied to the desktop once.
    QCOMPARE(renames, (QList<Status>{ErrorSharingViolation, ErrorAccessDenied}));
    QVERIFY(LinkText(desktop + "/Player.lnk").startsWith("C:\\Oem\\Player.exe | "));
    // Let go at the end.
    QCOMPARE(WinSimulation::HeldFolderCount(), 0);
    // The same rename now succeeds, so the refusals above came from the run's hold. The next
    // statement moves the folder back for the tests that follow.
    QCOMPARE(RenameNoReplace(W(desktop), W(desktop + " moved")), ErrorSuccess);
    QCOMPARE(RenameNoReplace(W(desktop + " moved"), W(desktop)), ErrorSuccess);
}

void TestWinEngine::desktopMadeLinkDuringRun_data()
{
    // Stored as an int because a type used in a table column must be known to Qt's meta-type
    // system.
    QTest::addColumn<int>("when");   // the call after which it happens
    QTest::newRow("while the packages arrive") << int(CallKind::CopyFile);
    QTest::newRow("while the shortcuts are made") << int(CallKind::ShellLink);
}

// Emptied, the desktop can be made a junction in place while it is held
// (Windows sets a reparse point on an empty folder): the run sees that the
// folder it holds is no longer there, says so, leaves the desktop shortcut
// out and completes.
void TestWinEngine::desktopMadeLinkDuringRun()
{
    QFETCH(int, when);
    InstallSoftware = true;
    ChosenPlayer = "Player";
    serveAll();
    const QString victim = Local("C:/Program Files/Victim");
    QVERIFY(writeFile(victim + "/Player.lnk", "hers to keep"));
    bool changed = false;
    WinSimulation::SetAfterCall([&](const WinSimulation::Call &call) {
        // The change is made once, after the first call of the chosen kind; later calls of that
        // kind find it done.
        if (int(call.kind) != when || changed)
            return;
        // A plain QDir rename is not stopped by the simulated hold, unlike RenameNoReplace() in
        // the test before. The link is made only if the rename worked, as the name would otherwise
        // still be taken.
        changed = QDir().rename(desktop, desktop + " before") && QFile::link(victim, desktop);
    });
    InfoLines info;
    QCOMPARE(install(), QStringLiteral("Successfull ( C:/Oem )."));
    WinSimulation::SetAfterCall(nullptr);
    QVERIFY(changed);
    QCOMPARE(FilesBelow(victim), QStringList{"Player.lnk"});
    QCOMPARE(readFile(victim + "/Player.lnk"), QByteArray("hers to keep"));
    // The folder the run was holding stays empty too: the shortcut goes neither through the link
    // nor into the moved desktop.
    QCOMPARE(FilesBelow(desktop + " before"), QStringList());
    QVERIFY(LinkText(Local(StartMenuOem + "/Player.lnk")).startsWith("C:\\Oem\\Player.exe | "));
    QVERIFY2(info.lines.filter(desktop + " is no longer the folder this run holds").size() == 1,
             qPrintable(info.lines.join('\n')));
    // Takes the link away first, so that the name is free for the folder to come back.
    QVERIFY(QFile::remove(desktop));
    QVERIFY(QDir().rename(desktop + " before", desktop));
}

// The Q_OBJECT class is defined in a .cpp file, so the code moc makes for it has to be included
// after the definition, as is done below.
QTEST_MAIN(TestWinEngine)
#include "tst_winengine.moc"
