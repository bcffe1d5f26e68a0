// The Windows engine's registry and shell integration, against the simulated
// Windows layer: registry helpers and their debug lines, the install record,
// document types, the uninstall entry and the shortcuts (desktop and Start
// menu).

#include "WinEngineFixture.h"

#include "branding/OemBrand.h"
#include "config/InstallData.h"
#include "engine/win/WinRegistry.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace WinPlatform;
using namespace WinTest;
using WinSimulation::CallKind;
using WinSimulation::KeyAccess;

namespace {

const RegRoot HKLM = RegRoot::LocalMachine;
// The rows below spell this path out again in their expected debug lines, so a change here has to
// be made there too. It is two levels deep so that regDelete can put a sibling key beside it.
const QString TestKey = QStringLiteral("SOFTWARE\\Zk Test\\Sub");
// Ending of the RegDeleteTree line when the key to delete does not exist. The deletion tests
// append it to the path of each key they expect to be missing.
const QString NotFound = QStringLiteral("The system cannot find the file specified.");

} // namespace

// Each test drives a real CWinSetupManager or the free Reg helpers, then checks three things where
// they apply: the stored keys (Dump, RegText), the debug lines caught by DebugLines, and the
// recorded shell calls. Qt Test calls init before and cleanup after each data row, so no row sees
// what another one left behind.
class TestWinRegistry : public QObject
{
    Q_OBJECT

    QScopedPointer<QTemporaryDir> work;
    // Rebuilt by init for each row. A test that needs the names of another brand calls OemApply
    // first and then builds a new engine, because the constructor takes the brand's names.
    QScopedPointer<CWinSetupManager> engine;
    // The path UseHome returned for the desktop of the temporary home. The shortcut tests expect
    // their links below it.
    QString desktop;

    // Registers Player as the engine does for installDir C:/Programs/Ab.
    void registerPlayer(int icon = 11)
    {
        // The directory is passed with backslashes and a trailing one. The program name is put
        // straight behind it, which gives "C:\Programs\Ab\Player.exe,11" for the default icon.
        engine->RegisterFileType(HKLM, QStringLiteral("C:\\Programs\\Ab\\"), QStringLiteral("player.zk2"),
                                 QStringLiteral("Player.exe"), QStringLiteral(".zk2"), QStringLiteral("Player files"),
                                 icon);
    }

private slots:
    // Qt Test treats the private slots as tests, apart from the three set-up and clean-up names
    // here and the slots ending in _data, which fill the table for the test of the same name.
    // Helpers such as registerPlayer therefore have to stay outside this section.
    void initTestCase();
    void init();
    void cleanup();

    void regGet_data();
    void regGet();
    void regSet_data();
    void regSet();
    void regDelete();
    void installRecord_data();
    void installRecord();
    void acceptedRelease();

    void registerFileType();
    void registerFileTypeTwice();
    void unregisterFileType();
    void registerInstallation_data();
    void registerInstallation();
    void unregisterInstallationWithoutEntries();
    void brandIconIndex_data();
    void brandIconIndex();

    void shortcuts_data();
    void shortcuts();
    void shortcutRefusedNames_data();
    void shortcutRefusedNames();
    void writeShortcutFile_data();
    void writeShortcutFile();
};

// Runs once. If a QVERIFY fails here, Qt Test skips the tests, so nothing runs without a private
// directory. The directory name holds blanks, so the paths below it are tested with blanks as
// well.
void TestWinRegistry::initTestCase()
{
    work.reset(new QTemporaryDir(QDir::tempPath() + QStringLiteral("/Zk Win Registry XXXXXX")));
    QVERIFY(work->isValid());
    desktop = UseHome(work->filePath(QStringLiteral("home")));
    // Set only once, while init calls WinSimulation::Reset() before every row. The tests therefore
    // rely on the root outliving a reset.
    WinSimulation::SetRoot(W(work->filePath(QStringLiteral("drives"))));
}

// Puts back everything a row may have changed: the simulated system, the install data, the brand,
// drive C:, the desktop and the engine. The order matters, since the engine has to be built after
// OemApply and its directories set after it is built.
void TestWinRegistry::init()
{
    WinSimulation::Reset();
    ResetInstallData();
    OemApply(0, OemAppSetup);
    // On the first run there is nothing to remove, and removeRecursively accepts that. The
    // directories the tests need are created again below.
    QDir(Local(QStringLiteral("C:/"))).removeRecursively();
    QDir(desktop).removeRecursively();
    QVERIFY(QDir().mkpath(desktop));
    QVERIFY(QDir().mkpath(Local(QStringLiteral("C:/Programs/Ab"))));
    // Brand 0 is in force at this point, so tests that never call OemApply work with its names,
    // for example the folder name "Oem" in the uninstall key.
    engine.reset(new CWinSetupManager);
    // A temporary directory with a blank in its path.
    engine->tempDir = work->filePath(QStringLiteral("Zk Temp"));
    QDir(engine->tempDir).removeRecursively();
    QVERIFY(QDir().mkpath(engine->tempDir));
    // Replaces the default directory from the constructor, which is "C:/" plus the brand's folder
    // name, as installRecord shows.
    engine->SetInstallDir(QStringLiteral("C:/Programs/Ab"));
}

