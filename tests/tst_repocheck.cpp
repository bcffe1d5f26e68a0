// scripts/check-repo.sh: the files it lists for a brand and a platform are
// those the engines fetch on a full installation, and it finds every one that
// is missing, empty or broken; with the public key it checks a signed tree as
// an installer does (signature, listed files, release, expiry), and each
// marker file as the brand detection reads it. scripts/sign-repo.sh changes
// nothing in the tree until its signature is made.

#include "RepositorySigning.h"
#include "TestSupport.h"
#include "TreeSnapshot.h"

#include "branding/OemBrand.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <signal.h>

namespace {

// CHECK_SCRIPT, SCRIPTS_DIR and DOCS_DIR are string macros that nothing here defines, so the build
// has to supply them. QStringLiteral needs a literal, so CHECK_SCRIPT must expand to a quoted
// path.
const QString Script = QStringLiteral(CHECK_SCRIPT);

// What one run of the checker gave. The tests rely on three exit codes: 0 for no problem, 1 for
// problems found and 2 for wrong usage.
struct Result
{
    // -1 stands for a run that did not start, timed out or crashed. It equals none of the codes
    // the tests expect, so such a run fails the comparison.
    int exitCode = -1;
    QString out;
};

// Runs the checker through sh with `args` and waits for it to end. Failures are not reported here;
// the caller sees them as exitCode -1.
Result runChecker(const QStringList &args)
{
    QProcess process;
    process.start(QStringLiteral("sh"), QStringList{Script} + args);
    Result r;
    // This is also false when sh could not be started. After kill() the second wait collects the
    // process, so that the QProcess is not destroyed while its child still runs.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return r;
    }
    // exitCode() means something only after a normal exit, so a run ended by a signal is turned
    // into -1.
    r.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // All of standard output comes before all of standard error, whatever the order in which they
    // were written. parse() therefore sees error lines under the last section of the report.
    r.out = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    return r;
}

// The file lines of the checker's report: per section ("brand/platform"),
// the status and path of each file in order.
struct Report
{
    // Faulty files are entered here as well as good ones, so the list shows everything the checker
    // looked for. Only lines with a file status count; a BAD MARKER line, for instance, goes to
    // `problems` alone.
    QMap<QString, QStringList> paths;  // "veltraxon/Lin" -> paths
    QStringList problems;              // "MISSING Lin/KORVEX.zip", ...
    QStringList warnings;              // "WARNING SHA256SUMS"
    bool anyOk = false;
};

// Reads the report line by line and tells the lines apart by their indentation: "brand X" at the
// margin, a section name after two blanks, a status after four. Under "brand veltraxon", a line "
// Lin" makes the following files belong to "veltraxon/Lin". Lines of any other form are skipped.
Report parse(const QString &out)
{
    static const QRegularExpression fileLine(QStringLiteral("^    (ok|MISSING|EMPTY|BROKEN|NOT A FILE) +(\\S+)"));
    // Takes the other statuses, in capitals and followed by exactly two blanks. The path runs to
    // the next blank, so a colon after it is captured too; this is why many expected problems end
    // in ":".
    static const QRegularExpression otherProblem(QStringLiteral("^    ([A-Z][A-Z -]+[A-Z])  (\\S+)"));
    Report report;
    QString brand, section;
    for (const QString &line : out.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("brand "))) {
            // The section is cleared with each new brand, so that a file line before the next
            // heading is not counted to the former brand.
            brand = line.mid(6);
            section.clear();
        } else if (line.startsWith(QLatin1String("  ")) && !line.startsWith(QLatin1String("    "))) {
            // Only the first word of the heading is kept, so text after the platform's name does
            // not change the key.
            section = brand + QLatin1Char('/') + line.trimmed().section(QLatin1Char(' '), 0, 0);
        } else if (const auto m = fileLine.match(line); m.hasMatch()) {
            // Appending keeps order and duplicates; completeTree() compares whole lists and would
            // notice a file listed twice.
            report.paths[section] << m.captured(2);
            if (m.captured(1) == QLatin1String("ok"))
                report.anyOk = true;
            else
                report.problems << m.captured(1) + QLatin1Char(' ') + m.captured(2);
        } else if (const auto p = otherProblem.match(line); p.hasMatch()) {
            (p.captured(1) == QLatin1String("WARNING") ? report.warnings : report.problems)
                << p.captured(1) + QLatin1Char(' ') + p.captured(2);
        }
    }
    return report;
}

// A marker file as docs/download-server.md writes it: the brand's phrase in
// hexadecimal, one line.
QByteArray markerFile(const QString &stem)
{
    // The stem and its phrase share one index in the two tables of the program, so the test files
    // follow any change of a phrase.
    for (int index = 0; index < OemBrandCount; ++index)
        if (stem == QLatin1String(OemStems[index]))
            return QByteArray(OemMarkers[index]).toHex() + '\n';
    // A stem that is not in the table gives an empty file content, not an error.
    return QByteArray();
}

// The files each platform's queue begins with, in order. arg() replaces both places of
// "OEM/%1/%1.cfg", which gives "OEM/veltraxon/veltraxon.cfg".
const QStringList Common = {"Common.zip", "Firmwares.zip", "Firmwares.ini", "OEM/%1/%1.cfg", "Manuals.zip",
                            "Profiles.zip"};

