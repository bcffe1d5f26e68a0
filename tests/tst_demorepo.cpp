// The demo download server: scripts/make-demo-repo.sh must write every file the
// configuration and the three engines fetch, with the paths inside the packages
// that later installation steps use; scripts/demo-server.sh must serve it.

#include "TestSupport.h"

#include "branding/OemBrand.h"

#include <quazip.h>
#include <quazipfile.h>
#include <quazipfileinfo.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLibrary>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include <algorithm>

namespace {

// Both paths are string macros that the build must define.
const QString ScriptsDir = QStringLiteral(DEMO_SCRIPTS_DIR);
const QString SetupBinary = QStringLiteral(SETUP_BINARY);

// The order matters: brandIni collects the offered keys in this order and compares the result as a
// list, so the lists in Brands must follow it too.
const QStringList AppKeys = {"Player", "Pro", "Pro2", "Korvex", "Skydome", "3D"};

// The index is the brand's position in OemStems and OemMarkers; markerFile checks that it fits the
// stem.
struct Brand
{
    int index;
    QStringList offered; // application keys the brand's INI names
};

// The three demo brands by stem.
const QMap<QString, Brand> &Brands()
{
    static const QMap<QString, Brand> brands = {
        {"oem", {0, AppKeys}},
        {"veltraxon", {1, AppKeys}},
        {"lumenor", {2, {"Player", "Pro", "Pro2", "Skydome"}}},
    };
    return brands;
}

// Application key -> package name and icon name on the server (no icon for 3D).
struct App
{
    // The three spellings can differ in case, as with Skydome, SkyDome.zip and SkyDome, and file
    // names on the server are case-sensitive, so none can be derived from another.
    QString key, package, icon;
};
const QList<App> &Apps()
{
    // 3D is left out because it has no icon; expectedUrls adds its package separately.
    static const QList<App> apps = {
        {"Player", "Player.zip", "Player"}, {"Pro", "Pro.zip", "Pro"},
        {"Pro2", "Pro2.zip", "Pro2"},       {"Korvex", "KORVEX.zip", "Korvex"},
        {"Skydome", "SkyDome.zip", "SkyDome"},
    };
    return apps;
}

// An exit code of -1 stands for a program that did not start, ran out of time or crashed, so a
// comparison with 0 or with a particular code fails in those cases.
struct Result
{
    int exitCode = -1;
    QByteArray out, err;
};

// Runs a program to its end and collects its output. QProcess reads both output channels while it
// waits, so a program that prints a lot does not block on a full pipe.
Result run(const QString &program, const QStringList &args,
           const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(), int timeoutMs = 120000)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    Result r;
    if (!process.waitForStarted(10000))
        return r;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Waits for the killed process to end before the QProcess object is destroyed. The result
        // keeps -1, and any output so far is dropped.
        process.waitForFinished();
        return r;
    }
    r.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.out = process.readAllStandardOutput();
    r.err = process.readAllStandardError();
    return r;
}

// Lines of a UTF-8 text file without their LF or CR LF; false for invalid UTF-8.
bool readLines(const QString &path, QStringList &lines)
{
    const QByteArray data = readFile(path, QByteArray());
    QTextCodec::ConverterState state;
    const QString text = QTextCodec::codecForName("UTF-8")->toUnicode(data.constData(), data.size(), &state);
    // An empty file fails as well, so a caller need not tell it apart from one with bad bytes.
    if (data.isEmpty() || state.invalidChars > 0)
        return false;
    lines = text.split(QLatin1Char('\n'));
    // The newline at the end of the file leaves one empty string after the split: "a\nb\n" gives
    // a, b and an empty one. Only that one goes; blank lines before it stay.
    if (lines.last().isEmpty())
        lines.removeLast();
    for (QString &line : lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    return true;
}

// Key lines ("=" after the first character) of a brand INI, and its "D:" lines.
struct Ini
{
    // A list keeps repeated keys and their order, which a map would lose.
    QList<QPair<QString, QString>> keys;
    QStringList defaults;
    // The last of several equal keys wins: Player=A followed by Player=B gives B. A missing key
    // gives an empty string, just like a key without a value, so has() is needed to tell them
    // apart.
    QString value(const QString &key) const
    {
        QString v;
        for (const auto &kv : keys)
            if (kv.first == key)
                v = kv.second;
        return v;
    }
    bool has(const QString &key) const
    {
        for (const auto &kv : keys)
            if (kv.first == key)
                return true;
        return false;
    }
};

// Appends to ini, so the caller passes a fresh one. The split is at the first "=", which lets a
// value contain more of them. A line starting with "=" is skipped, and a "D:" line with a later
// "=" counts as a key, which brandIni then rejects as unknown.
bool readIni(const QString &path, Ini &ini)
{
    QStringList lines;
    if (!readLines(path, lines))
        return false;
    for (const QString &line : lines) {
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq > 0)
            ini.keys.append({line.left(eq), line.mid(eq + 1)});
        else if (line.startsWith(QLatin1String("D:")))
            ini.defaults.append(line.mid(2));
    }
    return true;
}

