// The Windows engine's update from one release to the next as a transaction,
// against the simulated layer: whatever change of the run fails, is cut off
// by a cancel or by the process stopping, the installation afterwards is
// exactly the earlier release or exactly the new one: every file's bytes,
// the shortcuts on the desktop and in the Start menu, Versions.ini, the
// install record and the other registry values.

#include "HttpTestServer.h"
#include "WinEngineFixture.h"

#include "branding/OemBrand.h"
#include "config/InstallData.h"
#include "translation/Translation.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QMap>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace WinPlatform;
using namespace WinTest;

namespace {

const RegRoot HKLM = RegRoot::LocalMachine;

// Every file below a folder (hidden ones and links too) with the SHA-256 of
// its bytes; a link as "link".
QMap<QString, QByteArray> Hashes(const QString &dir)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System | QDir::Dirs | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString name = QDir(dir).relativeFilePath(path);
        if (info.isSymLink())
            files[name] = "link";
        else if (info.isDir())
            files[name + "/"] = "folder";
        else
            files[name] = QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256).toHex();
    }
    return files;
}

// What a release is made of: files, shortcuts (the desktop's, and the
// Start menu's with its folders) and registry values.
struct State {
    QMap<QString, QByteArray> files;
    QMap<QString, QByteArray> shortcuts;
    QMap<QString, QByteArray> startMenu;
    QString registry;
    bool operator==(const State &other) const
    {
        return files == other.files && shortcuts == other.shortcuts && startMenu == other.startMenu
               && registry == other.registry;
    }
};

QString Describe(const State &state)
{
    QStringList lines;
    for (auto it = state.files.cbegin(); it != state.files.cend(); ++it)
        lines << it.key() + " " + it.value().left(8);
    for (auto it = state.shortcuts.cbegin(); it != state.shortcuts.cend(); ++it)
        lines << "desktop/" + it.key() + " " + it.value().left(8);
    for (auto it = state.startMenu.cbegin(); it != state.startMenu.cend(); ++it)
        lines << "start menu/" + it.key() + " " + it.value().left(8);
    return lines.join('\n') + '\n' + state.registry;
}

} // namespace

class TestWinTransaction : public QObject
{
    Q_OBJECT

    HttpTestServer &server = HttpTestServer::shared();
    QScopedPointer<QTemporaryDir> work;
    QScopedPointer<CWinSetupManager> engine;
    QMap<QString, QByteArray> releaseA;
    QMap<QString, QByteArray> releaseB;
    QString desktop;
    QString registryFile;
    QString savedBaseUrl;
    State stateA;
    State stateB;
    int updateChanges = 0;
    QString lastMessage;   // of the last run that did not succeed

    void serve(const QMap<QString, QByteArray> &packages)
    {
        server.clearReplies();
        for (auto it = packages.cbegin(); it != packages.cend(); ++it)
            server.setReply("/Setup_install/" + it.key(), HttpTestServer::Reply::file(it.value()));
    }

    State current() const
    {
        State state;
        state.files = Hashes(Local("C:/Oem"));
        state.shortcuts = Hashes(desktop);
        state.startMenu = Hashes(Local(Q(CommonProgramsFolder())));
        for (const char *key : {"SOFTWARE\\Classes\\Oem", "SOFTWARE\\Classes\\.zk2", "SOFTWARE\\Classes\\player.zk2",
                                "SOFTWARE\\Classes\\.zk3", "SOFTWARE\\Classes\\pro.zk3", "SOFTWARE\\Classes\\Applications",
                                "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Oem"})
            state.registry += Dump(HKLM, QString::fromLatin1(key));
        return state;
    }

    SetupOutcome run(quint64 release)
    {
        QSignalSpy done(engine.data(), &CSetupManager::done);
        engine->repositoryRelease = release;
        engine->Install();
        if (done.isEmpty())
            done.wait(20000);
        if (done.count() != 1)
            return SetupOutcome::NothingToDo;
        if (engine->Outcome() != SetupOutcome::Succeeded)
            lastMessage = engine->OutcomeMessage();
        return engine->Outcome();
    }

    void newEngine()
    {
        engine.reset(new CWinSetupManager);
        engine->tempDir = work->filePath(QStringLiteral("ZkSetupTemp"));
    }