// The full queues of the engines (scripts/demo-repo/CONTENTS.md, "Full
// queues"), for a brand offering all six applications and the MIDI driver.
QStringList fullQueue(const QString &stem, const QString &platform)
{
    QStringList queue;
    // Only names with a place marker go through arg(), which prints a warning when there is
    // nothing to replace.
    for (const QString &name : Common)
        queue << (name.contains(QLatin1String("%1")) ? QString(name).arg(stem) : name);
    const QString oem = QStringLiteral("OEM/%1/").arg(stem);
    // The order counts, since completeTree() compares the lists entry by entry. On Mac and Lin a
    // brand icon follows directly after its application's package; the Win queue has no icons. Any
    // other platform name gets the Lin queue.
    if (platform == "Win") {
        queue << "Win/Qt.zip" << "Win/Misc.zip" << "Win/Player.zip" << "Win/Pro.zip" << "Win/Pro2.zip"
              << "Win/KORVEX.zip" << "Win/SkyDome.zip" << "Win/3D.zip" << "Win/3D_Data.zip" << "Win/DeviceTool.zip"
              << "Win/Setup.zip" << "Win/Drivers.zip" << "Win/loopMIDISetup.zip";
    } else if (platform == "Mac") {
        queue << "Mac/ffmpeg.zip" << "Mac/fmod.zip" << "Mac/Tools.zip" << "Mac/Misc.zip" << "Mac/Player.zip"
              << oem + "Player.icns" << "Mac/Pro.zip" << oem + "Pro.icns" << "Mac/Pro2.zip" << oem + "Pro2.icns"
              << "Mac/KORVEX.zip" << oem + "Korvex.icns" << "Mac/SkyDome.zip" << oem + "SkyDome.icns"
              << "Mac/3D.zip" << "Mac/DeviceTool.zip" << "Mac/Setup.zip" << "Mac/Drivers.zip";
    } else {
        queue << "Lin/Qt.zip" << "Lin/Player.zip" << oem + "Player.ico" << "Lin/Pro.zip" << oem + "Pro.ico"
              << "Lin/Pro2.zip" << oem + "Pro2.ico" << "Lin/KORVEX.zip" << oem + "Korvex.ico" << "Lin/SkyDome.zip"
              << oem + "SkyDome.ico" << "Lin/3D.zip" << "Lin/3D_Data.zip" << "Lin/Setup.zip" << "Lin/Drivers.zip";
    }
    return queue;
}

// The first child process of `parent` whose name is `name` (from /proc);
// 0 when there is none.
pid_t childNamed(qint64 parent, const QByteArray &name)
{
    // Reads the process table once, without waiting; the caller repeats the call until the child
    // appears. Only direct children count, not grandchildren.
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        const pid_t pid = pid_t(entry.toLongLong(&number));
        if (!number)
            continue;
        // A process may end between the listing and this read. A text without parentheses is then
        // skipped below.
        const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid), QByteArray());
        // The name stands in parentheses and may itself hold blanks or parentheses, so the first
        // "(" and the last ")" bound it. In "4242 (minisign) S 4200" they are at 5 and 14; the
        // text from 16 on splits into "S" and "4200", and field 1 is the parent. The kernel cuts
        // names to 15 characters, so a longer `name` would not be found.
        const int open = stat.indexOf('('), close = stat.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (stat.mid(open + 1, close - open - 1) == name && fields.value(1).toLongLong() == parent)
            return pid;
    }
    return 0;
}

// `text` with the first match of `pattern` replaced.
QByteArray replaced(const QByteArray &text, const char *pattern, const QByteArray &with)
{
    // The match and the replacement work on the same QString, because the offsets count its
    // characters and not the bytes of `text`. Multiline mode lets ^ and $ match at each line.
    // Without a match the text comes back unchanged, and a test that counts on the change then
    // fails.
    QString s = QString::fromUtf8(text);
    const auto m = QRegularExpression(QString::fromLatin1(pattern), QRegularExpression::MultilineOption).match(s);
    if (m.hasMatch())
        s.replace(m.capturedStart(), m.capturedLength(), QString::fromUtf8(with));
    return s.toUtf8();
}

} // namespace

// initTestCase() makes the archive and the keys once; init() then builds a fresh, complete tree
// before each test and each data row. A test damages or signs that tree, runs the checker on it
// and compares the exit code and the parsed report. Since no tree outlives its row, tests do not
// depend on each other's order, but all of them need the archive and the keys.
class TestRepoCheck : public QObject
{
    Q_OBJECT

    QScopedPointer<QTemporaryDir> dir;
    // The folder above Setup_install. The checker is given this one in most tests, and
    // Setup_install itself in chosenBrandsAndPlatforms().
    QString tree;
    // Kept in memory because the folder the archive was made in is gone when initTestCase()
    // returns.
    QByteArray zipBytes;
    // Key pairs made by minisign for the whole run: the vendor's (no
    // password), another one, and one with the password "secret".
    QTemporaryDir keys;
    // publicKey and otherPublicKey hold the text of a key, as a build's cache lists it; the other
    // four are paths of files in `keys`.
    QString keyFile, pubFile, publicKey, otherKeyFile, otherPublicKey, passwordKeyFile;

    // With an empty argument this is the Setup_install folder with a slash at the end, which the
    // tests hand to the signing script. It is valid only after makeTree() has set `tree`.
    QString path(const QString &relative) const { return tree + QStringLiteral("/Setup_install/") + relative; }