// Names and Unix permissions of the entries of a zip archive.
bool zipEntries(const QString &path, QMap<QString, QFile::Permissions> &entries)
{
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdUnzip))
        return false;
    // Directories are listed with a slash at the end, such as System/, and archives_data names
    // them that way. An entry stored twice shows up once in the map.
    for (const QuaZipFileInfo64 &info : zip.getFileInfoList64())
        entries.insert(info.name, info.getPermissions());
    zip.close();
    return zip.getZipError() == UNZ_OK;
}

// Gives an empty array on failure, the same as for an empty entry, so a caller has to compare the
// result with data known not to be empty.
QByteArray zipEntryData(const QString &path, const QString &entry)
{
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdUnzip) || !zip.setCurrentFile(entry))
        return QByteArray();
    QuaZipFile file(&zip);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

} // namespace

// initTestCase builds one demo tree that the tests then read; those that unpack or copy something
// do so in temporary directories of their own. Only serverServesTree starts a process that
// outlives a single call, and cleanupTestCase stops it if that test fails midway.
class TestDemoRepo : public QObject
{
    Q_OBJECT

private:
    QScopedPointer<QTemporaryDir> m_dir; // made in initTestCase, so that -functions leaves nothing behind
    QString m_tree; // .../Setup_install
    // Not empty only while a server may be running, which is how cleanupTestCase knows whether to
    // stop one.
    QString m_serverRunDir;
    // Passed to demo-server.sh by server(); serverServesTree has to fill it before the first call.
    QProcessEnvironment m_serverEnv;

    QString path(const QString &relative) const { return m_tree + QLatin1Char('/') + relative; }

    // What the configuration fetches for a brand, then what the engine of the
    // platform queues on a full installation (every application, every extra).
    QStringList expectedUrls(const QString &stem, const QString &platform) const
    {
        const Brand brand = Brands().value(stem);
        const QString oem = QStringLiteral("OEM/%1/").arg(stem);
        Ini ini;
        // The result needs no check here. If the INI cannot be read, the logo name is empty, its
        // URL becomes the bare brand directory, and queuedFilesExist reports that as absent
        // because it is not a file.
        readIni(path(oem + stem + QStringLiteral(".ini")), ini);

        QStringList urls = {oem + stem + ".ini", "Versions.ini", oem + ini.value("Logo")};
        urls << "Common.zip" << "Firmwares.zip" << "Firmwares.ini" << oem + stem + ".cfg" << "Manuals.zip"
             << "Profiles.zip";
        if (platform == QLatin1String("Win")) {
            urls << "Win/Qt.zip" << "Win/Misc.zip";
            // Windows takes every package whatever the brand offers, and no icon files. For
            // lumenor, which lacks Korvex, Win/KORVEX.zip is still expected, while the Mac and
            // Linux lists leave Korvex out.
            for (const App &app : Apps())
                urls << "Win/" + app.package;
            urls << "Win/3D.zip" << "Win/3D_Data.zip" << "Win/DeviceTool.zip" << "Win/Setup.zip" << "Win/Drivers.zip"
                 << "Win/loopMIDISetup.zip";
        } else if (platform == QLatin1String("Mac")) {
            urls << "Mac/ffmpeg.zip" << "Mac/fmod.zip" << "Mac/Tools.zip" << "Mac/Misc.zip";
            for (const App &app : Apps())
                if (brand.offered.contains(app.key))
                    urls << "Mac/" + app.package << oem + app.icon + ".icns";
            urls << "Mac/3D.zip" << "Mac/DeviceTool.zip" << "Mac/Setup.zip" << "Mac/Drivers.zip";
        } else {
            urls << "Lin/Qt.zip";
            for (const App &app : Apps())
                if (brand.offered.contains(app.key))
                    urls << "Lin/" + app.package << oem + app.icon + ".ico";
            urls << "Lin/3D.zip" << "Lin/3D_Data.zip" << "Lin/Setup.zip" << "Lin/Drivers.zip";
        }
        return urls;
    }