    // Release A chose the player and the 3D program; B adds Pro.
    void chooseA()
    {
        ResetInstallData();
        InstallSoftware = InstallManuals = true;
        InstallProfiles = InstallDrivers = InstallMidi = false;
        ChosenPlayer = "Player";
        Chosen3D = "3D";
        ServerVersionPlayer = "1.0";
        ServerVersion3D = "1.0";
    }
    void chooseB()
    {
        chooseA();
        ChosenPro = "Pro";
        InstalledVersionPlayer = InstalledVersion3D = "1.0";
        ServerVersionPlayer = "2.0";
        ServerVersion3D = "2.0";
        ServerVersionPro = "2.0";
    }

    void clearDrives()
    {
        QDir(Local("C:/")).removeRecursively();
        QDir(desktop).removeRecursively();
        QVERIFY(QDir().mkpath(desktop));
        QVERIFY(QDir().mkpath(Local("C:/Windows/Temp")));
        QVERIFY(QDir().mkpath(Local("C:/ProgramData")));
    }

    // Release A installed afresh, as a run of the engine made it.
    void installA()
    {
        WinSimulation::Reset();
        clearDrives();
        chooseA();
        serve(releaseA);
        newEngine();
        QVERIFY2(run(1) == SetupOutcome::Succeeded, qPrintable(lastMessage));
    }

    void copyTree(const QString &from, const QString &to)
    {
        QDir().mkpath(to);
        QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString target = to + "/" + QDir(from).relativeFilePath(path);
            if (QFileInfo(path).isDir())
                QDir().mkpath(target);
            else
                QFile::copy(path, target);
        }
    }

    // Back to release A as it was saved after installA() (faster than
    // installing it again): drives, desktop and registry.
    void restoreA()
    {
        WinSimulation::Reset();   // empties the registry file too
        clearDrives();
        copyTree(work->filePath("savedA/C"), Local("C:/"));
        copyTree(work->filePath("savedA/Desktop"), desktop);
        QFile::remove(registryFile);
        QVERIFY(QFile::copy(work->filePath("savedA/registry"), registryFile));
        WinSimulation::SetRegistryFile(W(registryFile));
        // The journal's folder is made anew by the next run: the simulation
        // forgot who owned it.
        QDir(Local("C:/Program Files/Oem Setup")).removeRecursively();
        QCOMPARE(Describe(current()), Describe(stateA));
        chooseB();
        serve(releaseB);
        newEngine();
    }

    SetupOutcome uninstallNow()
    {
        QSignalSpy done(engine.data(), &CSetupManager::done);
        engine->Uninstall();
        if (done.isEmpty())
            done.wait(20000);
        return done.count() == 1 ? engine->Outcome() : SetupOutcome::NothingToDo;
    }

    // A new engine's start: what the interrupted run left is completed or
    // undone, and the journal is gone.
    void recoverWithNewEngine(QStringList *log = nullptr)
    {
        InfoLines info;
        newEngine();
        QString problem;
        QVERIFY2(engine->RecoverEarlierRun(&problem), qPrintable(problem));
        QVERIFY(!QFileInfo::exists(Local("C:/Program Files/Oem Setup/Setup.journal")));
        QVERIFY(!QFileInfo::exists(Local("C:/Program Files/Oem Setup/Registry.record")));
        if (log)
            *log = info.lines;
    }

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void faultAtEveryChange_data();
    void faultAtEveryChange();
    void refusedPackageKeepsItsApplication();
    void foreignJournalFolder_data();
    void foreignJournalFolder();
    void earlierReleaseJournal_data();
    void earlierReleaseJournal();
    void setupProgramInUse_data();
    void setupProgramInUse();
    void leftoverInUse_data();
    void leftoverInUse();
};