    // A complete tree for two brands: veltraxon offers everything (CR LF
    // lines), lumenor neither Korvex nor 3D nor the MIDI driver.
    void makeTree()
    {
        // Replacing the pointer deletes the former QTemporaryDir and with it the former tree from
        // the disk.
        dir.reset(new QTemporaryDir);
        QVERIFY(dir->isValid());
        tree = dir->path() + QStringLiteral("/repo");
        QVERIFY(writeFile(path("OEM/veltraxon/veltraxon.ini"),
                          "Logo=veltraxon_logo.png\r\nPlayer=Veltraxon Player\r\nPro=Veltraxon Pro\r\n"
                          "Pro2=Veltraxon Pro 2\r\nKorvex=Veltraxon Korvex\r\nSkydome=Veltraxon Sky Dome\r\n"
                          "3D=Veltraxon 3D\r\nD:Player\r\nMidi=1\r\n"));
        // The three things lumenor lacks are written in three ways: Korvex with an empty value, 3D
        // without a line, Midi as 0. The lines are also not in the order of the applications,
        // while completeTree() still expects the engines' order.
        QVERIFY(writeFile(path("OEM/lumenor/lumenor.ini"),
                          "; Lumenor\nLogo=lumenor_logo.png\nSkydome=Lumenor D\xc3\xb4me\nPlayer=Lumenor Lecteur\n"
                          "Pro=Lumenor Pro\nPro2=Lumenor Pro 2\nKorvex=\nMidi=0\n"));
        // The lists overlap, as the common files return for each platform. The packages and icons
        // of applications lumenor does not offer are created too, so a checker that wrongly asks
        // for them is caught by its list of paths, not by a missing file.
        QStringList files = {"Versions.ini", "OEM/veltraxon/veltraxon_logo.png", "OEM/lumenor/lumenor_logo.png"};
        for (const char *stem : {"veltraxon", "lumenor"})
            for (const char *platform : {"Win", "Mac", "Lin"})
                files << fullQueue(QLatin1String(stem), QLatin1String(platform));
        for (const QString &name : qAsConst(files)) {
            // Leaves the files already written alone, such as a package shared by both brands.
            if (QFileInfo::exists(path(name)))
                continue;
            // The folder's name picks the phrase: "OEM/lumenor/lumenor.cfg" gives lumenor's. A
            // .zip gets the real archive, and other files hold their own path, so that none is
            // empty.
            if (name.endsWith(QLatin1String(".cfg")))
                QVERIFY(writeFile(path(name), markerFile(name.section(QLatin1Char('/'), 1, 1))));
            else
                QVERIFY(writeFile(path(name), name.endsWith(QLatin1String(".zip")) ? zipBytes : name.toUtf8()));
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo::exists(Script), qPrintable(Script));
        // One small real archive, copied for every package.
        QTemporaryDir work;
        QVERIFY(writeFile(work.filePath("a.txt"), "a\n"));
        QProcess zip;
        zip.setWorkingDirectory(work.path());
        zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("a.zip"), QStringLiteral("a.txt")});
        // waitForFinished() also fails when zip is not installed, hence the message.
        QVERIFY2(zip.waitForFinished(30000) && zip.exitCode() == 0, "zip is needed (scripts/packages.txt)");
        QFile archive(work.filePath("a.zip"));
        QVERIFY(archive.open(QIODevice::ReadOnly));
        zipBytes = archive.readAll();

        QVERIFY(QDir().mkpath(keys.filePath("vendor")) && QDir().mkpath(keys.filePath("other")));
        publicKey = RepositorySigning::makeKeys(keys.filePath("vendor"));
        otherPublicKey = RepositorySigning::makeKeys(keys.filePath("other"));
        // An empty key text is taken as a failure of makeKeys(). The repo.key and repo.pub files
        // named below are expected in the two folders.
        QVERIFY(!publicKey.isEmpty() && !otherPublicKey.isEmpty());
        keyFile = keys.filePath("vendor/repo.key");
        pubFile = keys.filePath("vendor/repo.pub");
        otherKeyFile = keys.filePath("other/repo.key");
        // minisign reads the new password twice from its input.
        passwordKeyFile = keys.filePath("password.key");
        QProcess generate;
        generate.setProcessChannelMode(QProcess::MergedChannels);
        generate.start(QStringLiteral("minisign"), {"-G", "-p", keys.filePath("password.pub"), "-s", passwordKeyFile});
        generate.write("secret\nsecret\n");
        // Closing the input lets minisign meet its end instead of waiting if it asks for more.
        // Deriving a key from a password is slow by design, so the limit below is generous.
        generate.closeWriteChannel();
        QVERIFY2(generate.waitForFinished(120000) && generate.exitCode() == 0, generate.readAll().constData());
    }

    void init() { makeTree(); }

    // A complete tree: every file of each full installation listed in the
    // engines' order, and nothing reported.
    void completeTree_data()
    {
        QTest::addColumn<QString>("platform");
        for (const char *platform : {"Win", "Mac", "Lin"})
            QTest::newRow(platform) << QString::fromLatin1(platform);
    }

    // The static result comes from the first row's tree. Later rows have new trees with the same
    // content, so it holds for them as well; if that one run fails, all rows that use it fail.
    void completeTree()
    {
        QFETCH(QString, platform);
        // One run serves the three platforms.
        static const Result r = runChecker({tree});
        QVERIFY2(r.exitCode == 0, qPrintable(r.out));
        const Report report = parse(r.out);
        QVERIFY2(report.problems.isEmpty(), qPrintable(report.problems.join('\n')));
        // The brand's configuration files form a section of their own ahead of the platforms and
        // are not part of any queue.
        QCOMPARE(report.paths.value("veltraxon/configuration"),
                 QStringList({"Versions.ini", "OEM/veltraxon/veltraxon.ini", "OEM/veltraxon/veltraxon_logo.png"}));
        QCOMPARE(report.paths.value("veltraxon/" + platform), fullQueue("veltraxon", platform));

        // What lumenor does not offer is not asked for.
        QStringList lumenor = fullQueue("lumenor", platform);
        // Does nothing for Mac and Lin, whose queues have no such file.
        lumenor.removeAll("Win/loopMIDISetup.zip");
        // Packages write KORVEX and icons Korvex, so both spellings are needed; "/3D" takes 3D.zip
        // and 3D_Data.zip. For Lin, 21 names lose KORVEX.zip, Korvex.ico and the two 3D packages,
        // which leaves 17. The loop runs over a second copy of the queue, as removing from the
        // list it walks would upset it.
        for (const QString &name : fullQueue("lumenor", platform))
            if (name.contains("KORVEX") || name.contains("Korvex") || name.contains("/3D"))
                lumenor.removeAll(name);
        QCOMPARE(report.paths.value("lumenor/" + platform), lumenor);
    }

    // Each fault is reported where the installer would meet it, and only there.
    void problems_data()
    {
        QTest::addColumn<QString>("remove");   // a file taken away
        QTest::addColumn<QString>("replace");  // a file whose content is replaced
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("problems");

        // Reported once, because only veltraxon offers Korvex. A package both brands need, as in
        // the next row, is reported once for each.
        QTest::newRow("package of one brand's application")
            << "Lin/KORVEX.zip" << "" << QByteArray() << QStringList{"MISSING Lin/KORVEX.zip"};
        QTest::newRow("shared package") << "Mac/Setup.zip" << "" << QByteArray()
                                        << QStringList{"MISSING Mac/Setup.zip", "MISSING Mac/Setup.zip"};
        QTest::newRow("brand icon") << "OEM/lumenor/SkyDome.icns" << "" << QByteArray()
                                    << QStringList{"MISSING OEM/lumenor/SkyDome.icns"};
        QTest::newRow("logo") << "OEM/lumenor/lumenor_logo.png" << "" << QByteArray()
                              << QStringList{"MISSING OEM/lumenor/lumenor_logo.png"};
        // Without its INI nothing more is expected about the brand: the one line stands for all
        // that cannot be read from it.
        QTest::newRow("brand INI") << "OEM/lumenor/lumenor.ini" << "" << QByteArray()
                                   << QStringList{"MISSING OEM/lumenor/lumenor.ini"};
        // Firmwares.ini is in every queue, so two brands on three platforms report it six times.
        QStringList emptyIni;
        for (int i = 0; i < 6; ++i)
            emptyIni << "EMPTY Firmwares.ini";
        QTest::newRow("empty file") << "" << "Firmwares.ini" << QByteArray() << emptyIni;
        QTest::newRow("broken archive") << "" << "Win/Drivers.zip" << QByteArray("<html>Not found</html>")
                                        << QStringList{"BROKEN Win/Drivers.zip", "BROKEN Win/Drivers.zip"};
        // The marker file is in the queue of all three platforms, yet its bad content is expected
        // only once.
        QTest::newRow("marker file not hexadecimal") << "" << "OEM/veltraxon/veltraxon.cfg" << QByteArray("Veltraxon\n")
                                                     << QStringList{"BAD MARKER OEM/veltraxon/veltraxon.cfg:"};
        QTest::newRow("no logo line") << "" << "OEM/lumenor/lumenor.ini" << QByteArray("Player=L Player\n")
                                      << QStringList{"NO LOGO OEM/lumenor/lumenor.ini"};
        // A list line is the hash, the size and the path. The hash here is made up, which does no
        // harm: these runs have no key, and no complaint about the hash is expected.
        const QByteArray file = QByteArray(64, 'a') + " 3 Versions.ini\n";
        QTest::newRow("manifest without release") << "" << "SHA256SUMS" << "expires=2099-01-01T00:00:00Z\n" + file
                                                  << QStringList{"NO RELEASE SHA256SUMS"};
        QTest::newRow("manifest of the former format") << "" << "SHA256SUMS" << file
                                                       << QStringList{"NO RELEASE SHA256SUMS", "NO EXPIRY SHA256SUMS"};
        QTest::newRow("manifest expired") << "" << "SHA256SUMS" << "release=4\nexpires=2020-01-01T00:00:00Z\n" + file
                                          << QStringList{"EXPIRED SHA256SUMS"};
        // A leading zero makes the release malformed, and a date without a time does the same for
        // the expiry.
        QTest::newRow("manifest with malformed values")
            << "" << "SHA256SUMS" << "release=04\nexpires=2099-01-01\n" + file
            << QStringList{"BAD RELEASE SHA256SUMS:", "BAD EXPIRY SHA256SUMS:"};
        QTest::newRow("brand folder under a wrong name")
            << "" << "OEM/Lumenor-new/lumenor.ini" << QByteArray("Logo=l.png\n") << QStringList{"UNKNOWN BRAND OEM/Lumenor-new:"};
    }

    void problems()
    {
        QFETCH(QString, remove);
        QFETCH(QString, replace);
        QFETCH(QByteArray, content);
        QFETCH(QStringList, problems);
        // An empty name means that the row does not use this step. An empty `content` with a name
        // in `replace` is a real case and makes an empty file.
        if (!remove.isEmpty())
            QVERIFY(QFile::remove(path(remove)));
        if (!replace.isEmpty())
            QVERIFY(writeFile(path(replace), content));

        const Result r = runChecker({"-q", tree});
        QCOMPARE(r.exitCode, 1);
        const Report report = parse(r.out);
        QCOMPARE(report.problems, problems);
        QVERIFY(!report.anyOk); // -q: problems only
        // The total counts lines, not distinct files: the empty Firmwares.ini has to give "6
        // problem(s)".
        QVERIFY2(r.out.contains(QStringLiteral("%1 problem(s)").arg(problems.size())), qPrintable(r.out));
    }

    // A signed tree's manifest gives its release and expiry; no problem.
    void signedTree()
    {
        // The list is written by hand and has no signature beside it. Without a key the checker is
        // expected to take only release and expiry from it.
        QVERIFY(writeFile(path("SHA256SUMS"), "release=4\r\nexpires=2099-01-01T00:00:00Z\r\n" + QByteArray(64, 'a')
                                                  + " 3 Versions.ini\r\n"));
        const Result r = runChecker({"-q", tree});
        QVERIFY2(r.exitCode == 0, qPrintable(r.out));
        // The line end directly after the date shows that the CR of the list was dropped.
        QVERIFY2(r.out.contains("manifest SHA256SUMS: release 4, expires 2099-01-01T00:00:00Z\n"), qPrintable(r.out));
    }

    // Only the brands and platforms named on the command line are checked.
    void chosenBrandsAndPlatforms()
    {
        QVERIFY(QFile::remove(path("OEM/lumenor/Pro.ico")));
        QVERIFY(QFile::remove(path("Mac/fmod.zip")));
        // Both files removed above lie outside this choice: one is the other brand's, one belongs
        // to Mac. The next run takes in the first of them and must report it alone.
        Result r = runChecker({"-p", "Win,Lin", tree + "/Setup_install", "veltraxon"});
        QVERIFY2(r.exitCode == 0, qPrintable(r.out));
        QVERIFY(!r.out.contains("lumenor") && !r.out.contains("Mac/"));
        r = runChecker({"-q", "-p", "Lin", tree, "lumenor"});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(parse(r.out).problems, QStringList{"MISSING OEM/lumenor/Pro.ico"});
        // An unknown platform name is wrong usage, not a platform without files.
        QCOMPARE(runChecker({"-p", "Linux", tree}).exitCode, 2);
        QCOMPARE(runChecker({dir->path()}).exitCode, 2); // not a tree
    }

    // The brand table of the script is the program's: every stem with its
    // marker phrase, in the order of the indexes.
    void scriptKnowsEveryBrand()
    {
        const Result r = runChecker({"--markers"});
        QCOMPARE(r.exitCode, 0);
        QStringList expected;
        for (int index = 0; index < OemBrandCount; ++index)
            expected << QString::fromUtf8(OemStems[index]) + '\t' + QString::fromUtf8(OemMarkers[index]);
        // Standard error is part of the output, so a stray message fails the comparison too.
        // Skipping empty parts drops the piece after the last line end.
        QCOMPARE(r.out.split('\n', Qt::SkipEmptyParts), expected);
    }

    // The vendor's table of marker phrases is the program's.
    void markerTableInDocs()
    {
        const QString doc = QString::fromUtf8(readFile(QStringLiteral(DOCS_DIR "/vendor-release.md")));
        // The first cell must be a number, which leaves out the table's heading and its rule. A
        // row of index 1 becomes "1 stem phrase"; as the lists are compared whole, a missing,
        // extra or moved row fails.
        static const QRegularExpression row(QStringLiteral("^\\| (\\d+) \\| `([a-z]+)` \\| (.+) \\|$"),
                                            QRegularExpression::MultilineOption);
        QStringList documented, expected;
        for (auto it = row.globalMatch(doc); it.hasNext();) {
            const auto m = it.next();
            documented << m.captured(1) + ' ' + m.captured(2) + ' ' + m.captured(3);
        }
        for (int index = 0; index < OemBrandCount; ++index)
            expected << QString::number(index) + ' ' + QString::fromUtf8(OemStems[index]) + ' '
                    + QString::fromUtf8(OemMarkers[index]);
        QCOMPARE(documented, expected);
    }

    // A marker file passes exactly when the brand detection accepts it
    // beside the program.
    void markerPhrase_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("accepted");
        // markerPhrase() writes these bytes to veltraxon.cfg, so index 1 has to remain veltraxon's
        // place in the table.
        const QByteArray hex = QByteArray(OemMarkers[1]).toHex();
        QTest::newRow("as the docs write it") << hex + '\n' << true;
        QTest::newRow("upper case, CR LF, no second line") << hex.toUpper() + "\r\n" << true;
        QTest::newRow("without a line end") << hex << true;
        QTest::newRow("with a UTF-8 BOM and blanks between the bytes")
            << "\xef\xbb\xbf" + QByteArray(OemMarkers[1]).toHex(' ') + '\n' << true;
        // Two digits make a byte; the single one left at the end is expected to be ignored.
        QTest::newRow("an odd last digit") << hex + "7\n" << true;
        // The bytes after 00 are expected not to count, as the phrase ends there like a C string.
        QTest::newRow("cut at a zero byte") << hex + "00414243\n" << true;
        QTest::newRow("another brand's phrase") << QByteArray(OemMarkers[2]).toHex() + '\n' << false;
        QTest::newRow("phrase of the right brand, one byte short") << hex.left(hex.size() - 2) + '\n' << false;
        QTest::newRow("valid hexadecimal, wrong phrase") << QByteArray("56656C7472\n") << false;
        QTest::newRow("the phrase as text") << QByteArray(OemMarkers[1]) + '\n' << false;
        QTest::newRow("the phrase on the second line") << "x\n" + hex + '\n' << false;
    }

    // The same bytes go to the program's own detection and to the checker, and both must agree
    // with the row. A change of the rule on one side alone fails here.
    void markerPhrase()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, accepted);
        QTemporaryDir beside;
        QVERIFY(writeFile(beside.filePath("veltraxon.cfg"), content));
        QCOMPARE(OemDetectFromCfgIn(beside.path(), OemAppSetup), accepted);

        QVERIFY(writeFile(path("OEM/veltraxon/veltraxon.cfg"), content));
        const Result r = runChecker({"-q", "-p", "Lin", tree, "veltraxon"});
        QCOMPARE(r.exitCode, accepted ? 0 : 1);
        QCOMPARE(parse(r.out).problems,
                 accepted ? QStringList() : QStringList{"BAD MARKER OEM/veltraxon/veltraxon.cfg:"});
    }

    // A signed tree checked with the vendor's public key: each way it can
    // differ from what installers accept is reported, and only that.
    void signedWithKey_data()
    {
        // The rows hold only the expected result. What is done to the tree hangs on the row's
        // name, which signedWithKey() compares, so a name changed here alone leaves a normally
        // signed tree.
        QTest::addColumn<QStringList>("problems");
        QTest::addColumn<QStringList>("warnings");
        const QStringList none;
        const QStringList badSignature{"BAD SIGNATURE SHA256SUMS.minisig:"};
        QTest::newRow("signed, prehashed form") << none << none;
        QTest::newRow("signed, legacy form") << none << none;
        QTest::newRow("Versions.ini changed after signing") << QStringList{"CHANGED Versions.ini:"} << none;
        QTest::newRow("brand INI grown after signing") << QStringList{"CHANGED OEM/lumenor/lumenor.ini:"} << none;
        QTest::newRow("file added after signing") << QStringList{"UNLISTED OEM/veltraxon/extra.png:"} << none;
        QTest::newRow("symbolic link in the tree") << QStringList{"UNLISTED Win/Latest.zip:"} << none;
        QTest::newRow("listed file removed") << QStringList{"NOT IN TREE Win/Old.zip:"} << none;
        // A list whose signature does not hold gives this one problem; no finding drawn from its
        // content is expected beside it.
        QTest::newRow("list changed after signing") << badSignature << none;
        QTest::newRow("trusted comment changed") << badSignature << none;
        QTest::newRow("signed with another key") << badSignature << none;
        QTest::newRow("signature with a fifth line") << badSignature << none;
        QTest::newRow("signature missing") << QStringList{"NO SIGNATURE SHA256SUMS.minisig"} << none;
        QTest::newRow("not signed") << QStringList{"NOT SIGNED SHA256SUMS"} << none;
        QTest::newRow("malformed line, signed") << QStringList{"BAD LIST SHA256SUMS:"} << none;
        QTest::newRow("path listed twice, signed") << QStringList{"BAD LIST SHA256SUMS:"} << none;
        QTest::newRow("expired") << QStringList{"EXPIRED SHA256SUMS"} << none;
        // A warning leaves the exit code at 0.
        QTest::newRow("expires in 10 days") << none << QStringList{"WARNING SHA256SUMS"};
        QTest::newRow("marker of another brand, signed")
            << QStringList{"BAD MARKER OEM/veltraxon/veltraxon.cfg:"} << none;
    }

    void signedWithKey()
    {
        QFETCH(QStringList, problems);
        QFETCH(QStringList, warnings);
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        const QString top = path(QString());
        const QString list = path("SHA256SUMS"), signature = path("SHA256SUMS.minisig");
        // Before signing.
        if (tag == "listed file removed")
            QVERIFY(writeFile(path("Win/Old.zip"), zipBytes));
        // The wrong marker is put in place before signing, so its hash agrees with the list and
        // only the check of the phrase can object.
        if (tag.startsWith("marker of another brand"))
            QVERIFY(writeFile(path("OEM/veltraxon/veltraxon.cfg"), markerFile("lumenor")));
        // Rows without a branch here get a normal signature first, including those that later sign
        // a changed list or an expired one.
        if (tag == "signed, legacy form")
            QVERIFY(RepositorySigning::sign(top, keyFile, {"--legacy"}));
        else if (tag == "signed with another key")
            QVERIFY(RepositorySigning::sign(top, otherKeyFile));
        else if (tag == "expires in 10 days")
            QVERIFY(RepositorySigning::sign(top, keyFile, {"--expires", "10"}));
        else if (tag != "not signed")
            QVERIFY(RepositorySigning::sign(top, keyFile));
        // After signing.
        const auto signAgain = [&](const QByteArray &text) {
            // Signs the changed list with the vendor's key, so the signature holds and only the
            // content can be refused. Without this the rows would end in BAD SIGNATURE. The old
            // signature goes first, so that it cannot remain if signing fails.
            QFile::remove(signature);
            return writeFile(list, text)
                && RepositorySigning::succeeds("minisign", {"-S", "-s", keyFile, "-m", list});
        };
        if (tag == "Versions.ini changed after signing") {
            QByteArray versions = readFile(path("Versions.ini"));
            // The size stays the same, so only the hash can show this change.
            versions[0] = versions[0] == 'X' ? 'Y' : 'X';
            QVERIFY(writeFile(path("Versions.ini"), versions));
        } else if (tag == "brand INI grown after signing") {
            QVERIFY(writeFile(path("OEM/lumenor/lumenor.ini"), readFile(path("OEM/lumenor/lumenor.ini")) + "; late\n"));
        } else if (tag == "file added after signing") {
            QVERIFY(writeFile(path("OEM/veltraxon/extra.png"), "png"));
        } else if (tag == "symbolic link in the tree") {
            // The target is relative to the link's folder, so the link leads to the existing
            // Win/Setup.zip. It has to be reported although its target is listed.
            QVERIFY(QFile::link("Setup.zip", path("Win/Latest.zip")));
        } else if (tag == "listed file removed") {
            // Old.zip is in no queue, so its absence shows only against the list and not as
            // MISSING as well.
            QVERIFY(QFile::remove(path("Win/Old.zip")));
        } else if (tag == "list changed after signing") {
            // Relies on release 1 being the number given to a tree signed for the first time; with
            // another number nothing would be replaced and the row would fail.
            QVERIFY(writeFile(list, replaced(readFile(list), "^release=1$", "release=9")));
        } else if (tag == "trusted comment changed") {
            // The second signature in a minisign file covers the trusted comment, so this must
            // fail even though the list itself is unchanged.
            QVERIFY(writeFile(signature, replaced(readFile(signature), "^trusted comment: .*$", "trusted comment: release 99")));
        } else if (tag == "signature with a fifth line") {
            QVERIFY(writeFile(signature, readFile(signature) + "one more line\n"));
        } else if (tag == "signature missing") {
            QVERIFY(QFile::remove(signature));
        } else if (tag == "malformed line, signed") {
            QVERIFY(signAgain(readFile(list) + "xyz 3 Versions.ini\n"));
        } else if (tag == "path listed twice, signed") {
            const QByteArray text = readFile(list);
            const int line = text.indexOf(" Versions.ini\n");
            // Finds the whole line around the path. If it starts at 40, with 64 digits, a blank
            // and the size 12, then `line` is 107; " Versions.ini\n" has 14 characters, so 107 +
            // 14 - 40 = 81 are copied. The two entries agree, and the list must be refused all the
            // same.
            const int start = text.lastIndexOf('\n', line) + 1;
            QVERIFY(line > 0);
            QVERIFY(signAgain(text + text.mid(start, line + 14 - start)));
        } else if (tag == "expired") {
            QVERIFY(RepositorySigning::signExpired(top, keyFile));
        }

        // The choice of Lin and veltraxon limits the queues but not the comparison with the list:
        // changes in lumenor's folder and in Win must still be reported.
        const Result r = runChecker({"-q", "-p", "Lin", "--key", pubFile, tree, "veltraxon"});
        QCOMPARE(r.exitCode, problems.isEmpty() ? 0 : 1);
        const Report report = parse(r.out);
        QVERIFY2(report.problems == problems, qPrintable(r.out));
        QCOMPARE(report.warnings, warnings);
    }

    // The keys of a build folder: any one of them may have signed; a build
    // without keys checks nothing, which is wrong usage here.
    void keysOfABuild_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("the key after another") << "OTHER;KEY" << 0;
        QTest::newRow("the key alone, blanks around") << " KEY " << 0;
        QTest::newRow("only another key") << "OTHER" << 1;
        QTest::newRow("no key") << "" << 2;
    }

    void keysOfABuild()
    {
        // This local name hides the member `keys`, the folder of the key files.
        QFETCH(QString, keys);
        QFETCH(int, exitCode);
        QVERIFY(RepositorySigning::sign(path(QString()), keyFile));
        const QString build = dir->filePath("build");
        // The words OTHER and KEY of the row are replaced by the real keys, which exist only at
        // run time. Several keys are separated by semicolons, as in a CMake list.
        QVERIFY(writeFile(build + "/CMakeCache.txt", "SERVER_BASE_URL:STRING=http://127.0.0.1:8717/Setup_install/\n"
                                                     "REPOSITORY_PUBLIC_KEYS:STRING="
                                                         + QString(keys).replace("OTHER", otherPublicKey).replace("KEY", publicKey).toUtf8()
                                                         + "\n"));
        const Result r = runChecker({"-q", "-p", "Lin", "--build", build, tree, "veltraxon"});
        QVERIFY2(r.exitCode == exitCode, qPrintable(r.out));
        if (exitCode == 1)
            QCOMPARE(parse(r.out).problems, QStringList{"BAD SIGNATURE SHA256SUMS.minisig:"});
    }

    // The release against the one served until now (release 5).
    void previousRelease_data()
    {
        QTest::addColumn<QString>("previous"); // a number, or "file:" and the list's text
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("problems");
        // The end of a list without its release; the rows put a release line in front of it where
        // they need one.
        const QString file = "expires=2099-01-01T00:00:00Z\n" + QString(64, 'a') + " 3 Versions.ini\n";
        QTest::newRow("an older number") << "4" << 0 << QStringList();
        QTest::newRow("the same number") << "5" << 1 << QStringList{"SAME RELEASE SHA256SUMS:"};
        QTest::newRow("a higher number") << "6" << 1 << QStringList{"OLD RELEASE SHA256SUMS:"};
        // "file:" with nothing after it makes previousRelease() copy the list just signed. The
        // number is the same, but so is every byte, and that is accepted.
        QTest::newRow("the list served now") << "file:" << 0 << QStringList();
        QTest::newRow("another list of the same number") << "file:release=5\n" + file << 1
                                                          << QStringList{"SAME RELEASE SHA256SUMS:"};
        // 12 has to count as higher than 5. Compared as text, "12" would come before "5" and pass
        // as older.
        QTest::newRow("a list of a higher number") << "file:release=12\n" + file << 1
                                                    << QStringList{"OLD RELEASE SHA256SUMS:"};
        QTest::newRow("a list without release") << "file:" + file << 2 << QStringList();
        QTest::newRow("not a number") << "05" << 2 << QStringList();
    }

    void previousRelease()
    {
        QFETCH(QString, previous);
        QFETCH(int, exitCode);
        QFETCH(QStringList, problems);
        QVERIFY(RepositorySigning::sign(path(QString()), keyFile, {"--release", "5"}));
        // From here on `previous` is a path and no longer the row's text. The file is written
        // beside the tree, not in it, where it would be an unlisted file.
        if (previous.startsWith("file:")) {
            const QString served = dir->filePath("served/SHA256SUMS");
            QVERIFY(writeFile(served, previous == "file:" ? readFile(path("SHA256SUMS")) : previous.mid(5).toUtf8()));
            previous = served;
        }
        const Result r = runChecker({"-q", "-p", "Lin", "--key", pubFile, "--previous", previous, tree, "veltraxon"});
        QVERIFY2(r.exitCode == exitCode, qPrintable(r.out));
        // Wrong usage ends without a report, so there is nothing to compare.
        if (exitCode != 2)
            QCOMPARE(parse(r.out).problems, problems);
    }

    // scripts/sign-repo.sh fails without touching the served tree: the
    // list and its signature stay byte for byte, and nothing is left
    // beside them (but after SIGKILL, which the next run cleans up).
    void signingFailureLeavesTree_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("input"); // "-": kept open, nothing written
        QTest::addColumn<int>("signal");
        QTest::newRow("wrong password") << "password" << QByteArray("wrong\n") << 0;
        // The input is closed without a byte, so minisign meets its end where it expects the
        // password.
        QTest::newRow("no password") << "password" << QByteArray() << 0;
        QTest::newRow("missing key") << "missing" << QByteArray() << 0;
        QTest::newRow("terminated while minisign asks") << "password" << QByteArray("-") << int(SIGTERM);
        QTest::newRow("interrupted while minisign asks") << "password" << QByteArray("-") << int(SIGINT);
        QTest::newRow("killed while minisign asks") << "password" << QByteArray("-") << int(SIGKILL);
    }

    void signingFailureLeavesTree()
    {
        QFETCH(QString, key);
        QFETCH(QByteArray, input);
        QFETCH(int, signal);
        // Signing first with the key that has no password gives the tree a list and a signature
        // that the failing run could damage.
        QVERIFY(RepositorySigning::sign(path(QString()), keyFile));
        const QStringList before = treeSnapshot(tree);

        QProcess sign;
        sign.setProcessChannelMode(QProcess::MergedChannels);
        sign.start("sh", {SCRIPTS_DIR "/sign-repo.sh", path(QString()),
                          key == "password" ? passwordKeyFile : keys.filePath("no-such.key")});
        QVERIFY(sign.waitForStarted());
        // For "-" the input stays open, which keeps minisign waiting for the password until the
        // signal comes.
        if (input != "-") {
            sign.write(input);
            sign.closeWriteChannel();
        }
        pid_t minisign = 0;
        if (signal) {
            QElapsedTimer waited;
            waited.start();
            // The signal has to arrive while minisign runs, or the row would test another moment.
            // The loop therefore looks for it every 20 ms, for 30 seconds at most.
            while (!(minisign = childNamed(sign.processId(), "minisign")) && waited.elapsed() < 30000)
                QThread::msleep(20);
            QVERIFY2(minisign, "minisign did not start");
            QThread::msleep(200); // it waits for the password
            // The signal goes to the shell alone, not to its process group, so minisign ends only
            // if the script sees to it. SIGKILL cannot be caught, and there the test ends minisign
            // itself.
            QCOMPARE(::kill(pid_t(sign.processId()), signal), 0);
            if (signal == SIGKILL)
                QCOMPARE(::kill(minisign, SIGKILL), 0);
        }
        QVERIFY(sign.waitForFinished(120000));
        const QByteArray output = sign.readAll();
        // A script that dies of the signal counts as a crash, one that catches it returns a code;
        // either is a failure, and only a normal exit with 0 is wrong here.
        QVERIFY2(sign.exitStatus() == QProcess::CrashExit || sign.exitCode() != 0, output.constData());

        QStringList after = treeSnapshot(tree);
        if (signal == SIGKILL) {
            // Killed outright, it may leave its folder; the served pair is
            // the old one, and the next run removes the folder.
            QVERIFY(!after.filter("/Setup_install/.sign-repo.").isEmpty());
            // Keeps the paths under Setup_install except the leftover folder:
            // "/Setup_install/Versions.ini" stays, while anything starting with
            // "/Setup_install/.sign-repo." goes.
            after = after.filter(QRegularExpression("^/Setup_install(?!/\\.sign-repo\\.)"));
            QVERIFY(sameTree(after, before));
            QVERIFY(RepositorySigning::sign(path(QString()), keyFile));
            QVERIFY(treeSnapshot(tree).filter("/Setup_install/.sign-repo.").isEmpty());
            // Checks all brands and platforms with the key, so anything the killed run left in the
            // tree would show as unlisted.
            const Result r = runChecker({"-q", "--key", pubFile, tree});
            QVERIFY2(r.exitCode == 0, qPrintable(r.out));
            return;
        }
        QVERIFY(sameTree(after, before));
        if (minisign) {
            // The script ended minisign too.
            QElapsedTimer waited;
            waited.start();
            // A dead process keeps its entry in /proc until its parent, or init in its place, has
            // collected it, so the entry may go a little later than the script.
            while (QFileInfo::exists(QStringLiteral("/proc/%1").arg(minisign)) && waited.elapsed() < 5000)
                QThread::msleep(20);
            QVERIFY(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(minisign)));
        }
    }

    void scriptPassesLint()
    {
        QProcess lint;
        lint.start(QStringLiteral("shellcheck"), {Script});
        // Also false when shellcheck is not installed, so the tool is required and the test is not
        // skipped without it.
        QVERIFY(lint.waitForFinished(60000));
        QVERIFY2(lint.exitCode() == 0, lint.readAll().constData());
    }
};

// Creates a QCoreApplication, so the tests run without a display. The .moc file has to be included
// below because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestRepoCheck)
#include "tst_repocheck.moc"