    // Runs one command of demo-server.sh on the demo repository and returns its exit code, or -1
    // after 30 seconds. The output is standard output followed by standard error, meant for
    // failure messages.
    int server(const QString &command, QByteArray *output = nullptr)
    {
        const Result r = run(QStringLiteral("sh"),
                             {ScriptsDir + "/demo-server.sh", command, m_dir->path() + "/repo"}, m_serverEnv, 30000);
        if (output)
            *output = r.out + r.err;
        return r.exitCode;
    }

private slots:
    // A failure here makes Qt Test skip all test functions, so they can rely on a complete tree.
    // The setup program is checked first because the script gets it as an argument.
    void initTestCase()
    {
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
        QVERIFY2(QFileInfo(SetupBinary).isExecutable(), qPrintable(SetupBinary));
        const Result r =
            run(QStringLiteral("sh"), {ScriptsDir + "/make-demo-repo.sh", m_dir->path() + "/repo", SetupBinary});
        QVERIFY2(r.exitCode == 0, r.err.constData());
        m_tree = m_dir->path() + "/repo/Setup_install";
        QVERIFY(QFileInfo(m_tree).isDir());
    }

    void cleanupTestCase()
    {
        // A failed server test must not leave nginx running.
        if (!m_serverRunDir.isEmpty())
            server(QStringLiteral("stop"));
    }

    void queuedFilesExist_data()
    {
        QTest::addColumn<QString>("stem");
        QTest::addColumn<QString>("platform");
        // Three brands on three platforms give nine rows, such as lumenor-Win.
        for (const QString &stem : Brands().keys())
            for (const char *platform : {"Win", "Mac", "Lin"})
                QTest::addRow("%s-%s", qPrintable(stem), platform) << stem << QString::fromLatin1(platform);
    }

    void queuedFilesExist()
    {
        QFETCH(QString, stem);
        QFETCH(QString, platform);
        const QStringList urls = expectedUrls(stem, platform);
        // Collected rather than checked one by one, so that a single failure names every missing
        // file. An empty file counts as missing.
        QStringList absent;
        for (const QString &url : urls) {
            const QFileInfo info(path(url));
            if (!info.isFile() || info.size() == 0)
                absent << url;
        }
        QVERIFY2(absent.isEmpty(), qPrintable(absent.join(QLatin1String(", "))));
    }

    // One row per brand; markerFile and brandImages use the same rows through their own _data
    // functions.
    void brandIni_data()
    {
        QTest::addColumn<QString>("stem");
        for (const QString &stem : Brands().keys())
            QTest::newRow(qPrintable(stem)) << stem;
    }