void TestWinTransaction::initTestCase()
{
    QVERIFY(server.isListening() || server.start());
    LoadTranslationTables(QStringLiteral(":/Setup/Resources/"));
    savedBaseUrl = ServerBaseUrl;
    work.reset(new QTemporaryDir(QDir::tempPath() + QStringLiteral("/Zk Win Transaction XXXXXX")));
    QVERIFY(work->isValid());
    desktop = UseHome(work->filePath(QStringLiteral("home")));
    WinSimulation::SetRoot(W(work->filePath(QStringLiteral("drives"))));
    registryFile = work->filePath(QStringLiteral("registry.reg"));
    WinSimulation::SetRegistryFile(W(registryFile));
    OemApply(0, OemAppSetup);
    ServerBaseUrl = server.url(QStringLiteral("/Setup_install/")).toString();

    const QString scratch = work->filePath(QStringLiteral("scratch.zip"));
    for (int release = 0; release < 2; ++release) {
        QMap<QString, QByteArray> &packages = release ? releaseB : releaseA;
        const QByteArray tag = release ? "B" : "A";
        QList<QPair<QString, QByteArray>> common = {{"Default.eff", "eff " + tag}, {"System/", {}},
                                                   {"System/Colours.txt", "colours " + tag}};
        if (release)
            common.append(qMakePair(QStringLiteral("System/New.txt"), QByteArray("only in B")));
        packages["Common.zip"] = Zip(scratch, common);
        packages["Firmwares.zip"] = Zip(scratch, {{"DMX-USB-1.aeb", "fw " + tag}});
        packages["Firmwares.ini"] = "[Firmwares]\nDMX-USB-1=DMX-USB-1.aeb," + tag + "\n";
        packages["OEM/oem/oem.cfg"] = "cfg " + tag;
        packages["Manuals.zip"] = Zip(scratch, {{"Manuals/", {}}, {"Manuals/Player.pdf", "%PDF " + tag}});
        packages["Win/Qt.zip"] = Zip(scratch, {{"Qt/", {}}, {"Qt/plugins/", {}},
                                               {release ? "Qt/plugins/jpeg.dll" : "Qt/plugins/windows.dll", "dll " + tag},
                                               {"Qt5Core.dll", "core " + tag}});
        packages["Win/Misc.zip"] = Zip(scratch, {{"zkmisc.dll", "misc " + tag}});
        for (const char *name : {"Player", "Pro", "3D", "Setup"})
            packages["Win/" + QString::fromLatin1(name) + ".zip"] =
                Zip(scratch, {{QString::fromLatin1(name) + ".exe", "MZ " + QByteArray(name) + " " + tag}});
        packages["Win/3D_Data.zip"] = Zip(scratch, {{"3D_Data/", {}}, {"3D_Data/Stage.obj", "o " + tag}});
    }

    // Release A, kept to be put back before each case; release B as a run
    // without faults makes it from A, and how many changes that takes.
    installA();
    stateA = current();
    QVERIFY(stateA.files.contains("Player.exe") && stateA.shortcuts.contains("Player.lnk"));
    QVERIFY(stateA.startMenu.contains("Oem/Player.lnk"));
    QVERIFY(QDir().mkpath(work->filePath("savedA")));
    copyTree(Local("C:/"), work->filePath("savedA/C"));
    copyTree(desktop, work->filePath("savedA/Desktop"));
    QVERIFY(QFile::copy(registryFile, work->filePath("savedA/registry")));
    restoreA();
    const int before = WinSimulation::ChangeCount();
    QVERIFY2(run(2) == SetupOutcome::Succeeded, qPrintable(lastMessage));
    updateChanges = WinSimulation::ChangeCount() - before;
    stateB = current();
    QVERIFY(stateB.files.contains("Pro.exe") && stateB.shortcuts.contains("Pro.lnk"));
    QVERIFY(stateB.startMenu.contains("Oem/Pro.lnk"));
    QVERIFY(!(stateA == stateB));
    QVERIFY(stateA.registry != stateB.registry);
    QVERIFY(updateChanges > 50);
}

void TestWinTransaction::cleanup()
{
    engine.reset();
    WinSimulation::FailChange(0, ErrorSuccess);
    WinSimulation::SetAfterChange(nullptr);
}

void TestWinTransaction::cleanupTestCase()
{
    ServerBaseUrl = savedBaseUrl;
    WinSimulation::SetRegistryFile(std::wstring());
}

void TestWinTransaction::faultAtEveryChange_data()
{
    QTest::addColumn<QString>("fault");
    // Refused and full-disk changes take the same way back: they share one
    // pass, by turns.
    QTest::newRow("a change is refused, or the disk is full") << "refused";
    QTest::newRow("cancel after a change") << "cancel";
    QTest::newRow("the process stops") << "crash";
}

