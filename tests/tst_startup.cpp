/*
 * Checks how start-up picks a brand, takes a launcher's path from the environment, chooses a font
 * family and stops when no brand is found. The brand tests call DetectBrand with made-up paths and
 * temporary folders, then read its result from its return value and from the globals
 * CurrentOemBrand and OemSetupName. Because those globals outlive a test, they are reset before
 * each one. Functions ending in _data supply the rows that Qt Test feeds, one at a time, to the
 * function of the same name without the suffix.
 */
#include "branding/OemBrand.h"
#include "startup/Startup.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Qt Test calls init() before every data row as well as every plain test, so no row sees
        // the brand left by the one before.
        CurrentOemBrand = 0;
        OemSetupName.clear();
    }

    void brandFromPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("found");
        QTest::addColumn<int>("brand");

        QTest::newRow("brand in file name") << "/opt/x/setup_win_lumenor.exe" << true << 2;
        // The folder names brand 5 and the file name brand 1; the expected result is 1.
        QTest::newRow("two brands, lower index wins")
            << "/opt/setup_win_photonix/setup_win_veltraxon" << true << 1;
        // Matching is case-sensitive for the prefix here and for the stem in the next row. Where
        // found is false the brand column is not used.
        QTest::newRow("upper-case variant") << "/opt/x/Setup_Win_Lumenor" << false << 0;
        QTest::newRow("upper-case stem") << "/opt/x/setup_win_LUMENOR" << false << 0;
        QTest::newRow("brand in a parent folder") << "/opt/setup_win_photonix/bin/Setup" << true << 5;
        // Brand 0 is a real result, so the return value, not a zero index, tells whether a brand
        // was found.
        QTest::newRow("neutral brand") << "/tmp/setup_win_oem" << true << 0;
        QTest::newRow("no brand") << "/usr/local/bin/Setup" << false << 0;
        QTest::newRow("prefix only") << "/tmp/setup_win_" << false << 0;
    }

    void brandFromPath()
    {
        QFETCH(QString, path);
        QFETCH(bool, found);
        QFETCH(int, brand);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        CurrentOemBrand = 9; // shows whether anything was applied
        QCOMPARE(DetectBrand(path, dir.path()), found);
        // A failed detection must leave the global alone: for "prefix only" it still holds 9, a
        // value no row expects as a brand.
        QCOMPARE(int(CurrentOemBrand), found ? brand : 9);
        if (found)
            QCOMPARE(OemSetupName, MakeOemSetupName(brand));
    }

    void markerFileBeforePath_data()
    {
        QTest::addColumn<int>("markerIndex");
        QTest::addColumn<int>("phraseIndex");
        QTest::addColumn<int>("brand");

        // The first index picks the file's name and the second its contents. With 4 and 4 they
        // agree and brand 4 wins; with 3 and 4 neither counts, and the path's setup_win_lumenor
        // gives 2.
        QTest::newRow("matching marker wins over the path") << 4 << 4 << 4;
        QTest::newRow("non-matching marker falls back to the path") << 3 << 4 << 2;
    }

    void markerFileBeforePath()
    {
        QFETCH(int, markerIndex);
        QFETCH(int, phraseIndex);
        QFETCH(int, brand);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile file(dir.filePath(QLatin1String(OemStems[markerIndex]) + QStringLiteral(".cfg")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The marker is stored as hex digits with a line end, so detection has to cope with the
        // trailing newline.
        file.write(QByteArray(OemMarkers[phraseIndex]).toHex() + "\n");
        // Closing flushes the text to disk before DetectBrand looks for it.
        file.close();
        QVERIFY(DetectBrand(dir.path() + QStringLiteral("/setup_win_lumenor"), dir.path()));
        QCOMPARE(int(CurrentOemBrand), brand);
    }

    // The single-file Linux program runs the installer from a private folder
    // whose path names no brand; its own path and folder decide instead.
    void brandFromLauncher()
    {
        // Two separate folders keep a marker beside the launcher from being found beside the
        // program.
        QTemporaryDir program, launcherDir;
        QVERIFY(program.isValid() && launcherDir.isValid());
        const QString executable = program.filePath(QStringLiteral("Setup"));
        const QString launcher = launcherDir.filePath(QStringLiteral("setup_win_lumenor"));

        CurrentOemBrand = 9;
        QVERIFY(!DetectBrand(executable, program.path(), QString()));
        QCOMPARE(int(CurrentOemBrand), 9);
        QVERIFY(DetectBrand(executable, program.path(), launcher));
        QCOMPARE(int(CurrentOemBrand), 2);
        QCOMPARE(OemSetupName, QStringLiteral("setup_win_lumenor"));

        // A marker file beside the launcher wins over the launcher's name.
        QFile marker(launcherDir.filePath(QStringLiteral("spectrix.cfg")));
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.write(QByteArray(OemMarkers[4]).toHex() + "\n");
        marker.close();
        QVERIFY(DetectBrand(executable, program.path(), launcher));
        QCOMPARE(int(CurrentOemBrand), 4);

        // The program's own name still comes first.
        QVERIFY(DetectBrand(program.filePath(QStringLiteral("setup_win_veltraxon")), program.path(), launcher));
        // The launcher's name (2) and its marker (4) are both still in place, yet the program's
        // own name gives 1.
        QCOMPARE(int(CurrentOemBrand), 1);
    }

    void launcherPathFromEnvironment_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("taken");

        // FILE and DIR are placeholders, as the temporary folder's path is known only once the
        // test runs; the test swaps in the real path.
        QTest::newRow("absolute path of a file") << "FILE" << true;
        QTest::newRow("relative path") << "setup_win_lumenor" << false;
        QTest::newRow("no such file") << "/nonexistent/setup_win_lumenor" << false;
        QTest::newRow("a folder") << "DIR" << false;
        QTest::newRow("empty") << "" << false;
    }

    void launcherPathFromEnvironment()
    {
        QFETCH(QString, value);
        QFETCH(bool, taken);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("setup_win_lumenor"));
        // Opening for writing creates an empty file, and the temporary QFile closes it at the end
        // of the statement.
        QFile(file).open(QIODevice::WriteOnly);
        if (value == QLatin1String("FILE"))
            value = file;
        else if (value == QLatin1String("DIR"))
            value = dir.path();
        qputenv("SETUP_LAUNCHER_PATH", value.toLocal8Bit());
        QCOMPARE(TakeLauncherPath(), taken ? value : QString());
        // Taken out of the environment: the processes the installer starts do not see it.
        QVERIFY(!qEnvironmentVariableIsSet("SETUP_LAUNCHER_PATH"));
    }

    // The test program's own path names no brand, so start-up stops with the box.
    void noBrandShowsErrorBox()
    {
        QVERIFY(!QCoreApplication::applicationFilePath().contains(QStringLiteral("setup_win_")));
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        int buttons = -1;
        QString buttonText;
        // Queued before RunSetup because the modal box blocks there; the timer then fires inside
        // the box's own event loop. The locals captured by reference are still alive, as RunSetup
        // returns before they go out of scope.
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // Without a box the starting values stay, so the comparisons below fail: the title is
            // empty and the button count is -1.
            if (!box)
                return;
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            buttons = box->buttons().size();
            buttonText = box->buttons().value(0) ? box->buttons().value(0)->text() : QString();
            // Closes the box; otherwise RunSetup would keep waiting for an answer and the test
            // would hang.
            box->button(QMessageBox::Ok)->click();
        });
        auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
        QCOMPARE(RunSetup(*app), 0);
        QCOMPARE(title, QStringLiteral("ERROR"));
        QCOMPARE(text, QStringLiteral("OEM"));
        QCOMPARE(icon, QMessageBox::Information);
        QCOMPARE(buttons, 1);
        // Style and font belong to the whole application, so what RunSetup set before it stopped
        // can still be read after it returns.
        QCOMPARE(QApplication::style()->objectName().toLower(), QStringLiteral("fusion"));
        QCOMPARE(QApplication::font().pointSize(), 12);
        QCOMPARE(QApplication::font().weight(), int(QFont::Normal));
        QVERIFY(!QApplication::font().italic());
        QVERIFY(qApp->styleSheet().isEmpty());
    }

    // The family of the program's font where the default one cannot be
    // drawn as itself (Windows without the fonts its dialog font stands
    // for): the first candidate there is.
    void uiFontFamily_data()
    {
        QTest::addColumn<QString>("defaultFamily");
        QTest::addColumn<QStringList>("candidates");
        QTest::addColumn<QString>("chosen");

        QTest::newRow("the default family is there") << "DejaVu Sans" << QStringList{"DejaVu Serif"} << "DejaVu Sans";
        // "Segoe UI" is passed over as absent and "DejaVu Sans" is taken; "DejaVu Serif" is
        // installed too but comes later in the list.
        QTest::newRow("missing: the first candidate there")
            << "MS Shell Dlg 2" << QStringList{"Segoe UI", "DejaVu Sans", "DejaVu Serif"} << "DejaVu Sans";
        // An empty name reports that neither the default nor a candidate is installed.
        QTest::newRow("nothing fits") << "MS Shell Dlg 2" << QStringList{"Segoe UI", "Tahoma"} << "";
    }

    void uiFontFamily()
    {
        QFETCH(QString, defaultFamily);
        QFETCH(QStringList, candidates);
        QFETCH(QString, chosen);
        // What the cases stand on: the machine's fonts (scripts/packages.txt).
        const QStringList families = QFontDatabase().families();
        for (const char *needed : {"DejaVu Sans", "DejaVu Serif"})
            QVERIFY2(families.contains(QLatin1String(needed)), needed);
        // The rows depend on absent fonts too: with Tahoma installed, "nothing fits" would no
        // longer expect the right answer.
        for (const char *absent : {"MS Shell Dlg 2", "Segoe UI", "Tahoma"})
            QVERIFY2(!families.contains(QLatin1String(absent)), absent);
        QCOMPARE(UiFontFamily(defaultFamily, candidates), chosen);
    }
};

// Creates the QApplication that the message box, the fonts and the cast before RunSetup need.
QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