    void brandIni()
    {
        QFETCH(QString, stem);
        Ini ini;
        // A single arg() call replaces both places: the stem oem gives OEM/oem/oem.ini.
        QVERIFY(readIni(path(QStringLiteral("OEM/%1/%1.ini").arg(stem)), ini));

        // A mistyped key would be ignored by the installer without a word.
        const QSet<QString> known = {"Logo",     "Player",   "Pro",       "Pro2",      "Korvex",      "Skydome",
                                     "3D",       "Manuals",  "Profiles",  "Drivers",   "Midi",        "CopyRight",   "CopyRightText",
                                     "BaseColor", "TextColor", "ButtonColor", "BarColor"};
        for (const auto &kv : ini.keys)
            QVERIFY2(known.contains(kv.first), qPrintable(kv.first));

        const QString logo = ini.value("Logo");
        QVERIFY(!logo.isEmpty());
        QVERIFY(QFileInfo(path(QStringLiteral("OEM/%1/%2").arg(stem, logo))).isFile());

        QStringList offered;
        for (const QString &key : AppKeys)
            if (ini.has(key)) {
                // A key that is present with an empty value would count as offered, so it is
                // refused here.
                QVERIFY2(!ini.value(key).isEmpty(), qPrintable(key));
                offered << key;
            }
        QCOMPARE(offered, Brands().value(stem).offered);
        // A default can only name an application that the brand also offers.
        for (const QString &key : ini.defaults)
            QVERIFY2(offered.contains(key), qPrintable(key));

        for (const char *flag : {"Manuals", "Profiles", "Drivers", "Midi", "CopyRight"}) {
            // A missing flag gives an empty string and so fails here too; the flags are mandatory.
            const QString value = ini.value(flag);
            QVERIFY2(value == "0" || value == "1", flag);
        }
        for (const char *colour : {"BaseColor", "TextColor", "ButtonColor", "BarColor"}) {
            const QStringList parts = ini.value(colour).split(QLatin1Char(','));
            // Exactly three numbers from 0 to 255 are accepted: 10,20,30 passes, while 10,20 and
            // 10,20,256 fail.
            QCOMPARE(parts.size(), 3);
            for (const QString &part : parts) {
                bool ok = false;
                const int v = part.toInt(&ok);
                QVERIFY2(ok && v >= 0 && v <= 255, colour);
            }
        }
    }

    // The demo is to show how brands differ.
    void brandsDiffer()
    {
        QSet<QString> players, bases, logos, extras, defaultCounts;
        for (const QString &stem : Brands().keys()) {
            Ini ini;
            QVERIFY(readIni(path(QStringLiteral("OEM/%1/%1.ini").arg(stem)), ini));
            players << ini.value("Player");
            bases << ini.value("BaseColor");
            logos << ini.value("Logo");
            // Joins three flags into one pattern, for example 101. The brands need to show at
            // least two different patterns, not three.
            extras << ini.value("Manuals") + ini.value("Midi") + ini.value("CopyRight");
            defaultCounts << QString::number(ini.defaults.size());
        }
        // A set of three values from three brands means that no two brands share one.
        QCOMPARE(players.size(), 3);
        QCOMPARE(bases.size(), 3);
        QCOMPARE(logos.size(), 3);
        QVERIFY(extras.size() > 1);
        // At least one brand must have no "D:" line at all, and another must have some.
        QVERIFY(defaultCounts.contains("0") && defaultCounts.size() > 1);
    }

    void versions()
    {
        QStringList lines;
        QVERIFY(readLines(path("Versions.ini"), lines));
        QMap<QString, QString> versions;
        // Taken by value because the line is changed: spaces go first, so "Pro = 1.2" and
        // "Pro=1.2" read the same.
        for (QString line : lines) {
            line.remove(QLatin1Char(' '));
            const int eq = line.indexOf(QLatin1Char('='));
            if (eq > 0)
                versions.insert(line.left(eq), line.mid(eq + 1));
        }
        // At least two numeric parts are needed: 5.14 and 5.14.2 pass, 5 does not. A key missing
        // from the file gives an empty string and fails as well.
        const QRegularExpression form(QStringLiteral("^\\d+(\\.\\d+)+$"));
        for (const QString &key : AppKeys)
            QVERIFY2(form.match(versions.value(key)).hasMatch(), qPrintable(key));
    }

    void markerFile_data()
    {
        brandIni_data();
    }