// For every change k of the update: the fault at k, then a new engine's
// start. A run that failed or was cancelled leaves exactly A; one that
// succeeded exactly B; a stopped process leaves one of the two once the next
// start has recovered. Faults while the packages are received only make the
// packages concerned missing: their files stay as in A, all else is B.
void TestWinTransaction::faultAtEveryChange()
{
    QFETCH(QString, fault);
    QMap<SetupOutcome, int> seen;
    for (int k = 1; k <= updateChanges; ++k) {
        restoreA();
        const QString where = QStringLiteral("%1 at change %2 of %3").arg(fault == "refused" && k % 2 ? "disk full" : fault).arg(k).arg(updateChanges);
        const int at = WinSimulation::ChangeCount() + k;
        if (fault == "cancel")
            WinSimulation::SetAfterChange([this, at](int n) {
                if (n == at)
                    engine->RequestCancel();
            });
        else
            WinSimulation::FailChange(at, fault == "refused" && k % 2 ? ErrorDiskFull : ErrorAccessDenied, fault == "crash");
        const SetupOutcome outcome = run(2);
        WinSimulation::FailChange(0, ErrorSuccess);
        WinSimulation::SetAfterChange(nullptr);
        QVERIFY2(outcome != SetupOutcome::NothingToDo, qPrintable(where));
        ++seen[outcome];
        const QStringList missing = engine->missingFiles;
        QStringList log;
        recoverWithNewEngine(&log);
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(where));
        const State after = current();
        if (fault == "crash") {
            QVERIFY2(after == stateA || after == stateB, qPrintable(where + "\n" + Describe(after)));
            if (outcome == SetupOutcome::Succeeded)
                QVERIFY2(after == stateB, qPrintable(where));
            continue;
        }
        switch (outcome) {
        case SetupOutcome::Failed:
            QVERIFY2(fault != "cancel", qPrintable(where));
            QVERIFY2(after == stateA, qPrintable(where + "\n" + Describe(after)));
            break;
        case SetupOutcome::Cancelled:
            QVERIFY2(fault == "cancel", qPrintable(where));
            QVERIFY2(after == stateA, qPrintable(where + "\n" + Describe(after)));
            break;
        case SetupOutcome::Succeeded:
            QVERIFY2(after == stateB, qPrintable(where + "\n" + Describe(after)));
            break;
        case SetupOutcome::MissingFiles: {
            QVERIFY2(fault != "cancel" && !missing.isEmpty(), qPrintable(where));
            // Each file as in A or as in B; the version file says which
            // applications are not up to date, so it is in neither.
            QCOMPARE(after.registry, stateB.registry);
            QMap<QString, QByteArray> files = after.files;
            QVERIFY2(files.take("Versions.ini") != stateB.files.value("Versions.ini") || missing.contains("oem.cfg")
                         || missing.contains("Firmwares.ini") || !missing.filter(".zip").isEmpty(),
                     qPrintable(where));
            for (auto it = files.cbegin(); it != files.cend(); ++it)
                QVERIFY2(it.value() == stateA.files.value(it.key()) || it.value() == stateB.files.value(it.key()),
                         qPrintable(where + ": " + it.key()));
            for (auto it = after.shortcuts.cbegin(); it != after.shortcuts.cend(); ++it)
                QVERIFY2(it.value() == stateA.shortcuts.value(it.key()) || it.value() == stateB.shortcuts.value(it.key()),
                         qPrintable(where + ": " + it.key()));
            for (auto it = after.startMenu.cbegin(); it != after.startMenu.cend(); ++it)
                QVERIFY2(it.value() == stateA.startMenu.value(it.key()) || it.value() == stateB.startMenu.value(it.key()),
                         qPrintable(where + ": start menu " + it.key()));
            if (missing.contains("Player.zip")) {
                QCOMPARE(after.files.value("Player.exe"), stateA.files.value("Player.exe"));
                QCOMPARE(after.shortcuts.value("Player.lnk"), stateA.shortcuts.value("Player.lnk"));
                QCOMPARE(after.startMenu.value("Oem/Player.lnk"), stateA.startMenu.value("Oem/Player.lnk"));
            }
            break;
        }
        default:
            QFAIL(qPrintable(where + ": unexpected outcome"));
        }
    }
    // Every kind of end was reached somewhere along the way.
    if (fault == "cancel") {
        QVERIFY(seen.value(SetupOutcome::Cancelled) > 0);
    } else {
        QVERIFY(seen.value(SetupOutcome::Failed) > 0);
        QVERIFY(seen.value(SetupOutcome::MissingFiles) > 0 || fault == "crash");
    }
    qInfo("%s: %d changes; failed %d, cancelled %d, missing files %d, succeeded %d", qPrintable(fault), updateChanges,
          seen.value(SetupOutcome::Failed), seen.value(SetupOutcome::Cancelled), seen.value(SetupOutcome::MissingFiles),
          seen.value(SetupOutcome::Succeeded));
}