// Runs after every row, including failed ones. A registry key or handle the engine opened and did
// not close makes that row fail, even if its results were right.
void TestWinRegistry::cleanup()
{
    QCOMPARE(WinSimulation::OpenKeyCount(), 0);
    QCOMPARE(WinSimulation::OpenHandleCount(), 0);
}

// ---- Registry helpers

void TestWinRegistry::regGet_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("result");
    // RegGet fills a string passed by the caller. The test sets it to "keep" beforehand, so an
    // untouched string can be told from one that was set to empty text.
    QTest::addColumn<QString>("value"); // "keep": unchanged
    QTest::addColumn<QString>("line");

    // A key or default value that does not exist is no error for RegGet: it returns true, leaves
    // the text alone and writes no line. False is kept for values that exist but cannot be read.
    QTest::newRow("missing key") << "none" << true << "keep" << "";
    QTest::newRow("key without default value") << "named" << true << "keep" << "";
    QTest::newRow("text") << "text" << true << "C:/Zürich Ab" << "";
    QTest::newRow("empty text") << "empty" << true << "" << "";
    // 499 characters take 998 bytes in UTF-16, and the closing zero takes 2 more, which makes
    // 1000. The next row has 500 characters, needs 1002 bytes and no longer fits, so the two rows
    // mark the exact limit.
    QTest::newRow("998 bytes and zero fill the buffer") << "fits" << true << QString(499, QLatin1Char('x')) << "";
    QTest::newRow("over the buffer") << "long" << false << "keep"
                                     << "RegGetValue( SOFTWARE\\Zk Test\\Sub ) : More data is available.";
    // The 4 at the end of the line is the Windows type number of REG_DWORD. RegGet reports a type
    // it does not handle and leaves the caller's text unchanged.
    QTest::newRow("number") << "dword" << false << "keep"
                            << "RegGetValue( SOFTWARE\\Zk Test\\Sub ) found type unhandled 4";
    QTest::newRow("access denied") << "denied" << false << "keep"
                                   << "RegGetValue( SOFTWARE\\Zk Test\\Sub ) : Access is denied.";
}

void TestWinRegistry::regGet()
{
    QFETCH(QString, setup);
    QFETCH(bool, result);
    QFETCH(QString, value);
    QFETCH(QString, line);
    if (setup == QLatin1String("named"))
        QCOMPARE(SetRegValue(HKLM, TestKey, "Other", RegSz, Utf16z("x")), ErrorSuccess);
    else if (setup == QLatin1String("text"))
        QCOMPARE(SetRegValue(HKLM, TestKey, QString(), RegSz, Utf16z(QStringLiteral("C:/Zürich Ab"))), ErrorSuccess);
    else if (setup == QLatin1String("empty"))
        QCOMPARE(SetRegValue(HKLM, TestKey, QString(), RegSz, Utf16z(QString())), ErrorSuccess);
    else if (setup == QLatin1String("fits"))
        QCOMPARE(SetRegValue(HKLM, TestKey, QString(), RegSz, Utf16z(QString(499, QLatin1Char('x')))), ErrorSuccess);
    else if (setup == QLatin1String("long"))
        QCOMPARE(SetRegValue(HKLM, TestKey, QString(), RegSz, Utf16z(QString(500, QLatin1Char('x')))), ErrorSuccess);
    else if (setup == QLatin1String("dword"))
        QCOMPARE(SetRegValue(HKLM, TestKey, QString(), RegDword, QByteArray("\x01\0\0\0", 4)), ErrorSuccess);
    else if (setup == QLatin1String("denied")) {
        // The value is stored before access is taken away. The failure then comes from the access
        // check and not from a missing key, which would count as success.
        QCOMPARE(SetRegValue(HKLM, TestKey, QString(), RegSz, Utf16z("secret")), ErrorSuccess);
        WinSimulation::SetKeyAccess(HKLM, W(TestKey), KeyAccess::Denied);
    }

    DebugLines debug;
    QString read = QStringLiteral("keep");
    QCOMPARE(RegGet(HKLM, TestKey, read), result);
    QCOMPARE(read, value);
    // A row with an empty line expects no debug output at all, not one empty line.
    QCOMPARE(debug.lines, line.isEmpty() ? QStringList() : QStringList{line});
}