    // The .cfg lands beside the installed setup program and must identify the brand there.
    void markerFile()
    {
        QFETCH(QString, stem);
        const int index = Brands().value(stem).index;
        QCOMPARE(QString::fromLatin1(OemStems[index]), stem);
        QStringList lines;
        QVERIFY(readLines(path(QStringLiteral("OEM/%1/%1.cfg").arg(stem)), lines));
        QCOMPARE(OemDecodeMarkerLine(lines.first()), QString::fromUtf8(OemMarkers[index]));

        QTemporaryDir beside;
        // The copy keeps the stem as its file name, since detection finds the brand by that name
        // before it reads the content.
        QVERIFY(QFile::copy(path(QStringLiteral("OEM/%1/%1.cfg").arg(stem)), beside.path() + "/" + stem + ".cfg"));
        // None of the demo brands has index 25, so the final comparison shows that detection set
        // the value. Starting from 0, the row for oem could pass without that.
        CurrentOemBrand = 25;
        QVERIFY(OemDetectFromCfgIn(beside.path(), OemAppSetup));
        QCOMPARE(int(CurrentOemBrand), index);
    }

    void brandImages_data()
    {
        brandIni_data();
    }

    void brandImages()
    {
        QFETCH(QString, stem);
        Ini ini;
        QVERIFY(readIni(path(QStringLiteral("OEM/%1/%1.ini").arg(stem)), ini));
        const QImage logo(path(QStringLiteral("OEM/%1/%2").arg(stem, ini.value("Logo"))));
        // An image that cannot be loaded has size 0 x 0, so this also catches a missing or broken
        // logo.
        QCOMPARE(logo.size(), QSize(200, 120));
        for (const App &app : Apps()) {
            if (!Brands().value(stem).offered.contains(app.key))
                continue;
            // Both formats are wanted for each offered application, because Mac fetches .icns and
            // Linux .ico. Reading them depends on Qt's image plugins; without the plugin an intact
            // icon also loads as null.
            for (const char *suffix : {".ico", ".icns"}) {
                const QString icon = path(QStringLiteral("OEM/%1/%2%3").arg(stem, app.icon, suffix));
                QVERIFY2(!QImage(icon).isNull(), qPrintable(icon));
            }
        }
    }