// A package refused on arrival (not an archive): its application keeps the
// files and shortcut of A, everything else is B.
void TestWinTransaction::refusedPackageKeepsItsApplication()
{
    restoreA();
    server.setReply("/Setup_install/Win/Player.zip", HttpTestServer::Reply::file("PK\x03\x04 refused"));
    QCOMPARE(run(2), SetupOutcome::MissingFiles);
    QCOMPARE(engine->missingFiles, QStringList{"Player.zip"});
    const State after = current();
    QCOMPARE(after.files.value("Player.exe"), stateA.files.value("Player.exe"));
    QCOMPARE(after.shortcuts, stateB.shortcuts);   // the same shortcut in both
    QCOMPARE(after.startMenu, stateB.startMenu);
    QCOMPARE(after.registry, stateB.registry);
    QMap<QString, QByteArray> rest = after.files;
    QMap<QString, QByteArray> restB = stateB.files;
    for (const char *differs : {"Player.exe", "Versions.ini"}) {
        rest.remove(differs);
        restB.remove(differs);
    }
    QCOMPARE(rest, restB);
    QCOMPARE(readFile(Local("C:/Oem/Versions.ini")), QByteArray("Player=\nPro=2.0\nPro2=\nKorvex=\nSkydome=\n3D=2.0"));
}

void TestWinTransaction::foreignJournalFolder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("denies");   // the folder and its journal deny the administrators
    QTest::addColumn<bool>("open");     // her program holds the journal open
    QTest::addColumn<bool>("uninstall");
    const QString earlier = QStringLiteral("C:/ProgramData/Oem Setup");
    const QString programs = QStringLiteral("C:/Program Files/Oem Setup");
    // Any user may make folders in ProgramData, where earlier releases kept
    // the journal.
    QTest::newRow("ProgramData: a journal of hers") << earlier << false << false << false;
    QTest::newRow("ProgramData: denies the administrators, held open") << earlier << true << true << false;
    QTest::newRow("ProgramData: denies the administrators, held open; uninstall") << earlier << true << true << true;
    // Only an administrator can make one in the programs folder; it is
    // taken back all the same.
    QTest::newRow("Program Files: denies the administrators") << programs << true << false << false;
}

// A journal folder the administrators do not own may have been made by
// anyone: what its journal names is never done, and it stops no run.
void TestWinTransaction::foreignJournalFolder()
{
    QFETCH(QString, folder);
    QFETCH(bool, denies);
    QFETCH(bool, open);
    QFETCH(bool, uninstall);
    State expected = stateB;
    if (uninstall) {
        restoreA();
        QCOMPARE(uninstallNow(), SetupOutcome::Succeeded);
        expected = current();
    }
    restoreA();
    QVERIFY(writeFile(Local("C:/Users/Mallory/keep.txt"), "hers"));
    QByteArray journal = "setup-journal 1\n";
    journal += CTransaction::Format({"retire", "C:/Oem/Player.exe", "C:/Users/Mallory/keep.txt"});
    const QString journalFile = folder + "/Setup.journal";
    QVERIFY(writeFile(Local(journalFile), journal));
    if (denies) {
        QVERIFY(WinSimulation::DenyAdministrators(W(journalFile)));
        QVERIFY(WinSimulation::DenyAdministrators(W(folder)));
    }
    if (open)
        QVERIFY(WinSimulation::HoldOpen(W(journalFile), true));
    InfoLines info;
    QCOMPARE(uninstall ? uninstallNow() : run(2), SetupOutcome::Succeeded);
    QCOMPARE(Describe(current()), Describe(expected));
    QCOMPARE(readFile(Local("C:/Users/Mallory/keep.txt")), QByteArray("hers"));
    const QString native = QString(folder).replace('/', '\\');
    QVERIFY2(info.lines.filter(native + " was not made by this installer").size() == 1,
             qPrintable(info.lines.join('\n')));
    // Hers stays where the installer no longer looks; where it does, its
    // own folder took the place.
    const bool programs = folder.startsWith("C:/Program Files");
    if (programs)
        QVERIFY(!QFileInfo::exists(Local(journalFile)));
    else
        QCOMPARE(readFile(Local(journalFile)), journal);
    QVERIFY(QFileInfo(Local("C:/Program Files/Oem Setup")).isDir());
    bool owned = false;
    QCOMPARE(IsOwnedBy(L"C:\\Program Files\\Oem Setup", Trustee::Administrators, &owned), ErrorSuccess);
    QVERIFY(owned);
}