// The rows follow the steps of RegSet: read the old value, stop if that fails, stop if the text is
// already right, and only then create the key and write. The debug line tells at which step it
// ended, and the dump tells whether the stored value changed.
void TestWinRegistry::regSet_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("valueName");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("dump"); // the key afterwards

    const QString key = QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zk Test\\Sub]\n");
    QTest::newRow("new key") << "none" << "" << "C:/A b" << "RegSet( SOFTWARE\\Zk Test\\Sub ): set to \"C:/A b\""
                             << key + "@=\"C:/A b\"\n";
    // When nothing has to be written, the line puts the key and the text in quotes. The lines for
    // "set to" and "changed" name the key without quotes.
    QTest::newRow("already correct") << "old" << "" << "old" << "RegSet( \"SOFTWARE\\Zk Test\\Sub\" \"old\" ): already correct"
                                     << key + "@=\"old\"\n";
    QTest::newRow("changed") << "old" << "" << "new" << "RegSet( SOFTWARE\\Zk Test\\Sub ): changed \"old\" to \"new\""
                             << key + "@=\"new\"\n";
    // Empty text counts as a value of its own. It is written although reading a missing value also
    // yields nothing, so afterwards the key has an empty default value.
    QTest::newRow("empty text written") << "none" << "" << "" << "RegSet( SOFTWARE\\Zk Test\\Sub ): set to \"\""
                                        << key + "@=\"\"\n";
    // A named value is compared with itself, never with the default value.
    QTest::newRow("named value equal to the default value")
        << "old" << "Name" << "old" << "RegSet( SOFTWARE\\Zk Test\\Sub ): set to \"old\""
        << key + "@=\"old\"\n\"Name\"=\"old\"\n";
    QTest::newRow("named value already correct")
        << "named" << "Name" << "v" << "RegSet( \"SOFTWARE\\Zk Test\\Sub\" \"v\" ): already correct"
        << key + "\"Name\"=\"v\"\n";
    // Reading still works here and finds "old", which differs from "new". RegSet goes on to write
    // and fails only when it opens the key for writing, so the line names RegCreateKeyEx and not
    // RegGetValue.
    QTest::newRow("read-only key") << "readonly" << "" << "new"
                                   << "RegCreateKeyEx( SOFTWARE\\Zk Test\\Sub ): Access is denied."
                                   << key + "@=\"old\"\n";
    QTest::newRow("unreadable key is not written") << "denied" << "" << "new"
                                                   << "RegGetValue( SOFTWARE\\Zk Test\\Sub ) : Access is denied."
                                                   << key + "@=\"old\"\n";
    // 600 characters need 1202 bytes, more than the 1000 RegSet can read. It cannot compare the
    // old value then, so it reports the failed read and leaves the value as it is.
    QTest::newRow("oversized value is not overwritten")
        << "long" << "" << "new" << "RegGetValue( SOFTWARE\\Zk Test\\Sub ) : More data is available."
        << key + "@=\"" + QString(600, QLatin1Char('y')) + "\"\n";
}

void TestWinRegistry::regSet()
{
    QFETCH(QString, setup);
    QFETCH(QString, valueName);
    QFETCH(QString, text);
    QFETCH(QString, line);
    QFETCH(QString, dump);
    if (setup == QLatin1String("old") || setup == QLatin1String("readonly") || setup == QLatin1String("denied"))
        QCOMPARE(SetRegValue(HKLM, TestKey, QString(), RegSz, Utf16z("old")), ErrorSuccess);
    else if (setup == QLatin1String("named"))
        QCOMPARE(SetRegValue(HKLM, TestKey, "Name", RegSz, Utf16z("v")), ErrorSuccess);
    else if (setup == QLatin1String("long"))
        QCOMPARE(SetRegValue(HKLM, TestKey, QString(), RegSz, Utf16z(QString(600, QLatin1Char('y')))), ErrorSuccess);
    // Access is restricted only now, after the starting value has been stored with full access.
    if (setup == QLatin1String("readonly"))
        WinSimulation::SetKeyAccess(HKLM, W(TestKey), KeyAccess::ReadOnly);
    if (setup == QLatin1String("denied"))
        WinSimulation::SetKeyAccess(HKLM, W(TestKey), KeyAccess::Denied);

    DebugLines debug;
    RegSet(HKLM, TestKey, valueName, text);
    QCOMPARE(debug.lines, QStringList{line});
    // Full access is given back before the dump, so that the check sees the stored value and is
    // not stopped by the restriction of the row.
    WinSimulation::SetKeyAccess(HKLM, W(TestKey), KeyAccess::Full);
    QCOMPARE(Dump(HKLM, TestKey), dump);
}

// Goes through the three outcomes of RegDelete in turn: a whole tree removed without a line, a
// missing key reported, and a protected key reported and kept.
void TestWinRegistry::regDelete()
{
    // Only the key below TestKey gets a value, so TestKey exists merely as its parent. Deleting it
    // has to take the subkey along, while the sibling shows that the deletion does not reach up to
    // the shared parent.
    QCOMPARE(SetRegValue(HKLM, TestKey + "\\Deeper", "a", RegSz, Utf16z("1")), ErrorSuccess);
    QCOMPARE(SetRegValue(HKLM, "SOFTWARE\\Zk Test\\Sibling", "", RegSz, Utf16z("2")), ErrorSuccess);
    DebugLines debug;
    RegDelete(HKLM, TestKey);
    // take() hands over the lines so far and starts afresh, so each check below sees only the line
    // of its own deletion.
    QVERIFY(debug.take().isEmpty());
    QVERIFY(!WinSimulation::KeyExists(HKLM, W(TestKey)));
    QCOMPARE(RegText(HKLM, "SOFTWARE\\Zk Test\\Sibling"), QStringLiteral("2"));

    RegDelete(HKLM, TestKey);
    QCOMPARE(debug.take(), QStringList{"RegDeleteTree( SOFTWARE\\Zk Test\\Sub ): " + NotFound});

    WinSimulation::SetKeyAccess(HKLM, L"SOFTWARE\\Zk Test\\Sibling", KeyAccess::ReadOnly);
    RegDelete(HKLM, "SOFTWARE\\Zk Test\\Sibling");
    QCOMPARE(debug.take(), QStringList{"RegDeleteTree( SOFTWARE\\Zk Test\\Sibling ): Access is denied."});
    QVERIFY(WinSimulation::KeyExists(HKLM, L"SOFTWARE\\Zk Test\\Sibling"));
}