    // One row per archive of the tree. A new package needs a row here and a change to the total in
    // allArchivesValid.
    void archives_data()
    {
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QStringList>("entries");    // must be there
        QTest::addColumn<QStringList>("executables"); // must be there and executable

        QTest::newRow("Common") << "Common.zip" << QStringList{"System/"} << QStringList();
        QTest::newRow("Manuals") << "Manuals.zip" << QStringList{"Manuals/", "Manuals/Player.pdf"} << QStringList();
        QTest::newRow("Profiles") << "Profiles.zip" << QStringList{"Profiles/"} << QStringList();
        QTest::newRow("Firmwares") << "Firmwares.zip" << QStringList{"DMX-USB-1.aeb"} << QStringList();

        QTest::newRow("Win/Qt") << "Win/Qt.zip" << QStringList{"Qt/", "Qt5Core.dll"} << QStringList();
        QTest::newRow("Win/Misc") << "Win/Misc.zip" << QStringList{"zkmisc.dll"} << QStringList();
        for (const char *exe : {"Player", "Pro", "Pro2", "KORVEX", "3D", "DeviceTool", "loopMIDISetup"})
            QTest::addRow("Win/%s", exe) << QStringLiteral("Win/%1.zip").arg(exe)
                                         << QStringList{QStringLiteral("%1.exe").arg(exe)} << QStringList();
        // Has its own row because the program inside is not named after the archive, unlike those
        // in the loop above.
        QTest::newRow("Win/SkyDome") << "Win/SkyDome.zip" << QStringList{"Sky-Dome 2.exe"} << QStringList();
        QTest::newRow("Win/3D_Data") << "Win/3D_Data.zip" << QStringList{"3D_Data/"} << QStringList();
        QTest::newRow("Win/Setup") << "Win/Setup.zip" << QStringList{"Setup.exe"} << QStringList();
        QTest::newRow("Win/Drivers") << "Win/Drivers.zip" << QStringList{"Drivers/usb dmx drivers.exe"}
                                     << QStringList();

        // linuxPrograms puts this same directory on the library path, so the two must change
        // together.
        QTest::newRow("Lin/Qt") << "Lin/Qt.zip" << QStringList{"Qt/5.14.2/gcc_64/lib/libzkqtcore.so.5"}
                                << QStringList();
        for (const char *program : {"Player", "Pro", "Pro2", "KORVEX", "SkyDome", "3D", "Setup"})
            QTest::addRow("Lin/%s", program)
                << QStringLiteral("Lin/%1.zip").arg(program) << QStringList() << QStringList{program};
        QTest::newRow("Lin/3D_Data") << "Lin/3D_Data.zip" << QStringList{"3D_Data/"} << QStringList();
        QTest::newRow("Lin/Drivers") << "Lin/Drivers.zip"
                                     << QStringList{"libftd2xx.so.1.3.6", "libusb-0.1.so.4.4.4"} << QStringList();

        const QString cellar = QStringLiteral("ffmpeg/Cellar/");
        QStringList ffmpeg = {cellar + "faac/libfaac.0.0.0.dylib", cellar + "lame/libmp3lame.0.dylib",
                              cellar + "openssl/libcrypto.1.0.0.dylib", cellar + "openssl/libssl.1.0.0.dylib",
                              cellar + "openssl/engines/", cellar + "x264/libx264.125.dylib",
                              cellar + "xvid/libxvidcore.4.dylib"};
        // These nine libraries share one directory and suffix, so only the middle of each path is
        // listed.
        for (const char *lib : {"libavcodec.55.39.101", "libavdevice.55.5.100", "libavfilter.3.90.100",
                                "libavformat.55.19.104", "libavresample.1.1.0", "libavutil.52.48.101",
                                "libpostproc.52.3.100", "libswresample.0.17.104", "libswscale.2.5.101"})
            ffmpeg << cellar + "ffmpeg/" + lib + ".dylib";
        QTest::newRow("Mac/ffmpeg") << "Mac/ffmpeg.zip" << ffmpeg << QStringList();
        QTest::newRow("Mac/fmod") << "Mac/fmod.zip" << QStringList{"fmod/libfmod.dylib"} << QStringList();
        QTest::newRow("Mac/Tools") << "Mac/Tools.zip" << QStringList{"Tools/"} << QStringList();
        QTest::newRow("Mac/Misc") << "Mac/Misc.zip" << QStringList{"libzkmisc.dylib"} << QStringList();
        for (const char *app : {"Player", "Pro", "KORVEX", "SkyDome"})
            QTest::addRow("Mac/%s", app) << QStringLiteral("Mac/%1.zip").arg(app)
                                         << QStringList{QStringLiteral("%1.app/Contents/Resources/").arg(app)}
                                         << QStringList{QStringLiteral("%1.app/Contents/MacOS/%1").arg(app)};
        // Kept out of the loop above because its bundle must also contain an icon file, named
        // Pro.icns and not Pro2.icns.
        QTest::newRow("Mac/Pro2") << "Mac/Pro2.zip"
                                  << QStringList{"Pro2.app/Contents/Resources/", "Pro2.app/Contents/Resources/Pro.icns"}
                                  << QStringList{"Pro2.app/Contents/MacOS/Pro2"};
        for (const char *app : {"3D", "DeviceTool", "Setup"})
            QTest::addRow("Mac/%s", app) << QStringLiteral("Mac/%1.zip").arg(app)
                                         << QStringList{QStringLiteral("%1.app/Contents/Info.plist").arg(app)}
                                         << QStringList{QStringLiteral("%1.app/Contents/MacOS/%1").arg(app)};
        QTest::newRow("Mac/Drivers") << "Mac/Drivers.zip"
                                     << QStringList{"libftd2xx.1.2.2.dylib", "libusb-0.1.4.dylib", "libusb-1.0.0.dylib"}
                                     << QStringList();
    }

    void archives()
    {
        QFETCH(QString, archive);
        QFETCH(QStringList, entries);
        QFETCH(QStringList, executables);
        QMap<QString, QFile::Permissions> found;
        QVERIFY(zipEntries(path(archive), found));
        for (const QString &entry : entries)
            QVERIFY2(found.contains(entry), qPrintable(entry));
        for (const QString &entry : executables) {
            QVERIFY2(found.contains(entry), qPrintable(entry));
            // Only the owner's execute bit is required. The flag comes from the permissions stored
            // in the archive, so nothing has to be unpacked to check it.
            QVERIFY2(found.value(entry) & QFile::ExeOwner, qPrintable(entry));
        }
    }

