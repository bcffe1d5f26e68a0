/*
 * Checks the brand tables and the detection of a brand from a marker file. Detection looks in a
 * directory for a file named after a brand's stem, decodes the hexadecimal first line and compares
 * it with that brand's phrase. Its outcome is a bool plus the globals CurrentOemBrand and
 * OemSetupName, which are reset before each test. The marker contents are built from the phrase
 * table itself, so a changed phrase needs no change in the detection rows.
 */
#include "TestSupport.h"

#include "branding/OemBrand.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// toHex accepts a single separator character, so a longer separator goes in by its first
// character, which is then replaced by the whole. "AB" with ":-" becomes 41:42 and then 41:-42.
QByteArray hexOf(const QString &text, bool upper, const QByteArray &separator = QByteArray())
{
    QByteArray hex = text.toUtf8().toHex(separator.isEmpty() ? '\0' : separator.at(0));
    if (!separator.isEmpty() && separator.size() > 1)
        hex.replace(separator.at(0), separator);
    return upper ? hex.toUpper() : hex;
}

QString marker(int index)
{
    return QString::fromUtf8(OemMarkers[index]);
}

} // namespace

class TestBranding : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and each data row. Without it, a row that
    // expects brand 0 could still see the brand found by the row before.
    void init()
    {
        CurrentOemBrand = 0;
        OemSetupName.clear();
    }

    void tableForms()
    {
        QCOMPARE(QString::fromLatin1(OemStems[0]), QStringLiteral("oem"));
        QCOMPARE(QString::fromLatin1(OemStems[1]), QStringLiteral("veltraxon"));
        const QRegularExpression stemForm(QStringLiteral("^[a-z]{3,12}$"));
        QSet<QString> stems, markers;
        int nonAscii = 0;
        for (int i = 0; i < OemBrandCount; ++i) {
            const QString stem = QString::fromLatin1(OemStems[i]);
            QVERIFY2(stemForm.match(stem).hasMatch(), qPrintable(stem));
            stems.insert(stem);
            const QString phrase = marker(i);
            // The size counts UTF-16 units, so a phrase with non-ASCII letters has more bytes in
            // its marker file than this range suggests.
            QVERIFY2(phrase.size() >= 43 && phrase.size() <= 81, qPrintable(phrase));
            QVERIFY2(phrase.endsWith(QLatin1Char('.')), qPrintable(phrase));
            // The hexadecimal form must survive the round trip through UTF-8.
            QCOMPARE(OemDecodeMarkerLine(QString::fromLatin1(phrase.toUtf8().toHex())), phrase);
            markers.insert(phrase);
            for (const QChar c : phrase)
                if (c.unicode() > 0x7f) {
                    // Leaving the loop at the first such character makes this a count of phrases,
                    // not of characters.
                    ++nonAscii;
                    break;
                }
        }
        // A duplicate stem or phrase would merge in its set and make the set smaller than the
        // table.
        QCOMPARE(stems.size(), OemBrandCount);
        QCOMPARE(markers.size(), OemBrandCount);
        QVERIFY(nonAscii >= 2);
    }

    void setupName()
    {
        QCOMPARE(MakeOemSetupName(0), QStringLiteral("setup_win_oem"));
        QCOMPARE(MakeOemSetupName(1), QStringLiteral("setup_win_veltraxon"));
        // An index other than 0 shows that the call really sets the globals, since init has just
        // put the brand to 0.
        QVERIFY(OemApply(7, OemAppSetup));
        QCOMPARE(int(CurrentOemBrand), 7);
        QCOMPARE(OemSetupName, QStringLiteral("setup_win_") + QLatin1String(OemStems[7]));
    }

    // Each row: marker files to create (stem index -> content), expected
    // result and brand.
    void detect_data()
    {
        QTest::addColumn<QList<int>>("indexes");
        QTest::addColumn<QList<QByteArray>>("contents");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<int>("brand");

        QTest::newRow("no marker file") << QList<int>() << QList<QByteArray>() << false << 0;
        QTest::newRow("lower-case hex") << QList<int>{5} << QList<QByteArray>{hexOf(marker(5), false)} << true << 5;
        QTest::newRow("upper-case hex") << QList<int>{5} << QList<QByteArray>{hexOf(marker(5), true)} << true << 5;
        QTest::newRow("blank separators")
            << QList<int>{18} << QList<QByteArray>{hexOf(marker(18), false, " ")} << true << 18;
        // Every phrase ends in a full stop, which is 2e in hexadecimal, so the replacement always
        // yields at least one capital E among small letters.
        QTest::newRow("mixed separators and case")
            << QList<int>{8} << QList<QByteArray>{hexOf(marker(8), true, ":-").toLower().replace("e", "E")} << true << 8;
        QTest::newRow("CR LF line end")
            << QList<int>{1} << QList<QByteArray>{hexOf(marker(1), false) + "\r\nrest"} << true << 1;
        QTest::newRow("only the first line counts")
            << QList<int>{1} << QList<QByteArray>{"00\n" + hexOf(marker(1), false)} << false << 0;
        QTest::newRow("another brand's phrase")
            << QList<int>{3} << QList<QByteArray>{hexOf(marker(4), false)} << false << 0;
        // The search ends at the first marker file that exists, in index order. File 2 holds
        // phrase 3, so the result is false although file 7 would match.
        QTest::newRow("two files, lower index does not match")
            << QList<int>{2, 7} << QList<QByteArray>{hexOf(marker(3), false), hexOf(marker(7), false)} << false << 0;
        QTest::newRow("two files, lower index matches")
            << QList<int>{2, 7} << QList<QByteArray>{hexOf(marker(2), false), hexOf(marker(7), false)} << true << 2;
        QTest::newRow("empty file") << QList<int>{0} << QList<QByteArray>{QByteArray()} << false << 0;
        QTest::newRow("empty first line")
            << QList<int>{0} << QList<QByteArray>{"\n" + hexOf(marker(0), false)} << false << 0;
        // The added bytes are a zero and then ABC; only the text before the zero is compared.
        QTest::newRow("zero byte ends the text")
            << QList<int>{25} << QList<QByteArray>{hexOf(marker(25), false) + "00414243"} << true << 25;
        QTest::newRow("zero byte before the phrase")
            << QList<int>{25} << QList<QByteArray>{"00" + hexOf(marker(25), false)} << false << 0;
        QTest::newRow("plain text phrase") << QList<int>{6} << QList<QByteArray>{marker(6).toUtf8()} << false << 0;
        QTest::newRow("phrase with one character more")
            << QList<int>{6} << QList<QByteArray>{hexOf(marker(6) + QLatin1Char(' '), false)} << false << 0;
    }

    void detect()
    {
        QFETCH(QList<int>, indexes);
        QFETCH(QList<QByteArray>, contents);
        QFETCH(bool, expected);
        QFETCH(int, brand);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (int i = 0; i < indexes.size(); ++i)
            QVERIFY(writeFile(dir.filePath(QLatin1String(OemStems[indexes.at(i)]) + QStringLiteral(".cfg")), contents.at(i)));
        QCOMPARE(OemDetectFromCfgIn(dir.path(), OemAppSetup), expected);
        // When nothing is found, both globals must still be as init left them: brand 0 and an
        // empty setup name.
        QCOMPARE(int(CurrentOemBrand), brand);
        QCOMPARE(OemSetupName, expected ? MakeOemSetupName(brand) : QString());
    }

    // A marker path that exists but cannot be read ends the search with false,
    // even if a later brand's file would match.
    void unreadableMarker()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A directory of that name exists but cannot be read as a file, even by root, for whom
        // removed read permission would have no effect.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("lumenor.cfg")));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("stagebeam.cfg")), hexOf(marker(3), false)));
        QVERIFY(!OemDetectFromCfgIn(dir.path(), OemAppSetup));
        QCOMPARE(int(CurrentOemBrand), 0);
    }

    // Only the executable's directory is searched, never the current one.
    void markerInCurrentDirectoryIsIgnored()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(writeFile(dir.filePath(QStringLiteral("veltraxon.cfg")), hexOf(marker(1), false)));
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        const bool found = OemDetectFromCfg(OemAppSetup);
        // Restored before the checks, because a failing check returns at once and would leave the
        // process in a directory about to be deleted.
        QDir::setCurrent(previous);
        QVERIFY(!found);
        // The same file is accepted when its directory is named, so the earlier false came from
        // the place and not from the content.
        QVERIFY(OemDetectFromCfgIn(dir.path(), OemAppSetup));
        QCOMPARE(int(CurrentOemBrand), 1);
    }
};

QTEST_GUILESS_MAIN(TestBranding)
#include "tst_branding.moc"