void TestWinRegistry::installRecord_data()
{
    QTest::addColumn<int>("brand");
    QTest::addColumn<QString>("dir");
    QTest::newRow("default brand, non-ASCII") << 0 << "C:/Programs/Zürich Ab";
    QTest::newRow("another brand") << 1 << "D:/Lights";
}

void TestWinRegistry::installRecord()
{
    QFETCH(int, brand);
    QFETCH(QString, dir);
    // The engine that init built belongs to brand 0. It is replaced after OemApply, or the default
    // directory checked below would carry the wrong folder name.
    OemApply(brand, OemAppSetup);
    engine.reset(new CWinSetupManager);
    const QString key = QStringLiteral("SOFTWARE\\Classes\\") + OemFolderName;

    // Nothing recorded: the default directory stays.
    engine->ReadInstallRecord();
    QCOMPARE(engine->previousInstallDir, QString());
    QCOMPARE(engine->installDir, QStringLiteral("C:/") + OemFolderName);

    engine->SetInstallDir(dir);
    DebugLines debug;
    engine->WriteInstallRecord();
    // One line only: this engine has no repository release, so no "Release" value is written
    // beside the directory.
    QCOMPARE(debug.take(), QStringList{QStringLiteral("RegSet( %1 ): set to \"%2\"").arg(key, dir)});
    // Forward slashes, as the engine keeps the directory.
    QCOMPARE(Dump(HKLM, key), QStringLiteral("[HKEY_LOCAL_MACHINE\\%1]\n@=\"%2\"\n").arg(key, dir));

    // A second engine stands for the next run of the setup. It shares only the registry with the
    // first one, so the directory it finds must have come from the record.
    CWinSetupManager next;
    next.ReadInstallRecord();
    QCOMPARE(next.previousInstallDir, dir);
    QVERIFY(debug.lines.isEmpty());
}

// The highest repository release accepted here: a value beside the install
// record under HKLM, read by the next run, and only ever raised.
void TestWinRegistry::acceptedRelease()
{
    OemApply(1, OemAppSetup);
    engine.reset(new CWinSetupManager); // takes the brand's names
    const QString key = CWinSetupManager::InstallRecordKey();
    QCOMPARE(key, QStringLiteral("SOFTWARE\\Classes\\Veltraxon"));
    engine->ReadInstallRecord();
    QCOMPARE(engine->acceptedRelease, quint64(0));

    // A run without a verified repository keeps none.
    engine->WriteInstallRecord();
    // RegText returns "<missing>" for a value that does not exist, which keeps it apart from a
    // value that is present but empty.
    QCOMPARE(RegText(HKLM, key, "Release"), QStringLiteral("<missing>"));

    // The number is stored as text. WriteInstallRecord takes it from repositoryRelease, and
    // ReadInstallRecord in a later run puts it into acceptedRelease.
    engine->repositoryRelease = 12;
    engine->WriteInstallRecord();
    QCOMPARE(RegText(HKLM, key, "Release"), QStringLiteral("12"));
    CWinSetupManager next;
    next.ReadInstallRecord();
    QCOMPARE(next.acceptedRelease, quint64(12));

    // A run that read an older value (before another run raised it) does
    // not lower it.
    engine->repositoryRelease = 9;
    // This engine read 0 at its start, and 9 is above 0, so comparing with its own acceptedRelease
    // would let 9 replace 12. The 12 stays because the stored value is looked at again when
    // writing.
    engine->WriteInstallRecord();
    QCOMPARE(RegText(HKLM, key, "Release"), QStringLiteral("12"));

    // Not a number: counts as none, and is replaced.
    QCOMPARE(SetRegValue(HKLM, key, "Release", RegSz, Utf16z("twelve")), ErrorSuccess);
    next.ReadInstallRecord();
    QCOMPARE(next.acceptedRelease, quint64(0));
    // repositoryRelease is still 9 from the step before. The unreadable text counts as 0, so 9 is
    // higher and gets written.
    engine->WriteInstallRecord();
    QCOMPARE(RegText(HKLM, key, "Release"), QStringLiteral("9"));
}

// ---- Document types and the uninstall entry