    // Every archive passes unzip's test, and its names are plain relative
    // ASCII paths, which every engine unpacks alike.
    void allArchivesValid()
    {
        // Searches all subdirectories, so an archive left in an unexpected place, such as below
        // OEM, also enters the count.
        QDirIterator it(m_tree, {"*.zip"}, QDir::Files, QDirIterator::Subdirectories);
        int count = 0;
        while (it.hasNext()) {
            const QString archive = it.next();
            ++count;
            const Result r = run(QStringLiteral("unzip"), {"-tq", archive});
            QVERIFY2(r.exitCode == 0, qPrintable(archive + ": " + r.out + r.err));
            QMap<QString, QFile::Permissions> found;
            QVERIFY(zipEntries(archive, found));
            QVERIFY2(!found.isEmpty(), qPrintable(archive));
            for (const QString &name : found.keys()) {
                const auto printableAscii = [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7f; };
                // Names are split at the slashes so that only a whole part equal to ".." is
                // refused: a/../b fails, a..b passes.
                const bool plain = !name.startsWith(QLatin1Char('/')) && !name.split('/').contains("..")
                    && std::all_of(name.begin(), name.end(), printableAscii);
                QVERIFY2(plain, qPrintable(archive + ": " + name));
            }
        }
        // The exact total of 40 catches a package that was added or lost without a change to the
        // rows of archives_data.
        QCOMPARE(count, 4 + 13 + 13 + 10); // top level, Win/, Mac/, Lin/
    }

    void setupProgramPackaged()
    {
        const QByteArray setup = readFile(SetupBinary, QByteArray());
        // Without this check, an unreadable binary would equal the empty result of a failed
        // zipEntryData and the comparisons would pass.
        QVERIFY(!setup.isEmpty());
        QCOMPARE(zipEntryData(path("Lin/Setup.zip"), "Setup"), setup);
        QCOMPARE(zipEntryData(path("Mac/Setup.zip"), "Setup.app/Contents/MacOS/Setup"), setup);
        // The same binary is packed for all three platforms, under the file name each one uses.
        QCOMPARE(zipEntryData(path("Win/Setup.zip"), "Setup.exe"), setup);
    }

    void linuxPrograms_data()
    {
        QTest::addColumn<QString>("program");
        for (const char *program : {"Player", "Pro", "Pro2", "KORVEX", "SkyDome", "3D"})
            QTest::newRow(program) << program;
    }

    // Unpacked as the Linux engine does it (Qt.zip apart from the programs),
    // a program starts only with the Qt.zip library on its library path.
    void linuxPrograms()
    {
        QFETCH(QString, program);
        QTemporaryDir temp, install;
        QCOMPARE(run("unzip", {"-q", path("Lin/Qt.zip"), "-d", temp.path()}).exitCode, 0);
        QCOMPARE(run("unzip", {"-q", path("Lin/" + program + ".zip"), "-d", install.path()}).exitCode, 0);
        const QString exe = install.path() + "/" + program;

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A library path inherited from the caller could let the first start succeed or change its
        // error.
        env.remove("LD_LIBRARY_PATH");
        const Result bare = run(exe, {}, env);
        QVERIFY(bare.exitCode != 0);
        // Naming the library shows that the start failed for the expected reason, not for lack of
        // execute permission or a damaged program.
        QVERIFY2(bare.err.contains("libzkqtcore.so.5"), bare.err.constData());

        const QString launcher = QStringLiteral("LD_LIBRARY_PATH=%1/Qt/5.14.2/gcc_64/lib:/usr/local/lib \"%2\"")
                                     .arg(temp.path(), exe);
        // Goes through a shell because the command sets the variable for this one program; the
        // quotes keep a path with spaces in one piece.
        const Result launched = run("sh", {"-c", launcher}, env);
        QCOMPARE(launched.exitCode, 0);
        // The whole output is compared, for example "Player: zkqtcore 5.14.2" and a newline, so
        // the text must name the right program as well as the library version.
        QCOMPARE(launched.out, QByteArray(program.toUtf8() + ": zkqtcore 5.14.2\n"));
    }