void TestWinTransaction::earlierReleaseJournal_data()
{
    QTest::addColumn<bool>("committed");
    QTest::newRow("cut short before its commit: undone") << false;
    QTest::newRow("cut short after its commit: completed") << true;
}

// An earlier release was cut short and left its journal, registry record
// and leftovers in its own place, ProgramData: the updated installer's
// first start completes or undoes that run from there, then removes the
// folder.
void TestWinTransaction::earlierReleaseJournal()
{
    QFETCH(bool, committed);
    const QString earlier = QStringLiteral("C:/ProgramData/Oem Setup");
    const State expected = committed ? stateB : stateA;
    // The last change of the update after which the process stopping
    // leaves a journal with (or without) its commit mark, and work for the
    // recovery.
    bool found = false;
    for (int k = updateChanges; k > 0 && !found; --k) {
        restoreA();
        WinSimulation::FailChange(WinSimulation::ChangeCount() + k, ErrorAccessDenied, true);
        run(2);
        WinSimulation::FailChange(0, ErrorSuccess);
        const QList<QByteArray> lines = readFile(Local("C:/Program Files/Oem Setup/Setup.journal")).split('\n');
        found = lines.size() > 2 && lines.contains("commit") == committed && !(current() == expected);
    }
    QVERIFY(found);
    engine.reset();
    QVERIFY(QDir().rename(Local("C:/Program Files/Oem Setup"), Local(earlier)));
    QCOMPARE(SetFolderOwner(L"C:\\ProgramData\\Oem Setup", Trustee::Administrators), ErrorSuccess);
    QStringList log;
    recoverWithNewEngine(&log);
    QCOMPARE(Describe(current()), Describe(expected));
    QVERIFY2(log.filter("(journal C:\\ProgramData\\Oem Setup\\Setup.journal)").size() == 1, qPrintable(log.join('\n')));
    QVERIFY(!QFileInfo::exists(Local(earlier)));
}

void TestWinTransaction::setupProgramInUse_data()
{
    QTest::addColumn<bool>("uninstall");
    QTest::newRow("update by the installed copy") << false;
    QTest::newRow("uninstallation by the installed copy") << true;
}