void TestWinRegistry::registerFileType()
{
    DebugLines debug;
    registerPlayer();
    // Dumping the whole Classes tree also catches keys that should not be there. The .zk2 key gets
    // no default value; the type is only listed below OpenWithProgIds. Dump doubles backslashes
    // and escapes quotes, so the paths look different from the stored text checked further down.
    QCOMPARE(Dump(HKLM, "SOFTWARE\\Classes"),
             QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes]\n"
                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\.zk2]\n"
                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\.zk2\\OpenWithProgIds]\n"
                            "\"player.zk2\"=\"\"\n"
                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Applications]\n"
                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Applications\\Player.exe]\n"
                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Applications\\Player.exe\\SupportedTypes]\n"
                            "\".zk2\"=\"\"\n"
                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\player.zk2]\n"
                            "@=\"Player files\"\n"
                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\player.zk2\\Defaulticon]\n"
                            "@=\"C:\\\\Programs\\\\Ab\\\\Player.exe,11\"\n"
                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\player.zk2\\shell]\n"
                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\player.zk2\\shell\\open]\n"
                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\player.zk2\\shell\\open\\command]\n"
                            "@=\"\\\"C:\\\\Programs\\\\Ab\\\\Player.exe\\\" \\\"%1\\\"\"\n"));
    // The stored bytes themselves: REG_SZ, one terminating zero.
    QCOMPARE(RegText(HKLM, "SOFTWARE\\Classes\\player.zk2\\shell\\open\\command"),
             QStringLiteral("\"C:\\Programs\\Ab\\Player.exe\" \"%1\""));
    QCOMPARE(RegText(HKLM, "SOFTWARE\\Classes\\player.zk2\\Defaulticon"), QStringLiteral("C:\\Programs\\Ab\\Player.exe,11"));
    // HKEY_CLASSES_ROOT has to show what was written under HKLM. QString() compares equal to empty
    // text, so this expects the value to exist and be empty; a missing one would read "<missing>".
    QCOMPARE(RegText(RegRoot::ClassesRoot, ".zk2\\OpenWithProgIds", "player.zk2"), QString());
    QCOMPARE(debug.lines, QStringList({
                              "RegSet( SOFTWARE\\Classes\\.zk2\\OpenWithProgIds ): set to \"\"",
                              "RegSet( SOFTWARE\\Classes\\player.zk2 ): set to \"Player files\"",
                              "RegSet( SOFTWARE\\Classes\\player.zk2\\Defaulticon ): set to \"C:\\Programs\\Ab\\Player.exe,11\"",
                              "RegSet( SOFTWARE\\Classes\\player.zk2\\shell\\open\\command ): set to \"\"C:\\Programs\\Ab\\Player.exe\" \"%1\"\"",
                              "RegSet( SOFTWARE\\Classes\\Applications\\Player.exe\\SupportedTypes ): set to \"\"",
                          }));

    // An icon index of -1 is written as it is.
    registerPlayer(-1);
    // The shortcut file treats the same number differently: there -1 leaves the icon path empty
    // and is saved as index 0.
    QCOMPARE(RegText(HKLM, "SOFTWARE\\Classes\\player.zk2\\Defaulticon"), QStringLiteral("C:\\Programs\\Ab\\Player.exe,-1"));
}

// The second run leaves the defaults alone and rewrites the empty named values.
void TestWinRegistry::registerFileTypeTwice()
{
    registerPlayer();
    const QString before = Dump(HKLM, "SOFTWARE\\Classes");
    // Created after the first registration, so that only the lines of the second one are caught.
    DebugLines debug;
    registerPlayer();
    QCOMPARE(Dump(HKLM, "SOFTWARE\\Classes"), before);
    // The two empty values say "set to" again because RegSet does not count empty old text as
    // already correct. Writing the same value once more leaves the dump unchanged.
    QCOMPARE(debug.lines, QStringList({
                              "RegSet( SOFTWARE\\Classes\\.zk2\\OpenWithProgIds ): set to \"\"",
                              "RegSet( \"SOFTWARE\\Classes\\player.zk2\" \"Player files\" ): already correct",
                              "RegSet( \"SOFTWARE\\Classes\\player.zk2\\Defaulticon\" \"C:\\Programs\\Ab\\Player.exe,11\" ): already correct",
                              "RegSet( \"SOFTWARE\\Classes\\player.zk2\\shell\\open\\command\" \"\"C:\\Programs\\Ab\\Player.exe\" \"%1\"\" ): already correct",
                              "RegSet( SOFTWARE\\Classes\\Applications\\Player.exe\\SupportedTypes ): set to \"\"",
                          }));
}

void TestWinRegistry::unregisterFileType()
{
    registerPlayer();
    // A neighbour below the shared Applications key. It has to survive, so the removal may delete
    // only the key of the program it was given.
    QCOMPARE(SetRegValue(HKLM, "SOFTWARE\\Classes\\Applications\\Other.exe", "", RegSz, Utf16z("other")), ErrorSuccess);
    DebugLines debug;
    engine->UnregisterFileType(HKLM, "player.zk2", "Player.exe", ".zk2");
    for (const char *key : {"SOFTWARE\\Classes\\.zk2", "SOFTWARE\\Classes\\player.zk2",
                            "SOFTWARE\\Classes\\Applications\\Player.exe"})
        QVERIFY2(!WinSimulation::KeyExists(HKLM, W(QString::fromLatin1(key))), key);
    QCOMPARE(RegText(HKLM, "SOFTWARE\\Classes\\Applications\\Other.exe"), QStringLiteral("other"));
    // HKEY_CLASSES_ROOT shows SOFTWARE\Classes: its deletes come first, the
    // same keys then no longer exist there.
    QCOMPARE(debug.lines, QStringList({"RegDeleteTree( SOFTWARE\\Classes\\.zk2 ): " + NotFound,
                                       "RegDeleteTree( SOFTWARE\\Classes\\player.zk2 ): " + NotFound}));
}

