// scripts/check-repo.sh: the files it lists for a brand and a platform are
// those the engines fetch on a full installation, and it finds every one that
// is missing, empty or broken.

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString Script = QStringLiteral(CHECK_SCRIPT);

struct Result
{
    int exitCode = -1;
    QString out;
};

Result runChecker(const QStringList &args)
{
    QProcess process;
    process.start(QStringLiteral("sh"), QStringList{Script} + args);
    Result r;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return r;
    }
    r.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.out = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    return r;
}

// The file lines of the checker's report: per section ("brand/platform"),
// the status and path of each file in order.
struct Report
{
    QMap<QString, QStringList> paths;  // "veltraxon/Lin" -> paths
    QStringList problems;              // "MISSING Lin/KORVEX.zip", ...
    bool anyOk = false;
};

Report parse(const QString &out)
{
    static const QRegularExpression fileLine(QStringLiteral("^    (ok|MISSING|EMPTY|BROKEN|NOT A FILE) +(\\S+)"));
    static const QRegularExpression otherProblem(QStringLiteral("^    ([A-Z][A-Z -]+[A-Z])  (\\S+)"));
    Report report;
    QString brand, section;
    for (const QString &line : out.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("brand "))) {
            brand = line.mid(6);
            section.clear();
        } else if (line.startsWith(QLatin1String("  ")) && !line.startsWith(QLatin1String("    "))) {
            section = brand + QLatin1Char('/') + line.trimmed().section(QLatin1Char(' '), 0, 0);
        } else if (const auto m = fileLine.match(line); m.hasMatch()) {
            report.paths[section] << m.captured(2);
            if (m.captured(1) == QLatin1String("ok"))
                report.anyOk = true;
            else
                report.problems << m.captured(1) + QLatin1Char(' ') + m.captured(2);
        } else if (const auto p = otherProblem.match(line); p.hasMatch()) {
            report.problems << p.captured(1) + QLatin1Char(' ') + p.captured(2);
        }
    }
    return report;
}

const QStringList Common = {"Common.zip", "Firmwares.zip", "Firmwares.ini", "OEM/%1/%1.cfg", "Manuals.zip",
                            "Profiles.zip"};

// The full queues of the engines (scripts/demo-repo/CONTENTS.md, "Full
// queues"), for a brand offering all six applications and the MIDI driver.
QStringList fullQueue(const QString &stem, const QString &platform)
{
    QStringList queue;
    for (const QString &name : Common)
        queue << QString(name).arg(stem);
    const QString oem = QStringLiteral("OEM/%1/").arg(stem);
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

} // namespace

class TestRepoCheck : public QObject
{
    Q_OBJECT

    QScopedPointer<QTemporaryDir> dir;
    QString tree;
    QByteArray zipBytes;

    QString path(const QString &relative) const { return tree + QStringLiteral("/Setup_install/") + relative; }

