/*
 * Checks how oem.ini and version files are turned into the global install data, and how version
 * lists are formatted and names cleaned. The main method is comparison of the whole state:
 * snapshot() reads the globals into a map, withChanges() lays a data row's few differences over
 * initialState(), and compareState() requires the two to be equal, so an unwanted side effect on
 * another variable fails too. The parsers write straight into the globals, so init() resets these
 * before each test and each data row.
 */
#include "TestSupport.h"

#include "config/InstallData.h"

#include <QDebug>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// #var turns the variable's name into the map key, so key and value cannot drift apart. The value
// is copied when snapshot() runs, and later changes to the variable do not reach the map.
#define FIELD(var) {QStringLiteral(#var), QVariant::fromValue(var)}

// Every variable by its own name, not through the Apps table, so that a wrong
// row of the table shows up.
QVariantMap snapshot()
{
    // A variable added here needs an entry in initialState() as well, since compareState() first
    // requires equal sets of keys.
    return QVariantMap{
        FIELD(NamePlayer), FIELD(NamePro), FIELD(NamePro2), FIELD(NameKorvex), FIELD(NameSkydome),
        FIELD(Name3D), FIELD(DefaultPlayer), FIELD(DefaultPro), FIELD(DefaultPro2), FIELD(DefaultKorvex),
        FIELD(DefaultSkydome), FIELD(Default3D), FIELD(ServerVersionPlayer), FIELD(ServerVersionPro),
        FIELD(ServerVersionPro2), FIELD(ServerVersionKorvex), FIELD(ServerVersionSkydome),
        FIELD(ServerVersion3D), FIELD(InstalledVersionPlayer), FIELD(InstalledVersionPro),
        FIELD(InstalledVersionPro2), FIELD(InstalledVersionKorvex), FIELD(InstalledVersionSkydome),
        FIELD(InstalledVersion3D), FIELD(ChosenPlayer), FIELD(ChosenPro), FIELD(ChosenPro2),
        FIELD(ChosenKorvex), FIELD(ChosenSkydome), FIELD(Chosen3D), FIELD(NameDeviceTool),
        FIELD(ChosenDeviceTool), FIELD(ProductNames), FIELD(OemLogo), FIELD(OemLogoPath),
        FIELD(HasManuals), FIELD(HasProfiles), FIELD(HasDrivers), FIELD(HasMidi), FIELD(ShowCopyRight),
        FIELD(OemCopyRightText), FIELD(BaseColor), FIELD(TextColor), FIELD(ButtonColor), FIELD(BarColor), FIELD(InstallSoftware),
        FIELD(InstallDrivers), FIELD(InstallManuals), FIELD(InstallMidi), FIELD(InstallProfiles),
    };
}

#undef FIELD

// Written out by hand instead of being taken from ResetInstallData(), so that a mistake in the
// reset shows up as a difference.
QVariantMap initialState()
{
    QVariantMap state;
    for (const char *name : {"NamePlayer", "NamePro", "NamePro2", "NameKorvex", "NameSkydome", "Name3D",
                             "ServerVersionPlayer", "ServerVersionPro", "ServerVersionPro2",
                             "ServerVersionKorvex", "ServerVersionSkydome", "ServerVersion3D",
                             "InstalledVersionPlayer", "InstalledVersionPro", "InstalledVersionPro2",
                             "InstalledVersionKorvex", "InstalledVersionSkydome", "InstalledVersion3D",
                             "ChosenPlayer", "ChosenPro", "ChosenPro2", "ChosenKorvex", "ChosenSkydome",
                             "Chosen3D", "ChosenDeviceTool", "OemLogo", "OemLogoPath", "OemCopyRightText"})
        state.insert(QLatin1String(name), QString());
    for (const char *name : {"DefaultPlayer", "DefaultPro", "DefaultPro2", "DefaultKorvex", "DefaultSkydome",
                             "Default3D", "HasMidi", "InstallMidi"})
        state.insert(QLatin1String(name), false);
    // Offers and choices start switched on, apart from the two for MIDI, which start off in the
    // list above.
    for (const char *name : {"HasManuals", "HasProfiles", "HasDrivers", "ShowCopyRight", "InstallSoftware",
                             "InstallDrivers", "InstallManuals", "InstallProfiles"})
        state.insert(QLatin1String(name), true);
    state.insert(QStringLiteral("NameDeviceTool"), QStringLiteral("Device Tool"));
    state.insert(QStringLiteral("ProductNames"), QStringList());
    state.insert(QStringLiteral("BaseColor"), QColor(75, 75, 75));
    state.insert(QStringLiteral("TextColor"), QColor(255, 255, 255));
    state.insert(QStringLiteral("ButtonColor"), QColor(192, 81, 0));
    state.insert(QStringLiteral("BarColor"), QColor(0, 255, 0));
    return state;
}