void TestWinRegistry::registerInstallation_data()
{
    QTest::addColumn<int>("brand");
    QTest::addColumn<QString>("dir");
    // Keys of the applications marked as chosen. Skydome and 3D have no document type, so the
    // first row chooses six applications but expects four types.
    QTest::addColumn<QStringList>("chosen"); // application keys
    QTest::addColumn<QStringList>("types");  // type names registered
    QTest::addColumn<int>("icon");

    QTest::newRow("all, brand 0") << 0 << "C:/Oem" << QStringList{"Player", "Pro", "Pro2", "Korvex", "Skydome", "3D"}
                                  << QStringList{"player.zk2", "pro.zk3", "pro2.zk5", "korvex.zk4"} << 0;
    QTest::newRow("Pro2 and Skydome, brand 1, deep non-ASCII dir")
        << 1 << "C:/Programme/Lumière Ab" << QStringList{"Pro2", "Skydome"} << QStringList{"pro2.zk5"} << 11;
    QTest::newRow("no document type") << 2 << "C:/Lumenor" << QStringList{"3D"} << QStringList() << 19;
}

void TestWinRegistry::registerInstallation()
{
    QFETCH(int, brand);
    QFETCH(QString, dir);
    QFETCH(QStringList, chosen);
    QFETCH(QStringList, types);
    QFETCH(int, icon);
    OemApply(brand, OemAppSetup);
    engine.reset(new CWinSetupManager);
    engine->SetInstallDir(dir);
    // An application counts as chosen once its chosen name is not empty. The added " name" makes
    // that name differ from the key, so a type name such as "player.zk2" cannot have been built
    // from it.
    for (const QString &key : chosen)
        *FindApp(key)->chosen = key + QStringLiteral(" name");

    engine->RegisterInstallation();
    // replace() changes the string it is called on, so it works on a copy. The untouched dir is
    // needed at the end, where the install record must still have forward slashes.
    const QString native = QString(dir).replace('/', '\\');
    const QString uninstall = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + OemFolderName;
    const QString setup = native + "\\setup_win_" + OemStem + ".exe";
    // Compares the complete key, so an extra value fails as well as a wrong one. The backslashes
    // are doubled to match the dump; the next check reads one value back as it is really stored.
    QCOMPARE(Dump(HKLM, uninstall), QStringLiteral("[HKEY_LOCAL_MACHINE\\%1]\n").arg(uninstall)
                                        + QStringLiteral("\"DisplayIcon\"=\"%1,0\"\n").arg(QString(setup).replace("\\", "\\\\"))
                                        + QStringLiteral("\"DisplayName\"=\"%1\"\n").arg(OemFolderName)
                                        + QStringLiteral("\"DisplayVersion\"=\"v1.1.1\"\n")
                                        + QStringLiteral("\"InstallDir\"=\"%1\"\n").arg(QString(native).replace("\\", "\\\\"))
                                        + QStringLiteral("\"Publisher\"=\"%1\"\n").arg(OemFolderName)
                                        + QStringLiteral("\"UninstallDirectory\"=\"%1\"\n").arg(QString(native).replace("\\", "\\\\"))
                                        + QStringLiteral("\"UninstallString\"=\"%1\"\n").arg(QString(setup).replace("\\", "\\\\")));
    QCOMPARE(RegText(HKLM, uninstall, "UninstallString"), setup);

    const QStringList allTypes = {"player.zk2", "pro.zk3", "pro2.zk5", "korvex.zk4"};
    for (const QString &type : allTypes) {
        const QString command = RegText(HKLM, "SOFTWARE\\Classes\\" + type + "\\shell\\open\\command");
        const QString icons = RegText(HKLM, "SOFTWARE\\Classes\\" + type + "\\Defaulticon");
        if (types.contains(type)) {
            // Only the directory, the ending and the quotes are checked, because the program name
            // differs from type to type.
            QVERIFY2(command.startsWith("\"" + native + "\\") && command.endsWith(".exe\" \"%1\""), qPrintable(command));
            QVERIFY2(icons.endsWith(QStringLiteral(".exe,%1").arg(icon)), qPrintable(icons));
        } else {
            QCOMPARE(command, QStringLiteral("<missing>"));
        }
    }
    // One notification for the whole registration, however many types were written, and also in
    // the row without any. SHCNE_ASSOCCHANGED tells the shell to read the file associations again.
    auto calls = WinSimulation::Calls();
    QCOMPARE(calls.size(), size_t(1));
    QCOMPARE(calls[0].kind, CallKind::ChangeNotify);
    QCOMPARE(calls[0].eventId, ShcneAssocChanged);
    QCOMPARE(calls[0].flags, ShcnfIdList);

    // Removal: the uninstall entry and the document types go, the install
    // record stays.
    engine->WriteInstallRecord();
    // Drops the notification from the registration, so that the count of one below belongs to the
    // removal alone.
    WinSimulation::ClearCalls();
    // UnregisterInstallation removes the types of chosen applications. All of them are marked
    // here, including those the row never registered, so missing keys are part of the removal too.
    for (const AppData &app : Apps)
        *app.chosen = *app.name = QString::fromLatin1(app.key);
    engine->UnregisterInstallation();
    QVERIFY(!WinSimulation::KeyExists(HKLM, W(uninstall)));
    for (const QString &type : allTypes)
        QVERIFY(!WinSimulation::KeyExists(HKLM, W("SOFTWARE\\Classes\\" + type)));
    QVERIFY(!WinSimulation::KeyExists(HKLM, L"SOFTWARE\\Classes\\Applications\\Player.exe"));
    // The record keeps the directory with forward slashes, while the uninstall entry had it with
    // backslashes.
    QCOMPARE(RegText(HKLM, "SOFTWARE\\Classes\\" + OemFolderName), dir);
    calls = WinSimulation::Calls();
    QCOMPARE(calls.size(), size_t(1));
    QCOMPARE(calls[0].kind, CallKind::ChangeNotify);
}