    // A complete tree for two brands: veltraxon offers everything (CR LF
    // lines), lumenor neither Korvex nor 3D nor the MIDI driver.
    void makeTree()
    {
        dir.reset(new QTemporaryDir);
        QVERIFY(dir->isValid());
        tree = dir->path() + QStringLiteral("/repo");
        QVERIFY(writeFile(path("OEM/veltraxon/veltraxon.ini"),
                          "Logo=veltraxon_logo.png\r\nPlayer=Veltraxon Player\r\nPro=Veltraxon Pro\r\n"
                          "Pro2=Veltraxon Pro 2\r\nKorvex=Veltraxon Korvex\r\nSkydome=Veltraxon Sky Dome\r\n"
                          "3D=Veltraxon 3D\r\nD:Player\r\nMidi=1\r\n"));
        QVERIFY(writeFile(path("OEM/lumenor/lumenor.ini"),
                          "; Lumenor\nLogo=lumenor_logo.png\nSkydome=Lumenor D\xc3\xb4me\nPlayer=Lumenor Lecteur\n"
                          "Pro=Lumenor Pro\nPro2=Lumenor Pro 2\nKorvex=\nMidi=0\n"));
        QStringList files = {"Versions.ini", "OEM/veltraxon/veltraxon_logo.png", "OEM/lumenor/lumenor_logo.png"};
        for (const char *stem : {"veltraxon", "lumenor"})
            for (const char *platform : {"Win", "Mac", "Lin"})
                files << fullQueue(QLatin1String(stem), QLatin1String(platform));
        for (const QString &name : qAsConst(files)) {
            if (QFileInfo::exists(path(name)))
                continue;
            if (name.endsWith(QLatin1String(".cfg")))
                QVERIFY(writeFile(path(name), "56656C7472\n"));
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
        QVERIFY2(zip.waitForFinished(30000) && zip.exitCode() == 0, "zip is needed (scripts/packages.txt)");
        QFile archive(work.filePath("a.zip"));
        QVERIFY(archive.open(QIODevice::ReadOnly));
        zipBytes = archive.readAll();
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

    void completeTree()
    {
        QFETCH(QString, platform);
        // One run serves the three platforms.
        static const Result r = runChecker({tree});
        QVERIFY2(r.exitCode == 0, qPrintable(r.out));
        const Report report = parse(r.out);
        QVERIFY2(report.problems.isEmpty(), qPrintable(report.problems.join('\n')));
        QCOMPARE(report.paths.value("veltraxon/configuration"),
                 QStringList({"Versions.ini", "OEM/veltraxon/veltraxon.ini", "OEM/veltraxon/veltraxon_logo.png"}));
        QCOMPARE(report.paths.value("veltraxon/" + platform), fullQueue("veltraxon", platform));

        // What lumenor does not offer is not asked for.
        QStringList lumenor = fullQueue("lumenor", platform);
        lumenor.removeAll("Win/loopMIDISetup.zip");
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

        QTest::newRow("package of one brand's application")
            << "Lin/KORVEX.zip" << "" << QByteArray() << QStringList{"MISSING Lin/KORVEX.zip"};
        QTest::newRow("shared package") << "Mac/Setup.zip" << "" << QByteArray()
                                        << QStringList{"MISSING Mac/Setup.zip", "MISSING Mac/Setup.zip"};
        QTest::newRow("brand icon") << "OEM/lumenor/SkyDome.icns" << "" << QByteArray()
                                    << QStringList{"MISSING OEM/lumenor/SkyDome.icns"};
        QTest::newRow("logo") << "OEM/lumenor/lumenor_logo.png" << "" << QByteArray()
                              << QStringList{"MISSING OEM/lumenor/lumenor_logo.png"};
        QTest::newRow("brand INI") << "OEM/lumenor/lumenor.ini" << "" << QByteArray()
                                   << QStringList{"MISSING OEM/lumenor/lumenor.ini"};
        QStringList emptyIni;
        for (int i = 0; i < 6; ++i)
            emptyIni << "EMPTY Firmwares.ini";
        QTest::newRow("empty file") << "" << "Firmwares.ini" << QByteArray() << emptyIni;
        QTest::newRow("broken archive") << "" << "Win/Drivers.zip" << QByteArray("<html>Not found</html>")
                                        << QStringList{"BROKEN Win/Drivers.zip", "BROKEN Win/Drivers.zip"};
        QTest::newRow("marker file not hexadecimal") << "" << "OEM/veltraxon/veltraxon.cfg" << QByteArray("Veltraxon\n")
                                                     << QStringList{"BAD MARKER OEM/veltraxon/veltraxon.cfg:"};
        QTest::newRow("no logo line") << "" << "OEM/lumenor/lumenor.ini" << QByteArray("Player=L Player\n")
                                      << QStringList{"NO LOGO OEM/lumenor/lumenor.ini"};
        const QByteArray file = QByteArray(64, 'a') + " 3 Versions.ini\n";
        QTest::newRow("manifest without release") << "" << "SHA256SUMS" << "expires=2099-01-01T00:00:00Z\n" + file
                                                  << QStringList{"NO RELEASE SHA256SUMS"};
        QTest::newRow("manifest of the former format") << "" << "SHA256SUMS" << file
                                                       << QStringList{"NO RELEASE SHA256SUMS", "NO EXPIRY SHA256SUMS"};
        QTest::newRow("manifest expired") << "" << "SHA256SUMS" << "release=4\nexpires=2020-01-01T00:00:00Z\n" + file
                                          << QStringList{"EXPIRED SHA256SUMS"};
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
        if (!remove.isEmpty())
            QVERIFY(QFile::remove(path(remove)));
        if (!replace.isEmpty())
            QVERIFY(writeFile(path(replace), content));

        const Result r = runChecker({"-q", tree});
        QCOMPARE(r.exitCode, 1);
        const Report report = parse(r.out);
        QCOMPARE(report.problems, problems);
        QVERIFY(!report.anyOk); // -q: problems only
        QVERIFY2(r.out.contains(QStringLiteral("%1 problem(s)").arg(problems.size())), qPrintable(r.out));
    }

    // A signed tree's manifest gives its release and expiry; no problem.
    void signedTree()
    {
        QVERIFY(writeFile(path("SHA256SUMS"), "release=4\r\nexpires=2099-01-01T00:00:00Z\r\n" + QByteArray(64, 'a')
                                                  + " 3 Versions.ini\r\n"));
        const Result r = runChecker({"-q", tree});
        QVERIFY2(r.exitCode == 0, qPrintable(r.out));
        QVERIFY2(r.out.contains("manifest SHA256SUMS: release 4, expires 2099-01-01T00:00:00Z\n"), qPrintable(r.out));
    }

    // Only the brands and platforms named on the command line are checked.
    void chosenBrandsAndPlatforms()
    {
        QVERIFY(QFile::remove(path("OEM/lumenor/Pro.ico")));
        QVERIFY(QFile::remove(path("Mac/fmod.zip")));
        Result r = runChecker({"-p", "Win,Lin", tree + "/Setup_install", "veltraxon"});
        QVERIFY2(r.exitCode == 0, qPrintable(r.out));
        QVERIFY(!r.out.contains("lumenor") && !r.out.contains("Mac/"));
        r = runChecker({"-q", "-p", "Lin", tree, "lumenor"});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(parse(r.out).problems, QStringList{"MISSING OEM/lumenor/Pro.ico"});
        QCOMPARE(runChecker({"-p", "Linux", tree}).exitCode, 2);
        QCOMPARE(runChecker({dir->path()}).exitCode, 2); // not a tree
    }

    void scriptPassesLint()
    {
        QProcess lint;
        lint.start(QStringLiteral("shellcheck"), {Script});
        QVERIFY(lint.waitForFinished(60000));
        QVERIFY2(lint.exitCode() == 0, lint.readAll().constData());
    }
};

QTEST_GUILESS_MAIN(TestRepoCheck)
#include "tst_repocheck.moc"