QString describe(const QVariant &value)
{
    // QDebug prints the type along with the value, which tells an empty string from an invalid
    // variant. The temporary stream ends with the statement, so the text is complete when it is
    // returned.
    QString text;
    QDebug(&text) << value;
    return text;
}

void compareState(const QVariantMap &actual, const QVariantMap &expected)
{
    // A QVariantMap keeps its keys sorted, so equal sets give equal lists. A failing check leaves
    // only this helper: the failure is recorded, but the calling test goes on with its next
    // statement.
    QCOMPARE(actual.keys(), expected.keys());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const QVariant &got = actual.value(it.key());
        QVERIFY2(got == it.value(), qPrintable(it.key() + QStringLiteral(": got ") + describe(got)
                                               + QStringLiteral(", expected ") + describe(it.value())));
    }
}

QVariantMap withChanges(const QVariantMap &changes)
{
    QVariantMap state = initialState();
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        // Catches a misspelt variable name in a data row. Where asserts are compiled out, the
        // extra key makes the key comparison in compareState() fail instead.
        Q_ASSERT(state.contains(it.key()));
        state.insert(it.key(), it.value());
    }
    return state;
}

// Expresses the rule that an oem.ini without any "D:" line makes all six applications default. The
// map is taken by value, so a row can pass its other changes and get them back with the six flags
// added.
QVariantMap allDefaults(QVariantMap changes = {})
{
    for (const char *name : {"DefaultPlayer", "DefaultPro", "DefaultPro2", "DefaultKorvex", "DefaultSkydome",
                             "Default3D"})
        changes.insert(QLatin1String(name), true);
    return changes;
}

// Takes versions in the order of the Apps table. value() gives an empty string past the end, so
// lists may be short: {"1.2", "", "3"} sets Player to 1.2 and Pro2 to 3 and leaves the other four
// as they were.
QVariantMap serverVersions(const QStringList &six)
{
    QVariantMap changes;
    const char *names[] = {"ServerVersionPlayer", "ServerVersionPro", "ServerVersionPro2",
                           "ServerVersionKorvex", "ServerVersionSkydome", "ServerVersion3D"};
    for (int i = 0; i < 6; ++i)
        if (!six.value(i).isEmpty())
            changes.insert(QLatin1String(names[i]), six.value(i));
    return changes;
}

// The same changes on the installed versions.
QVariantMap asInstalled(const QVariantMap &serverChanges)
{
    QVariantMap changes;
    // Only the key changes, for example "ServerVersionPro" to "InstalledVersionPro". The key is
    // copied first because replace() alters the string it is called on.
    for (auto it = serverChanges.cbegin(); it != serverChanges.cend(); ++it)
        changes.insert(QString(it.key()).replace(QLatin1String("Server"), QLatin1String("Installed")), it.value());
    return changes;
}

} // namespace