// Nothing to remove: one line per missing key, and nothing else happens.
void TestWinRegistry::unregisterInstallationWithoutEntries()
{
    // With Player as the only choice there are seven deletions: two for the setup itself and five
    // for Player. A missing key does not stop those after it. The two paths without
    // "SOFTWARE\Classes" are the ones deleted through HKEY_CLASSES_ROOT.
    ChosenPlayer = QStringLiteral("Player");
    DebugLines debug;
    engine->UnregisterInstallation();
    QCOMPARE(debug.lines, QStringList({
                              "RegDeleteTree( SOFTWARE\\Classes\\ZkInstallLog ): " + NotFound,
                              "RegDeleteTree( SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Oem ): " + NotFound,
                              "RegDeleteTree( .zk2 ): " + NotFound,
                              "RegDeleteTree( player.zk2 ): " + NotFound,
                              "RegDeleteTree( SOFTWARE\\Classes\\.zk2 ): " + NotFound,
                              "RegDeleteTree( SOFTWARE\\Classes\\player.zk2 ): " + NotFound,
                              "RegDeleteTree( SOFTWARE\\Classes\\Applications\\Player.exe ): " + NotFound,
                          }));
}

// The index does not follow the brand number: brand 9 has icon 1, while brand 1 has icon 11. These
// indexes end up in the Defaulticon values and the shortcuts.
void TestWinRegistry::brandIconIndex_data()
{
    QTest::addColumn<int>("brand");
    QTest::addColumn<int>("index");
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("1") << 1 << 11;
    QTest::newRow("2") << 2 << 19;
    QTest::newRow("9") << 9 << 1;
    QTest::newRow("10") << 10 << 2;
    QTest::newRow("15") << 15 << 7;
    QTest::newRow("25") << 25 << 18;
}

void TestWinRegistry::brandIconIndex()
{
    QFETCH(int, brand);
    QFETCH(int, index);
    // Sets the number alone, without OemApply, because BrandIconIndex is static and needs no
    // engine. The OemApply in init puts brand 0 back before the next row.
    CurrentOemBrand = quint8(brand);
    QCOMPARE(CWinSetupManager::BrandIconIndex(), index);
}

// ---- Shortcuts

void TestWinRegistry::shortcuts_data()
{
    QTest::addColumn<int>("brand");
    QTest::addColumn<int>("icon");
    // Sky-Dome 2.exe has an icon numbering of its own: brand 15 uses icon 7 in the other programs
    // but icon 1 there.
    QTest::addColumn<int>("skyDomeIcon");
    QTest::newRow("brand 1") << 1 << 11 << 0;
    QTest::newRow("brand 15") << 15 << 7 << 1;
}

// One on the desktop and one in the brand's Start-menu folder for each
// application that has one, named as chosen.
void TestWinRegistry::shortcuts()
{
    QFETCH(int, brand);
    QFETCH(int, icon);
    QFETCH(int, skyDomeIcon);
    // The engine is not rebuilt here, so installDir stays C:/Programs/Ab, as the targets below
    // show. StartMenuFolder nevertheless follows the brand applied now.
    OemApply(brand, OemAppSetup);
    ChosenPlayer = "Veltraxon Player";
    // Control and direction characters never reach the shortcut's name.
    ChosenKorvex = QString::fromUtf8("\xe2\x81\xa6Korvex\x1b\xe2\x80\xae\x7f");
    ChosenSkydome = "Veltraxon Sky Dome";
    // Chosen like the others, but neither 3D nor the device tool appears in the list below: being
    // chosen is not enough to get a shortcut.
    Chosen3D = "Veltraxon 3D";
    ChosenDeviceTool = NameDeviceTool;
    // Pro does get shortcuts under a usable name, as shortcutRefusedNames shows. It is missing
    // from the list below because of the slash.
    ChosenPro = "Bad/Name";

    const QString startMenu = Q(CommonProgramsFolder()).replace('\\', '/') + "/" + OemFolderName;
    QCOMPARE(startMenu, "C:/ProgramData/Microsoft/Windows/Start Menu/Programs/" + OemFolderName);
    QCOMPARE(engine->StartMenuFolder(), startMenu);
    // Each shortcut becomes one line of text, so a failed comparison shows link, target, icon and
    // name together. The order counts: application by application, the desktop before the Start
    // menu.
    QStringList seen;
    for (const CWinSetupManager::Shortcut &shortcut : engine->Shortcuts(false))
        seen << QStringLiteral("%1 -> %2, %3 (%4)").arg(shortcut.link, shortcut.target).arg(shortcut.iconIndex).arg(shortcut.name);
    const QString sky = QStringLiteral("Sky-Dome 2.exe, %1 (Veltraxon Sky Dome)").arg(skyDomeIcon);
    QCOMPARE(seen, QStringList({
                       desktop + QStringLiteral("/Veltraxon Player.lnk -> C:/Programs/Ab/Player.exe, %1 (Veltraxon Player)").arg(icon),
                       startMenu + QStringLiteral("/Veltraxon Player.lnk -> C:/Programs/Ab/Player.exe, %1 (Veltraxon Player)").arg(icon),
                       desktop + QStringLiteral("/Korvex.lnk -> C:/Programs/Ab/KORVEX.exe, %1 (Korvex)").arg(icon),
                       startMenu + QStringLiteral("/Korvex.lnk -> C:/Programs/Ab/KORVEX.exe, %1 (Korvex)").arg(icon),
                       desktop + "/Veltraxon Sky Dome.lnk -> C:/Programs/Ab/" + sky,
                       startMenu + "/Veltraxon Sky Dome.lnk -> C:/Programs/Ab/" + sky,
                   }));
}