    void linuxDriverLibraries()
    {
        QTemporaryDir temp;
        QCOMPARE(run("unzip", {"-q", path("Lin/Drivers.zip"), "-d", temp.path()}).exitCode, 0);
        QLibrary ftdi(temp.path() + "/libftd2xx.so.1.3.6");
        // Loading shows that the file is a real shared library for this machine, and resolving one
        // known function shows that it offers that symbol.
        QVERIFY2(ftdi.load(), qPrintable(ftdi.errorString()));
        QVERIFY(ftdi.resolve("FT_GetLibraryVersion"));
        QLibrary usb(temp.path() + "/libusb-0.1.so.4.4.4");
        QVERIFY2(usb.load(), qPrintable(usb.errorString()));
        QVERIFY(usb.resolve("usb_init"));
    }

    void scriptsPassLint()
    {
        for (const char *script : {"make-demo-repo.sh", "demo-server.sh"}) {
            const QString file = ScriptsDir + "/" + script;
            // With -n the shell only parses the script and runs nothing. shellcheck has to be
            // installed, as a program that cannot start gives -1 and fails the test.
            const Result syntax = run("sh", {"-n", file});
            QVERIFY2(syntax.exitCode == 0, syntax.err.constData());
            const Result lint = run("shellcheck", {file});
            QVERIFY2(lint.exitCode == 0, (lint.out + lint.err).constData());
        }
    }

    void serverServesTree()
    {
        QTcpServer probe;
        // Port 0 lets the system pick a free port. The probe is closed again so that the server
        // can bind to that number.
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        const QString base = QStringLiteral("http://127.0.0.1:%1/Setup_install/").arg(port);
        m_serverEnv = QProcessEnvironment::systemEnvironment();
        m_serverEnv.insert("SERVER_BASE_URL", base);
        // Set before the first start, so that cleanupTestCase can stop the server if any later
        // check fails and returns early.
        m_serverRunDir = m_dir->path() + "/server-run";
        m_serverEnv.insert("DEMO_SERVER_RUN_DIR", m_serverRunDir);

        QByteArray output;
        // Status 3 is the answer for a server that is not running, expected here before the start
        // and again after the stop.
        QCOMPARE(server("status"), 3);
        QVERIFY2(server("start", &output) == 0, output.constData());
        QVERIFY2(server("status", &output) == 0, output.constData());

        for (const char *file : {"Lin/Player.zip", "OEM/lumenor/lumenor.ini", "Win/SkyDome.zip"}) {
            const QString fetched = m_dir->path() + "/fetched";
            // Removes the file of the previous round, so that the comparison cannot succeed or
            // fail on old data.
            QFile::remove(fetched);
            const Result r = run("curl", {"-sSf", "-o", fetched, base + file}, m_serverEnv, 30000);
            QVERIFY2(r.exitCode == 0, r.err.constData());
            QCOMPARE(readFile(fetched), readFile(path(file)));
        }
        QCOMPARE(run("curl", {"-sf", "-o", "/dev/null", base + "Lin/Missing.zip"}).exitCode, 22); // 404
        // Without --path-as-is, curl would resolve the ../ parts itself and the server would never
        // see them. Exit code 22 means that the server answered with an HTTP error.
        QCOMPARE(run("curl", {"-sf", "--path-as-is", "-o", "/dev/null", base + "../../etc/passwd"}).exitCode, 22);

        QVERIFY2(server("stop", &output) == 0, output.constData());
        QCOMPARE(server("status"), 3);
        QCOMPARE(run("curl", {"-sf", "-o", "/dev/null", base + "Versions.ini"}).exitCode, 7); // refused
        // Reached only when all checks have passed, since a failing one returns; the empty name
        // tells cleanupTestCase that nothing is left to stop.
        m_serverRunDir.clear();
    }
};

// Runs without a GUI application object, so no display is needed; QImage works without one.
QTEST_GUILESS_MAIN(TestDemoRepo)
#include "tst_demorepo.moc"