// The installed setup program updates or uninstalls itself: Windows will not
// remove its running image, only rename it. The commit takes it out of the
// installation folder into the journal folder's Leftovers, to be removed at
// the next restart: the installation ends exactly as without the program in
// use (release B; or no folder at all), and the journal goes. Once the
// program has ended, the next run's start removes the leftover.
void TestWinTransaction::setupProgramInUse()
{
    QFETCH(bool, uninstall);
    const QString setup = QStringLiteral("C:/Oem/") + OemSetupName + QStringLiteral(".exe");
    const QString leftovers = QStringLiteral("C:/Program Files/Oem Setup/Leftovers");
    const auto finish = [this, uninstall] { return uninstall ? uninstallNow() : run(2); };
    State expected = stateB;
    if (uninstall) {
        restoreA();
        QCOMPARE(finish(), SetupOutcome::Succeeded);
        expected = current();
        QVERIFY(!QFileInfo::exists(Local("C:/Oem")));
    }

    restoreA();
    const QByteArray image = readFile(Local(setup));
    QVERIFY(!image.isEmpty());
    QVERIFY(WinSimulation::SetInUse(W(setup), true));
    InfoLines info;
    QCOMPARE(finish(), SetupOutcome::Succeeded);
    QCOMPARE(Describe(current()), Describe(expected));
    QCOMPARE(QFileInfo::exists(Local("C:/Oem")), !uninstall);
    QVERIFY(!QFileInfo::exists(Local("C:/Program Files/Oem Setup/Setup.journal")));
    QVERIFY(!QFileInfo::exists(Local("C:/Program Files/Oem Setup/Registry.record")));
    const QStringList left = QDir(Local(leftovers)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QCOMPARE(left.size(), 1);
    const QString leftover = leftovers + QLatin1Char('/') + left.first();
    QCOMPARE(readFile(Local(leftover)), image);
    QCOMPARE(WinSimulation::RemovalsAtRestart(), std::vector<std::wstring>{W(QString(leftover).replace('/', '\\'))});
    QVERIFY2(info.lines.filter(QRegularExpression("^commit: C:/Oem/.*" + QRegularExpression::escape(OemSetupName)
                                                  + ".* is in use: removed at the next restart \\(moved to "))
                     .size() == 1,
             qPrintable(info.lines.join('\n')));

    // The program has ended; no restart yet.
    QVERIFY(WinSimulation::SetInUse(W(leftover), false));
    recoverWithNewEngine();
    QVERIFY(!QFileInfo::exists(Local(leftovers)));
    QCOMPARE(Describe(current()), Describe(expected));
}

void TestWinTransaction::leftoverInUse_data()
{
    QTest::addColumn<QString>("drive");
    QTest::newRow("on the volume of the journal: moved to Leftovers") << "C";
    QTest::newRow("on another volume: removed in its place") << "D";
}

// A leftover folder of a commit that holds a file in use: the rest goes now,
// the file (moved to Leftovers when it can be) and, when it stays in place,
// its folder after it at the next restart. Beside it nothing changes.
void TestWinTransaction::leftoverInUse()
{
    QFETCH(QString, drive);
    WinSimulation::Reset();
    clearDrives();
    QDir(Local("D:/")).removeRecursively();
    QVERIFY(QDir().mkpath(Local("C:/Program Files/Oem Setup")));
    const QString old = drive + ":/Oem/.zk-1-1-Qt.old";
    QVERIFY(writeFile(Local(old + "/Qt5Core.dll"), "core"));
    QVERIFY(writeFile(Local(old + "/plugins/windows.dll"), "in use"));
    QVERIFY(writeFile(Local(drive + ":/Oem/Qt/Qt5Core.dll"), "new"));
    QVERIFY(WinSimulation::SetInUse(W(old + "/plugins/windows.dll"), true));
    CWinTransactionFs fs;
    fs.SetLeftoverFolder(QStringLiteral("C:\\Program Files\\Oem Setup\\Leftovers"));
    QStringList log;
    QVERIFY(fs.RemoveLeftover(old, &log));
    const QStringList rest = QDir(Local(drive + ":/Oem")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    const std::vector<std::wstring> scheduled = WinSimulation::RemovalsAtRestart();
    // One line for each path scheduled.
    QCOMPARE(log.size(), int(scheduled.size()));
    QVERIFY2(log.first().startsWith(old + "/plugins/windows.dll is in use: removed at the next restart"),
             qPrintable(log.first()));
    if (drive == "C") {
        QCOMPARE(rest, QStringList{"Qt"});
        QCOMPARE(readFile(Local("C:/Program Files/Oem Setup/Leftovers/windows.dll")), QByteArray("in use"));
        QCOMPARE(scheduled, std::vector<std::wstring>{L"C:\\Program Files\\Oem Setup\\Leftovers\\windows.dll"});
    } else {
        QCOMPARE(rest, QStringList({".zk-1-1-Qt.old", "Qt"}));
        QCOMPARE(Hashes(Local(old)).keys(), QStringList({"plugins/", "plugins/windows.dll"}));
        QCOMPARE(scheduled, (std::vector<std::wstring>{L"D:\\Oem\\.zk-1-1-Qt.old\\plugins\\windows.dll",
                                                        L"D:\\Oem\\.zk-1-1-Qt.old\\plugins",
                                                        L"D:\\Oem\\.zk-1-1-Qt.old"}));
        QVERIFY(!QFileInfo::exists(Local("C:/Program Files/Oem Setup/Leftovers/windows.dll")));
    }
    QCOMPARE(readFile(Local(drive + ":/Oem/Qt/Qt5Core.dll")), QByteArray("new"));
}

QTEST_MAIN(TestWinTransaction)
#include "tst_wintransaction.moc"