// The chosen name becomes the file name of the link. A separator, a drive or ".." could move the
// link out of its folder, and Windows drops a trailing dot or blank, so the file would end up with
// another name.
void TestWinRegistry::shortcutRefusedNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("slash") << "../Evil";
    QTest::newRow("backslash") << "a\\b";
    QTest::newRow("drive") << "C:x";
    QTest::newRow("dot") << ".";
    QTest::newRow("dot dot") << "..";
    // Characters and endings that no Windows file name has.
    QTest::newRow("quotes") << "My \"Best\" App";
    QTest::newRow("bar") << "a|b";
    QTest::newRow("question mark") << "a?";
    QTest::newRow("trailing dot") << "Player.";
    QTest::newRow("trailing blank") << "Player ";
}

void TestWinRegistry::shortcutRefusedNames()
{
    QFETCH(QString, name);
    ChosenPlayer = name;
    // A second application with a good name. Its two shortcuts, desktop and Start menu, show that
    // a refused name leaves out only its own application and does not stop the others.
    ChosenPro = "Pro";
    const QList<CWinSetupManager::Shortcut> shortcuts = engine->Shortcuts(false);
    QCOMPARE(shortcuts.size(), 2);
    QCOMPARE(shortcuts[0].name, QStringLiteral("Pro"));
    QCOMPARE(shortcuts[1].name, QStringLiteral("Pro"));
}

void TestWinRegistry::writeShortcutFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("iconPath");   // as saved

    QTest::newRow("plain") << "Player" << "C:/Programs/Ab/Player.exe" << 11 << "C:\\Programs\\Ab\\Player.exe";
    QTest::newRow("non-ASCII name") << QStringLiteral("Lumenor Dôme Céleste") << "C:/Programs/Ab/Sky-Dome 2.exe" << 1
                                    << "C:\\Programs\\Ab\\Sky-Dome 2.exe";
    // No icon index: the shell shows the program's first icon.
    QTest::newRow("no icon") << "Pro" << "C:/Programs/Ab/Pro.exe" << -1 << "";
}

// The shell link names the program and its folder with backslashes, the
// brand's icon in the program, and the application's name.
void TestWinRegistry::writeShortcutFile()
{
    QFETCH(QString, name);
    QFETCH(QString, target);
    QFETCH(int, icon);
    QFETCH(QString, iconPath);
    CWinSetupManager::Shortcut shortcut;
    shortcut.link = desktop + "/" + name + ".lnk";
    shortcut.target = target;
    shortcut.iconIndex = icon;
    shortcut.name = name;
    // Differs from shortcut.link on purpose: WriteShortcutFile writes to the path given as its
    // second argument, so a link can be prepared in one place and meant for another.
    const QString file = "C:/Programs/Ab/Staged " + name + ".lnk";

    QCOMPARE(engine->WriteShortcutFile(shortcut, file), ErrorSuccess);
    ShellLink link;
    QCOMPARE(ReadShellLink(W(file), &link), ErrorSuccess);
    QCOMPARE(Q(link.target), QString(target).replace('/', '\\'));
    QCOMPARE(Q(link.workingDirectory), QStringLiteral("C:\\Programs\\Ab"));
    QCOMPARE(Q(link.iconPath), iconPath);
    // An index of -1 is saved as 0, while 11 and 1 are saved unchanged.
    QCOMPARE(link.iconIndex, qMax(icon, 0));
    QCOMPARE(Q(link.description), name);
    // Only the writing is recorded; reading the link back above adds no call. The file name
    // reaches the shell with backslashes although it was passed with forward slashes.
    const auto calls = WinSimulation::Calls();
    QCOMPARE(calls.size(), size_t(1));
    QCOMPARE(calls[0].kind, CallKind::ShellLink);
    QCOMPARE(Q(calls[0].file), QString(file).replace('/', '\\'));

    // init creates C:/Programs/Ab but not this folder. WriteShortcutFile does not create it either
    // and hands the error code back to its caller.
    QCOMPARE(engine->WriteShortcutFile(shortcut, "C:/Programs/None/" + name + ".lnk"), ErrorPathNotFound);
}

// Starts the tests with a QCoreApplication, so they need no display. The moc file has to be
// included below because the class with Q_OBJECT is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestWinRegistry)
#include "tst_winregistry.moc"