class TestInstallData : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so its directory is shared by all tests here and removed
    // at the end.
    QTemporaryDir m_dir;

    QString writeFile(const QByteArray &content)
    {
        // The same name is used every time, so a second call replaces the first file, and a path
        // returned earlier then shows the new content.
        const QString path = m_dir.filePath(QStringLiteral("file.ini"));
        // The "::" selects the helper outside the class, since this member hides it. qFatal() is
        // used because QVERIFY returns without a value and cannot stand in a function that returns
        // a string.
        if (!::writeFile(path, content))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

private slots:
    // QtTest runs this before the first init(), so the comparison sees the values the variables
    // are defined with and not those a reset has given them.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Before anything has touched the data.
        compareState(snapshot(), initialState());
    }

    void init() { ResetInstallData(); }

    void resetRestoresInitialValues()
    {
        // The table holds pointers to the globals, so writing through them changes the variables
        // that snapshot() reads by name.
        for (const AppData &app : Apps) {
            *app.name = *app.serverVersion = *app.installedVersion = *app.chosen = QStringLiteral("x");
            *app.isDefault = true;
        }
        ChosenDeviceTool = OemLogo = OemLogoPath = QStringLiteral("x");
        ProductNames = QStringList{QStringLiteral("x")};
        HasManuals = HasProfiles = HasDrivers = ShowCopyRight = false;
        HasMidi = InstallMidi = true;
        InstallSoftware = InstallDrivers = InstallManuals = InstallProfiles = false;
        BaseColor = TextColor = ButtonColor = BarColor = QColor(1, 2, 3);
        // Makes sure the assignments above had an effect; otherwise the comparison after the reset
        // would prove nothing.
        QVERIFY(snapshot() != initialState());
        ResetInstallData();
        compareState(snapshot(), initialState());
    }

    void appTable()
    {
        // The order matters beyond lookup: FormatVersions() writes its lines in it, and
        // serverVersions() relies on it.
        const char *keys[] = {"Player", "Pro", "Pro2", "Korvex", "Skydome", "3D"};
        for (int i = 0; i < AppCount; ++i) {
            QCOMPARE(Apps[i].key, keys[i]);
            // Comparing addresses shows that the lookup returns the table's own entry and not a
            // copy.
            QCOMPARE(FindApp(QLatin1String(keys[i])), &Apps[i]);
        }
        // Keys are matched exactly: another case, a trailing blank or an empty key finds nothing
        // and gives null.
        QVERIFY(!FindApp(QStringLiteral("player")));
        QVERIFY(!FindApp(QStringLiteral("Player ")));
        QVERIFY(!FindApp(QString()));
    }

    void oemIni_data()
    {
        QTest::addColumn<QByteArray>("content");
        // Lists only what should differ from initialState(); an empty map means the file must
        // change nothing.
        QTest::addColumn<QVariantMap>("changes");

        QTest::newRow("empty file: all defaults") << QByteArray() << allDefaults();
        // ProductNames collects the names in the order of their lines, while "D:" takes the key,
        // not the name shown. Having such lines limits the defaults to Pro2 and 3D.
        QTest::newRow("names, logo, default lines")
            << QByteArray("Logo=logo.png\nPlayer=Show Player\nPro2=Studio\n3D=Viewer\nD:Pro2\nD:3D\n")
            << QVariantMap{{"OemLogo", "logo.png"},
                           {"NamePlayer", "Show Player"},
                           {"NamePro2", "Studio"},
                           {"Name3D", "Viewer"},
                           {"ProductNames", QStringList{"Show Player", "Studio", "Viewer"}},
                           {"DefaultPro2", true},
                           {"Default3D", true}};
        QTest::newRow("every key read") << QByteArray("Pro=b\nKorvex=c\nSkydome=d\nD:Player\nD:Korvex\nD:Skydome")
                                        << QVariantMap{{"NamePro", "b"},
                                                       {"NameKorvex", "c"},
                                                       {"NameSkydome", "d"},
                                                       {"ProductNames", QStringList{"b", "c", "d"}},
                                                       {"DefaultPlayer", true},
                                                       {"DefaultKorvex", true},
                                                       {"DefaultSkydome", true}};
        QTest::newRow("no default line: all defaults")
            << QByteArray("Player=P\n") << allDefaults({{"NamePlayer", "P"}, {"ProductNames", QStringList{"P"}}});
        // A "D:" line counts even when it names no application: the all-default rule is off and
        // all six flags stay false. Many rows below end in "D:x" for this reason, to keep the
        // flags out of their expected changes.
        QTest::newRow("default line matching nothing") << QByteArray("D:Nothing\nPro=X") << QVariantMap{
            {"NamePro", "X"}, {"ProductNames", QStringList{"X"}}};
        // An empty key after "D:" is still a default line, so the flags stay false here too.
        QTest::newRow("empty default line") << QByteArray("D:") << QVariantMap();
        // Only the last line matches. The others differ by case, by a blank before or after the
        // key, or by the small "d" of the prefix.
        QTest::newRow("default keys compared exactly")
            << QByteArray("D:player\nD: Player\nD:Player \nd:Pro\nD:Pro2\n") << QVariantMap{{"DefaultPro2", true}};
        // The key is "Player " with its blank, which matches no application, so no name is set.
        // The version parser differs here: it removes blanks.
        QTest::newRow("blank before '=' makes another key")
            << QByteArray("Player =P\nD:Pro") << QVariantMap{{"DefaultPro", true}};
        QTest::newRow("nothing trimmed")
            << QByteArray("Pro= Pro 2 \nD:Pro") << QVariantMap{{"NamePro", " Pro 2 "},
                                                            {"ProductNames", QStringList{" Pro 2 "}},
                                                            {"DefaultPro", true}};
        // The key in front of '=' is empty, so the line is passed over, and reading goes on with
        // the next one.
        QTest::newRow("line starting with '='") << QByteArray("=Player\nD:Pro")
                                                << QVariantMap{{"DefaultPro", true}};
        // The '=' is looked at before the "D:" prefix, so the first line is an unknown key
        // "D:Player". The file then has no default line at all, and all six flags are set.
        QTest::newRow("default line with '=' is a key line")
            << QByteArray("D:Player=1\nPlayer=P")
            << allDefaults({{"NamePlayer", "P"}, {"ProductNames", QStringList{"P"}}});
        // Lines are split at the first '=' only, so "Logo=a=b.png" gives the value "a=b.png".
        QTest::newRow("value keeps further '='") << QByteArray("Logo=a=b.png\nD:x")
                                                 << QVariantMap{{"OemLogo", "a=b.png"}};
        // "Manuals =0" has a blank in its key and is therefore unknown; HasManuals keeps its
        // initial true.
        QTest::newRow("unknown and miscased keys ignored")
            << QByteArray("logo=x\nPLAYER=y\nFoo=bar\nManuals =0\nD:x") << QVariantMap();
        // A single variable is overwritten by later lines, but ProductNames gains an entry per
        // line: Player ends as "A" while the list reads A, X, B, A, with the duplicate kept.
        QTest::newRow("repeated keys: last wins, all listed")
            << QByteArray("Player=A\nPro=X\nPlayer=B\nPlayer=A\nLogo=1.png\nLogo=2.png\nD:Pro")
            << QVariantMap{{"NamePlayer", "A"},
                           {"NamePro", "X"},
                           {"ProductNames", QStringList{"A", "X", "B", "A"}},
                           {"OemLogo", "2.png"},
                           {"DefaultPro", true}};
        // The CR has to be gone before keys are compared, or "D:Player\r" would match no
        // application and the flag would stay false.
        QTest::newRow("CR LF lines") << QByteArray("Player=P\r\nD:Player\r\nBaseColor=1,2,3\r\nMidi=1\r\n")
                                     << QVariantMap{{"NamePlayer", "P"},
                                                    {"ProductNames", QStringList{"P"}},
                                                    {"DefaultPlayer", true},
                                                    {"BaseColor", QColor(1, 2, 3)},
                                                    {"HasMidi", true}};
        // The bytes are read as UTF-8 whatever the system's own encoding is, and letters outside
        // ASCII survive the cleaning of names.
        QTest::newRow("UTF-8 names") << QByteArray("Player=Плеер Ü\nD:Player")
                                     << QVariantMap{{"NamePlayer", QString::fromUtf8("Плеер Ü")},
                                                    {"ProductNames", QStringList{QString::fromUtf8("Плеер Ü")}},
                                                    {"DefaultPlayer", true}};
        // What a name would smuggle into a menu entry, a script or a
        // terminal is gone; a name of nothing else is not offered.
        QTest::newRow("control and direction characters dropped from names")
            << QByteArray("Player=Show\x1b[2J Player\x7f\nPro=\xe2\x80\xaeorP.exe\xe2\x80\xac\nKorvex=\x01\t\nD:Player")
            << QVariantMap{{"NamePlayer", "Show[2J Player"},
                           {"NamePro", "orP.exe"},
                           {"ProductNames", QStringList{"Show[2J Player", "orP.exe", ""}},
                           {"DefaultPlayer", true}};
        // The file decides what is offered and leaves the Install choices alone: InstallManuals,
        // for example, stays true although HasManuals becomes false.
        QTest::newRow("offers change, choices do not")
            << QByteArray("Manuals=0\nProfiles=0\nDrivers=0\nMidi=1\nCopyRight=0\nD:x")
            << QVariantMap{{"HasManuals", false},
                           {"HasProfiles", false},
                           {"HasDrivers", false},
                           {"HasMidi", true},
                           {"ShowCopyRight", false}};
        // The brand's own copyright line: plain text of one line, bounded.
        QTest::newRow("copyright line")
            << QByteArray("CopyRightText=  \xc2\xa9 2027 Lumenor GmbH\x1b[1m <b>x</b>\r\nD:x")
            << QVariantMap{{"OemCopyRightText", QString::fromUtf8("\xc2\xa9 2027 Lumenor GmbH[1m <b>x</b>")}};
        // The 500 characters are cut to the limit instead of being rejected. The expected text is
        // built from the constant, so the row still holds if the limit changes, as long as it is
        // not above 500.
        QTest::newRow("copyright line, bounded")
            << (QByteArray("CopyRightText=") + QByteArray(500, 'c') + "\nD:x")
            << QVariantMap{{"OemCopyRightText", QString(MaxCopyRightLength, QLatin1Char('c'))}};
        // All twelve numbers differ, so a colour stored in the wrong variable or with its parts
        // swapped is noticed.
        QTest::newRow("all four colours")
            << QByteArray("BaseColor=1,2,3\nTextColor=4,5,6\nButtonColor=7,8,9\nBarColor=10,11,12\nD:x")
            << QVariantMap{{"BaseColor", QColor(1, 2, 3)},
                           {"TextColor", QColor(4, 5, 6)},
                           {"ButtonColor", QColor(7, 8, 9)},
                           {"BarColor", QColor(10, 11, 12)}};
    }

    void oemIni()
    {
        QFETCH(QByteArray, content);
        QFETCH(QVariantMap, changes);
        // The row's text goes through a real file, because the parser takes a path. The whole
        // state is compared afterwards, not just the variables that the row names.
        ParseOemIni(writeFile(content));
        compareState(snapshot(), withChanges(changes));
    }

    void cleanName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        // Builds "A" and then every given unit followed by "b". If all units are dropped, one "b"
        // per unit remains: two separators give "Abb". The units are numbers because a NUL could
        // not be written inside a plain C string.
        const auto with = [](std::initializer_list<ushort> units) {
            QString text = QStringLiteral("A");
            for (ushort u : units)
                text += QChar(u) + QStringLiteral("b");
            return text;
        };
        QTest::newRow("plain") << "Veltraxon Pro 2 & Co." << "Veltraxon Pro 2 & Co.";
        // Input and expected text are the same. The emoji holds U+200D, which joins its two parts,
        // and a no-break space follows it; dropping either would damage the name.
        QTest::newRow("letters of other scripts, emoji with joiner")
            << QString::fromUtf8("Z\xc3\xbcrich \xd0\x9f\xd0\xbb\xd0\xb5\xd0\xb5\xd1\x80 \xe6\x9d\xb1\xe4\xba\xac "
                                 "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb\xc2\xa0!")
            << QString::fromUtf8("Z\xc3\xbcrich \xd0\x9f\xd0\xbb\xd0\xb5\xd0\xb5\xd1\x80 \xe6\x9d\xb1\xe4\xba\xac "
                                 "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb\xc2\xa0!");
        QTest::newRow("C0: NUL, tab, line feed, CR, ESC, unit separator")
            << with({0x00, 0x09, 0x0A, 0x0D, 0x1B, 0x1F}) << "Abbbbbb";
        // DEL is followed by samples of the C1 range, with both its ends 0x80 and 0x9F among them.
        // These are code units in a QString, not bytes of UTF-8.
        QTest::newRow("DEL and C1: NEL, CSI, APC") << with({0x7F, 0x80, 0x85, 0x9B, 0x9F}) << "Abbbbb";
        QTest::newRow("line and paragraph separators") << with({0x2028, 0x2029}) << "Abb";
        QTest::newRow("embeddings and overrides") << with({0x202A, 0x202B, 0x202C, 0x202D, 0x202E}) << "Abbbbb";
        QTest::newRow("isolates") << with({0x2066, 0x2067, 0x2068, 0x2069}) << "Abbbb";
        QTest::newRow("marks") << with({0x200E, 0x200F, 0x061C}) << "Abbb";
        // These lie just outside the dropped ranges: U+00A0 follows 0x9F, U+200D precedes U+200E,
        // U+2027 precedes U+2028, U+202F follows U+202E and U+206A follows U+2069. A range that is
        // one too wide fails here.
        QTest::newRow("neighbours kept: U+00A0, U+200D, U+2027, U+202F, U+206A")
            << with({0xA0, 0x200D, 0x2027, 0x202F, 0x206A}) << with({0xA0, 0x200D, 0x2027, 0x202F, 0x206A});
        // The result is an empty string and no substitute text.
        QTest::newRow("nothing but controls") << QString(QChar(0x202E)) + QChar(0x1B) + QChar(0x2029) << "";
    }

    void cleanName()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(CleanName(name), expected);
    }

    void offerFlags_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("expected");
        QTest::newRow("1") << QByteArray("1") << true;
        // Together with "1x" this shows that the value is read as a whole number and compared with
        // 1, not compared as text. "2" is false, so nonzero is not enough.
        QTest::newRow("01") << QByteArray("01") << true;
        QTest::newRow("0") << QByteArray("0") << false;
        QTest::newRow("2") << QByteArray("2") << false;
        QTest::newRow("word") << QByteArray("yes") << false;
        QTest::newRow("1 and word") << QByteArray("1x") << false;
        // A key with nothing after '=' switches the offer off; it does not leave the variable as
        // it was.
        QTest::newRow("empty") << QByteArray() << false;
    }

    void offerFlags()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, expected);
        // Start from the opposite so that every key must be read.
        HasManuals = HasProfiles = HasDrivers = HasMidi = ShowCopyRight = !expected;
        // One file sets all five keys to the same value, so the row checks that they share one
        // rule.
        QByteArray content;
        for (const char *key : {"Manuals", "Profiles", "Drivers", "Midi", "CopyRight"})
            content += key + QByteArray("=") + value + "\n";
        ParseOemIni(writeFile(content));
        QCOMPARE(HasManuals, expected);
        QCOMPARE(HasProfiles, expected);
        QCOMPARE(HasDrivers, expected);
        QCOMPARE(HasMidi, expected);
        QCOMPARE(ShowCopyRight, expected);
    }

    void colors_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QColor>("expected");
        // The initial BaseColor. Rows that expect it have a value the parser must ignore, which
        // happens when the number of parts is not three.
        const QColor unchanged(75, 75, 75);
        QTest::newRow("three parts") << QByteArray("10,20,30") << QColor(10, 20, 30);
        QTest::newRow("limits") << QByteArray("0,255,0") << QColor(0, 255, 0);
        QTest::newRow("two parts") << QByteArray("10,20") << unchanged;
        QTest::newRow("four parts") << QByteArray("10,20,30,40") << unchanged;
        QTest::newRow("empty value") << QByteArray() << unchanged;
        // The trailing comma makes a third, empty part, so the count is right and the empty part
        // is read as 0. A word as a part becomes 0 in the same way.
        QTest::newRow("trailing comma") << QByteArray("10,20,") << QColor(10, 20, 0);
        QTest::newRow("empty parts") << QByteArray(",,") << QColor(0, 0, 0);
        QTest::newRow("word part") << QByteArray("red,20,30") << QColor(0, 20, 30);
        // Three parts are enough for the value to be taken, but QColor is invalid if a part lies
        // outside 0 to 255. The old colour is therefore replaced by an invalid one and not kept.
        QTest::newRow("above 255") << QByteArray("256,0,0") << QColor();
        QTest::newRow("negative") << QByteArray("0,-1,0") << QColor();
    }

    void colors()
    {
        QFETCH(QByteArray, value);
        QFETCH(QColor, expected);
        ParseOemIni(writeFile("BaseColor=" + value + "\nD:x"));
        QCOMPARE(BaseColor, expected);
        QCOMPARE(BaseColor.isValid(), expected.isValid());
        // A colour given as three parts is fully opaque; the check is left out for an invalid one,
        // where alpha says nothing.
        if (expected.isValid())
            QCOMPARE(BaseColor.alpha(), 255);
    }

    void versions_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QVariantMap>("serverChanges");

        QTest::newRow("all six") << QByteArray("Player=1.0\nPro=2.0\nPro2=3.0\nKorvex=4.0\nSkydome=5.0\n3D=6.0")
                                 << serverVersions({"1.0", "2.0", "3.0", "4.0", "5.0", "6.0"});
        // Blanks are removed from the whole line, even inside a value: "1 . 2 " becomes "1.2".
        // Names in oem.ini, by contrast, keep theirs.
        QTest::newRow("blanks removed from key and value")
            << QByteArray("Player = 1 . 2 \n  Pro2=3") << serverVersions({"1.2", "", "3"});
        // A tab is not a blank for this rule. "Player\t" is therefore an unknown key, and Pro gets
        // its value with the tab still attached.
        QTest::newRow("only blanks removed") << QByteArray("Player\t=1\nPro=2\t") << serverVersions({"", "2\t"});
        // The second line starts with '=' only after its blank is removed, and is then ignored
        // like the first.
        QTest::newRow("line starting with '='") << QByteArray("=1\n =2\nPro=3") << serverVersions({"", "3"});
        // "Player" without '=' sets nothing, so 3D is the only one of these lines to take effect.
        QTest::newRow("unknown and miscased keys")
            << QByteArray("player=1\nPRO=2\nFoo=3\nPlayer\n3D=x") << serverVersions({"", "", "", "", "", "x"});
        QTest::newRow("value keeps further '='") << QByteArray("Pro=1=2") << serverVersions({"", "1=2"});
        QTest::newRow("last wins") << QByteArray("Korvex=1\nKorvex=2") << serverVersions({"", "", "", "2"});
        QTest::newRow("CR LF lines") << QByteArray("Player=1\r\nSkydome=5\r\n")
                                     << serverVersions({"1", "", "", "", "5"});
    }

    void versions()
    {
        QFETCH(QByteArray, content);
        QFETCH(QVariantMap, serverChanges);
        const QString path = writeFile(content);
        ParseVersions(path);
        compareState(snapshot(), withChanges(serverChanges));
        // Both parsers read the same file by the same rules into different variables. Without this
        // reset, the server versions from the first pass would still be there and fail the second
        // comparison.
        ResetInstallData();
        ParseInstalledVersions(path);
        compareState(snapshot(), withChanges(asInstalled(serverChanges)));
    }

    void missingFileChangesNothing()
    {
        // Values other than the initial ones, so that a parser that resets the data before it
        // opens the file is caught as well.
        NamePlayer = QStringLiteral("P");
        ServerVersionPro = InstalledVersionPro = QStringLiteral("1");
        BaseColor = QColor(1, 2, 3);
        const QVariantMap before = snapshot();
        const QString missing = m_dir.filePath(QStringLiteral("missing.ini"));
        ParseOemIni(missing); // in particular not the all-default rule
        ParseVersions(missing);
        ParseInstalledVersions(missing);
        compareState(snapshot(), before);
    }

    void formatVersions()
    {
        QCOMPARE(FormatVersions({"1", "2", "3", "4", "5", "6"}),
                 QStringLiteral("Player=1\nPro=2\nPro2=3\nKorvex=4\nSkydome=5\n3D=6"));
        // Missing entries are written as empty values, so the result has six lines whatever the
        // length of the list, with no line break after the last.
        QCOMPARE(FormatVersions({"1.0"}), QStringLiteral("Player=1.0\nPro=\nPro2=\nKorvex=\nSkydome=\n3D="));

        // A round trip through a file: empty versions come back empty, but "6 beta" comes back as
        // "6beta", because the blank is written and then removed on reading.
        const QStringList versions{"1.2", "", "3.0.1", "4", "", "6 beta"};
        ParseInstalledVersions(writeFile(FormatVersions(versions).toUtf8()));
        QStringList read;
        for (const AppData &app : Apps)
            read << *app.installedVersion;
        QCOMPARE(read, QStringList({"1.2", "", "3.0.1", "4", "", "6beta"}));
    }
};

// Creates an application object without a GUI, so the tests run without a display; QColor is a
// plain value and needs none.
QTEST_GUILESS_MAIN(TestInstallData)
#include "tst_installdata.moc"
