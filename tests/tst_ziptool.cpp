/*
 * Tests CZipTool by writing archives with QuaZip, sometimes damaging their bytes, and comparing
 * what extraction leaves on disk. Every test gets a new temporary directory with `dest`, which
 * holds the archive and receives its content, and `outside`, which shows whether anything escaped.
 * Comparing the full list of files with an expected set catches stray files as well as lost ones.
 * Failure tests also check the logged message, so initTestCase() must switch the debug category on
 * first. The progress tests collect the percentages through a callback, both on the same thread
 * and from a worker.
 */
#include "TestSupport.h"

#include "engine/ZipTool.h"

#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>
#include <zlib.h>

namespace {

// One entry for writeZip(). A name ending in a slash makes a directory, method 0 stores the data
// uncompressed, and an empty password leaves the entry unencrypted.
struct Entry
{
    QString name;
    QByteArray data;
    int method = Z_DEFLATED;
    quint32 externalAttr = 0;
    QByteArray password;
};

// A zip entry keeps the Unix mode in the upper 16 bits of its external attributes. Octal 0120777
// is the link type 0120000 with permissions 0777, so the shifted value is 0xA1FF0000. The entry's
// data is the path the link points to.
Entry symlinkEntry(const QString &name, const QString &target)
{
    return {name, target.toUtf8(), Z_DEFLATED, quint32(0120777) << 16, {}};
}

// Names are written in code page 866 without the UTF-8 flag unless utf8Names.
bool writeZip(const QString &path, const QList<Entry> &entries, bool utf8Names = false)
{
    QuaZip zip(path);
    zip.setFileNameCodec("IBM866");
    zip.setUtf8Enabled(utf8Names);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (const Entry &e : entries) {
        QuaZipFile file(&zip);
        QuaZipNewInfo info(e.name);
        info.externalAttr = e.externalAttr;
        // Computed before the entry is opened because the encryption header, which precedes the
        // data, contains part of the checksum.
        const auto crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(e.data.constData()), uInt(e.data.size())));
        if (!file.open(QIODevice::WriteOnly, info, e.password.isEmpty() ? nullptr : e.password.constData(), crc,
                       e.method, e.method == Z_DEFLATED ? Z_DEFAULT_COMPRESSION : 0))
            return false;
        if (file.write(e.data) != e.data.size())
            return false;
        file.close();
        // Checked after close(), since closing writes the remaining compressed data and completes
        // the entry, and that can fail too.
        if (file.getZipError() != ZIP_OK)
            return false;
    }
    // Closing writes the central directory, without which the archive cannot be read, so the error
    // state is looked at only afterwards.
    zip.close();
    return zip.getZipError() == ZIP_OK;
}

// Text-like data that compresses, with some noise.
QByteArray sampleData(int size, quint32 seed)
{
    // The generator is seeded by the caller, so the same size and seed give the same bytes on each
    // run and a failure can be repeated.
    QRandomGenerator random(seed);
    QByteArray data;
    data.reserve(size);
    while (data.size() < size) {
        data += "line " + QByteArray::number(random.bounded(100000)) + " of the sample;";
        data += char(random.bounded(256));
    }
    // The loop adds whole pieces and usually overshoots, so the result is cut to the exact size.
    data.truncate(size);
    return data;
}

// Offset of the n-th (0-based) occurrence of pattern.
int nthIndex(const QByteArray &data, const QByteArray &pattern, int n)
{
    // Starting at -1 makes the first search begin at 0, and each later one begins a byte after the
    // previous match. With n = 1 there are two searches, and the second gives the result; too few
    // matches give -1.
    int at = -1;
    for (int i = 0; i <= n; ++i)
        if ((at = data.indexOf(pattern, at + 1)) < 0)
            return -1;
    return at;
}

// Start of the data of the n-th entry, from its local header.
int entryDataOffset(const QByteArray &zip, int n)
{
    // Finds the header by scanning for its signature, so it relies on those four bytes not
    // occurring by chance in the data of earlier entries.
    const int header = nthIndex(zip, QByteArray("PK\x03\x04", 4), n);
    if (header < 0)
        return -1;
    // The casts to quint8 matter: where char is signed, a byte above 0x7f would otherwise become
    // negative and spoil the sum.
    const auto le16 = [&zip](int at) { return int(quint8(zip[at])) | int(quint8(zip[at + 1])) << 8; };
    // A local header has 30 fixed bytes, then the name and the extra field, whose lengths stand at
    // offsets 26 and 28. For second.bin the data therefore begins 30 + 10 bytes after the header,
    // plus the length of the extra field.
    return header + 30 + le16(header + 26) + le16(header + 28);
}

} // namespace

class TestZipTool : public QObject
{
    Q_OBJECT

private:
    QScopedPointer<QTemporaryDir> m_tmp;
    QString m_dest;    // holds the archive
    QString m_archive;
    QString m_outside; // beside m_dest, must stay empty

    QString dest(const QString &relative) const { return m_dest + QLatin1Char('/') + relative; }

    // Every file and link below the temporary directory, relative to it.
    QSet<QString> allFiles() const
    {
        QSet<QString> files;
        // System is needed to list links whose target does not exist, and Hidden to list names
        // that start with a dot. Directories are not listed, so an empty one has to be checked
        // separately.
        QDirIterator it(m_tmp->path(), QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.insert(QDir(m_tmp->path()).relativeFilePath(it.next()));
        return files;
    }

private slots:
    void initTestCase()
    {
        // The extraction's diagnostics are checked below; they are quiet
        // unless asked for.
        QLoggingCategory::setFilterRules(QStringLiteral("setup.debug=true"));
    }

    void init()
    {
        m_tmp.reset(new QTemporaryDir);
        QVERIFY(m_tmp->isValid());
        m_dest = m_tmp->filePath(QStringLiteral("dest"));
        m_outside = m_tmp->filePath(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(m_dest));
        QVERIFY(QDir().mkpath(m_outside));
        // The archive lies inside the destination because Extract() is given only the archive's
        // path and unpacks beside it. That is why expected sets contain dest/Manuals.zip.
        m_archive = dest(QStringLiteral("Manuals.zip"));
    }

    void directoriesAndFiles()
    {
        // The 17 extra bytes make the size odd, so with any even buffer size the last block is a
        // partial one.
        const QByteArray big = sampleData(3 * 1024 * 1024 + 17, 1); // several copy buffers
        // Covers directories with and without entries of their own, an empty file, and the same
        // large data once compressed and once stored.
        QVERIFY(writeZip(m_archive, {{"Manuals/", {}},
                                     {"Manuals/a.pdf", "pdf data"},
                                     {"deep/er/x.txt", "no directory entries above"},
                                     {"deep/y.txt", "sibling"},
                                     {"empty/", {}},
                                     {"zero.txt", {}},
                                     {"big.bin", big},
                                     {"stored/big.bin", big, 0}}));
        QVERIFY(CZipTool().Extract(m_archive));
        QCOMPARE(readFile(dest("Manuals/a.pdf")), QByteArray("pdf data"));
        QCOMPARE(readFile(dest("deep/er/x.txt")), QByteArray("no directory entries above"));
        QCOMPARE(readFile(dest("deep/y.txt")), QByteArray("sibling"));
        QVERIFY(QFileInfo(dest("empty")).isDir());
        QCOMPARE(readFile(dest("zero.txt")), QByteArray(""));
        QVERIFY(readFile(dest("big.bin")) == big);
        QVERIFY(readFile(dest("stored/big.bin")) == big);
        QVERIFY(QFileInfo::exists(m_archive));
    }

    void codePage866Names_data()
    {
        QTest::addColumn<bool>("utf8Flag");
        QTest::newRow("code page 866") << false;
        QTest::newRow("UTF-8 flag") << true;
    }

    void codePage866Names()
    {
        QFETCH(bool, utf8Flag);
        // The letter ё and the sign № lie outside the runs of ordinary letters in code page 866,
        // so a conversion that handles only those runs would fail here.
        const QString dir = QString::fromUtf8("Папка ё/");
        const QString file = dir + QString::fromUtf8("Файл №1.txt");
        QVERIFY(writeZip(m_archive, {{dir, {}}, {file, "content"}}, utf8Flag));
        const QByteArray archive = readFile(m_archive);
        // The fixture holds the bytes it should: "Папка" in code page 866, or UTF-8.
        QVERIFY(archive.contains(utf8Flag ? QString::fromUtf8("Папка").toUtf8() : QByteArray("\x8f\xa0\xaf\xaa\xa0")));
        QVERIFY(CZipTool().Extract(m_archive));
        QCOMPARE(readFile(dest(file)), QByteArray("content"));
    }

    void overwritesExistingFiles()
    {
        QVERIFY(QDir().mkpath(dest("App")));
        // The old content is longer on purpose. If the file were overwritten without being
        // truncated, the result would read "new and longer content".
        QVERIFY(writeFile(dest("App/prog.exe"), "old and longer content"));
        QVERIFY(writeFile(dest("App/user.cfg"), "kept"));
        QVERIFY(writeZip(m_archive, {{"App/prog.exe", "new"}, {"App/lib.dll", "lib"}}));
        QVERIFY(CZipTool().Extract(m_archive));
        QCOMPARE(readFile(dest("App/prog.exe")), QByteArray("new"));
        QCOMPARE(readFile(dest("App/lib.dll")), QByteArray("lib"));
        QCOMPARE(readFile(dest("App/user.cfg")), QByteArray("kept"));
    }

    // The declared unpacked size is what the central directory says, and
    // it is checked against the destination's free space before unpacking.
    void declaredUnpackedSize()
    {
        QList<Entry> entries;
        // Sizes run from 0 to 6 bytes and repeat, so empty entries are counted too. 285 full
        // rounds of 21 bytes and a last part of 0+1+2+3+4 make 5995 bytes.
        for (int i = 0; i < 2000; ++i)
            entries.append({QStringLiteral("f%1.txt").arg(i), QByteArray(i % 7, 'x')});
        QVERIFY(writeZip(m_archive, entries));
        qint64 sum = 0;
        for (const Entry &e : entries)
            sum += e.data.size();
        QCOMPARE(CZipTool::DeclaredUnpackedSize(m_archive), sum);
        QVERIFY(CZipTool::FitsFreeSpace(m_archive, m_dest));

        // Every entry now claims almost 4 GiB: 8 TB in all.
        QByteArray bytes = readFile(m_archive);
        int patched = 0;
        for (int at = bytes.indexOf("PK\x01\x02"); at >= 0; at = bytes.indexOf("PK\x01\x02", at + 4)) {
            // The unpacked size stands at offset 24 of a central header, lowest byte first, so F0
            // FF FF FF reads as 0xFFFFFFF0. It stays below 0xFFFFFFFF, which would mean that the
            // size is in a Zip64 field.
            for (int i = 0; i < 4; ++i)
                bytes[at + 24 + i] = char(i == 0 ? 0xF0 : 0xFF);
            ++patched;
        }
        // Exactly one match for each entry shows that the signature did not also turn up inside
        // other data.
        QCOMPARE(patched, 2000);
        QVERIFY(writeFile(m_archive, bytes));
        const qint64 declared = CZipTool::DeclaredUnpackedSize(m_archive);
        // The sum is 8,589,934,560,000, far beyond 32 bits, so the total has to be kept in 64
        // bits.
        QCOMPARE(declared, qint64(2000) * 0xFFFFFFF0);
        QVERIFY(declared > QStorageInfo(m_dest).bytesAvailable());
        QVERIFY(!CZipTool::FitsFreeSpace(m_archive, m_dest));
        // An archive that cannot be opened gives -1. The space check must refuse it explicitly,
        // since -1 compared as a size would fit on any disk.
        QCOMPARE(CZipTool::DeclaredUnpackedSize(m_tmp->filePath("none.zip")), qint64(-1));
        QVERIFY(!CZipTool::FitsFreeSpace(m_tmp->filePath("none.zip"), m_dest));
    }

    void emptyArchive()
    {
        QVERIFY(writeZip(m_archive, {}));
        QVERIFY(CZipTool().Extract(m_archive));
        QCOMPARE(allFiles(), QSet<QString>{"dest/Manuals.zip"});
    }

    void entryNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("landsAt"); // below dest; empty when the entry is skipped

        // An entry with a .. component is expected to be skipped as a whole, not shortened to a
        // path that fits. This holds even for "a/..", which would only lead back to the
        // destination.
        QTest::newRow("parent") << "../evil.txt" << "";
        QTest::newRow("parent deeper down") << "a/../../evil.txt" << "";
        QTest::newRow("parent at the end") << "a/.." << "";
        QTest::newRow("parent directory entry") << "../evil/" << "";
        QTest::newRow("parent with backslashes") << "a\\..\\..\\evil.txt" << "";
        // A placeholder, because the data function runs before init() creates the directory for
        // the row; entryNames() puts the real path in.
        QTest::newRow("absolute") << "@OUTSIDE@/x" << "";
        QTest::newRow("absolute with backslashes") << "@OUTSIDE_BS@\\x" << "";
        // Drive forms are expected to be skipped on every platform, including those where C: would
        // be an ordinary file name.
        QTest::newRow("drive letter") << "C:\\x" << "";
        QTest::newRow("drive letter, slash") << "C:/x" << "";
        QTest::newRow("drive relative") << "c:x" << "";
        QTest::newRow("backslash separators") << "dir\\sub\\file.txt" << "dir/sub/file.txt";
        // Only a component that is exactly two dots means the parent; dots that are merely part of
        // a name must come through unchanged.
        QTest::newRow("dots inside names") << "..a/b..c/...txt" << "..a/b..c/...txt";
        QTest::newRow("current directory components") << "./a/./b.txt" << "a/b.txt";
        // A colon counts as a drive mark only in second place of the whole name, so this entry is
        // unpacked as it stands.
        QTest::newRow("colon later in the name") << "a/c:x" << "a/c:x";
    }

    void entryNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, landsAt);
        name.replace(QLatin1String("@OUTSIDE@"), m_outside);
        name.replace(QLatin1String("@OUTSIDE_BS@"), QString(m_outside).replace(QLatin1Char('/'), QLatin1Char('\\')));
        // The plain entry comes second, so its arrival shows that skipping the first neither
        // stopped the extraction nor made it fail.
        QVERIFY(writeZip(m_archive, {{name, "payload"}, {"ok.txt", "sibling"}}));

        QVERIFY(CZipTool().Extract(m_archive));
        QSet<QString> expected{"dest/Manuals.zip", "dest/ok.txt"};
        if (!landsAt.isEmpty()) {
            expected.insert("dest/" + QDir::cleanPath(landsAt));
            QCOMPARE(readFile(dest(landsAt)), QByteArray("payload"));
        }
        // The list starts at the temporary directory, one level above dest, so a file that climbed
        // out through "../evil.txt" would appear in it.
        QCOMPARE(allFiles(), expected);
        QCOMPARE(readFile(dest("ok.txt")), QByteArray("sibling"));
    }

    // A link must never be created, so nothing can be written through it.
    void symbolicLinkEntries()
    {
        QVERIFY(writeFile(m_outside + "/victim.txt", "original"));
        // The order is what makes this a test. Each link comes before an entry that uses its name,
        // so if links were created, the second entry would write into `outside` and the fourth
        // would overwrite victim.txt.
        QVERIFY(writeZip(m_archive, {symlinkEntry("dir", m_outside),
                                     {"dir/evil.txt", "through the link"},
                                     symlinkEntry("victim", m_outside + "/victim.txt"),
                                     {"victim", "replaced"}}));
        QVERIFY(CZipTool().Extract(m_archive));
        QCOMPARE(readFile(m_outside + "/victim.txt"), QByteArray("original"));
        QVERIFY(!QFileInfo(dest("dir")).isSymLink());
        QVERIFY(!QFileInfo(dest("victim")).isSymLink());
        QCOMPARE(readFile(dest("dir/evil.txt")), QByteArray("through the link"));
        QCOMPARE(readFile(dest("victim")), QByteArray("replaced"));
        QCOMPARE(allFiles(), (QSet<QString>{"dest/Manuals.zip", "dest/dir/evil.txt", "dest/victim",
                                            "outside/victim.txt"}));
    }

    void symbolicLinkOnly()
    {
        QVERIFY(writeZip(m_archive, {symlinkEntry("link", "target"), {"ok.txt", "sibling"}}));
        QVERIFY(CZipTool().Extract(m_archive));
        QVERIFY(!QFileInfo(dest("link")).exists());
        // Needed besides exists(), which follows links and would also give false for a link whose
        // target is not there.
        QVERIFY(!QFileInfo(dest("link")).isSymLink());
        QCOMPARE(readFile(dest("ok.txt")), QByteArray("sibling"));
    }

    void encryptedEntry()
    {
        QVERIFY(writeZip(m_archive, {{"first.txt", "plain"},
                                     {"secret.txt", "hidden", Z_DEFLATED, 0, "password"},
                                     {"last.txt", "after"}}));
        // Must be set before the extraction. It also makes the test fail if the message does not
        // come, so it is a check and not just a way to keep the log quiet.
        QTest::ignoreMessage(QtDebugMsg, "CZipTool: the entry secret.txt is encrypted");
        QVERIFY(!CZipTool().Extract(m_archive));
        QCOMPARE(readFile(dest("first.txt")), QByteArray("plain"));
        // Extraction stops at the encrypted entry: what came before it stays, and neither that
        // entry nor the one after it leaves a file.
        QCOMPARE(allFiles(), (QSet<QString>{"dest/Manuals.zip", "dest/first.txt"}));
    }

    void brokenArchives_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QStringList>("extracted"); // what stays from before the failure
        QTest::addColumn<QString>("message");

        const QString cannotOpen = "^CZipTool: cannot open .*Manuals.zip, zip error -1000$";
        QTest::newRow("missing archive") << "missing" << QStringList() << cannotOpen;
        QTest::newRow("not a zip") << "not a zip" << QStringList() << cannotOpen;
        QTest::newRow("truncated") << "truncated" << QStringList() << cannotOpen;
        // UNZ_CRCERROR, reported when the entry is closed
        QTest::newRow("checksum mismatch") << "stored byte" << QStringList{"first.txt"}
                                           << "^CZipTool: zip error -105 closing the entry for .*second.bin$";
        // Z_DATA_ERROR from zlib
        QTest::newRow("damaged compressed data") << "deflated bytes" << QStringList{"first.txt"}
                                                 << "^CZipTool: zip error -3 reading the entry for .*second.bin$";
        // UNZ_BADZIPFILE while moving to the next entry
        QTest::newRow("damaged central directory") << "central directory" << QStringList{"first.txt"}
                                                   << "^CZipTool: zip error -103 in .*Manuals.zip$";
    }

    void brokenArchives()
    {
        QFETCH(QString, damage);
        QFETCH(QStringList, extracted);
        QFETCH(QString, message);
        const QByteArray payload = sampleData(200000, 2);
        // The method decides which error appears. Changed bytes in stored data are still readable
        // and show only in the checksum, while the same change in deflated data breaks the
        // decompression.
        QVERIFY(writeZip(m_archive, {{"first.txt", "intact"},
                                     {"second.bin", payload, damage == "stored byte" ? 0 : Z_DEFLATED},
                                     {"third.txt", "after"}}));
        QByteArray zip = readFile(m_archive);
        if (damage == "missing") {
            QVERIFY(QFile::remove(m_archive));
        } else if (damage == "not a zip") {
            zip = "This is a text file, not an archive.\n";
        } else if (damage == "truncated") {
            // The central directory is at the end of an archive, so cutting off the second half
            // removes it and opening already fails.
            zip.truncate(zip.size() / 2);
        } else if (damage == "central directory") {
            // Index 1 is the second central header. The first stays intact, so first.txt is
            // unpacked before the move to the next entry fails.
            const int second = nthIndex(zip, QByteArray("PK\x01\x02", 4), 1);
            QVERIFY(second > 0);
            zip[second + 3] = 'X';
        } else {
            const int start = entryDataOffset(zip, 1);
            QVERIFY(start > 0);
            // Changes ten bytes well inside the second entry's data and leaves its headers alone.
            // XOR with a value other than zero changes each byte for certain, whatever it was.
            for (int i = 1000; i < 1010; ++i)
                zip[start + i] = char(zip[start + i] ^ 0x5a);
        }
        if (damage != "missing")
            QVERIFY(writeFile(m_archive, zip));

        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(message));
        CZipTool tool;
        QList<int> reported;
        tool.progress = [&reported](int percent) { reported.append(percent); };
        QVERIFY(!tool.Extract(m_archive));
        // A walk that fails never shows as complete.
        QVERIFY2(!reported.contains(100), qPrintable(QStringLiteral("%1").arg(reported.value(reported.size() - 1))));
        // The archive itself counts as a file in dest, except in the row that deletes it.
        QSet<QString> expected;
        if (damage != "missing")
            expected.insert("dest/Manuals.zip");
        for (const QString &name : extracted)
            expected.insert("dest/" + name);
        // The damaged file is not left behind.
        QCOMPARE(allFiles(), expected);
    }

    // The share unpacked is reported from 0 to 100 in whole percents, each
    // value once and rising, for packages of many small entries as for a
    // few large ones; both ways of writing report the same way.
    void progress_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<bool>("safely");
        QTest::newRow("many entries") << "many" << false;
        QTest::newRow("one large entry") << "large" << false;
        QTest::newRow("large and small, stored") << "mixed" << false;
        QTest::newRow("many entries, for root") << "many" << true;
        QTest::newRow("one large entry, for root") << "large" << true;
    }

    void progress()
    {
        QFETCH(QString, shape);
        QFETCH(bool, safely);
        QList<Entry> entries;
        if (shape == "many") {
            for (int i = 0; i < 600; ++i) {
                // A directory entry comes before each group of 50 files, twelve in all. The file
                // sizes cycle through 0, 700 and 1400 bytes, so entries that add nothing to the
                // share are included.
                if (i % 50 == 0)
                    entries.append({QStringLiteral("d%1/").arg(i / 50), {}});
                entries.append({QStringLiteral("d%1/f%2.txt").arg(i / 50).arg(i), sampleData(i % 3 * 700, quint32(i))});
            }
        } else if (shape == "large") {
            entries.append({QStringLiteral("3D_Data.bin"), sampleData(6 * 1024 * 1024, 3)});
        } else {
            // Large stored entries surround forty files of one byte, so the share rises in long
            // stretches with a nearly flat part between them.
            entries.append({QStringLiteral("a.bin"), sampleData(3 * 1024 * 1024, 4), 0});
            for (int i = 0; i < 40; ++i)
                entries.append({QStringLiteral("small/%1.txt").arg(i), "x"});
            entries.append({QStringLiteral("b.bin"), sampleData(2 * 1024 * 1024, 5), 0});
        }
        QVERIFY(writeZip(m_archive, entries));

        CZipTool tool;
        QList<int> reported;
        tool.progress = [&reported](int percent) { reported.append(percent); };
        // ExtractSafely() is told the destination, and it is given the archive's own directory, so
        // the final check on disk is the same for both calls.
        const bool ok = safely ? tool.ExtractSafely(m_archive, m_dest, CZipTool::Modes(), nullptr) : tool.Extract(m_archive);
        QVERIFY(ok);
        // Reporting just 0 and 100 would pass the checks below, so a minimum number of values is
        // required as well.
        QVERIFY2(reported.size() >= 10, qPrintable(QString::number(reported.size())));
        QCOMPARE(reported.first(), 0);
        QCOMPARE(reported.last(), 100);
        // Comparing neighbours strictly rules out repeated values as well as falling ones.
        for (int i = 1; i < reported.size(); ++i)
            QVERIFY2(reported.at(i) > reported.at(i - 1) && reported.at(i) <= 100,
                     qPrintable(QStringLiteral("%1 after %2").arg(reported.at(i)).arg(reported.at(i - 1))));
        // The last entry has data in each shape, for example 1400 bytes for f599.txt, so this
        // shows that the 100 was not reported over an unfinished extraction.
        QCOMPARE(readFile(dest(entries.last().name)), entries.last().data);
    }

    // Unpacking on a worker thread: the percentages arrive on the calling
    // thread, in order, the last one before InBackground returns.
    void progressInBackground()
    {
        QList<Entry> entries;
        for (int i = 0; i < 300; ++i)
            entries.append({QStringLiteral("f%1.txt").arg(i), sampleData(2000, quint32(i))});
        QVERIFY(writeZip(m_archive, entries));
        QList<int> delivered;
        QThread *deliveredOn = nullptr;
        // The first function runs on the worker and has its own CZipTool, whose progress goes to
        // the supplied report function. The second receives the values on the calling thread.
        // Capturing locals by reference works because the last delivery comes before the call
        // returns.
        const bool ok = CZipTool::InBackground(
            [this](const CZipTool::Progress &report) {
                CZipTool tool;
                tool.progress = report;
                return tool.Extract(m_archive);
            },
            [&](int percent) {
                // Appended without a lock, because this runs on the thread that later reads the
                // list; the comparison of deliveredOn below checks that.
                delivered.append(percent);
                deliveredOn = QThread::currentThread();
            });
        QVERIFY(ok);
        QCOMPARE(deliveredOn, QThread::currentThread());
        // Must come before last(), which may not be called on an empty list.
        QVERIFY(!delivered.isEmpty());
        QCOMPARE(delivered.last(), 100);
        for (int i = 1; i < delivered.size(); ++i)
            QVERIFY(delivered.at(i) > delivered.at(i - 1));
    }

    void unwritableTarget()
    {
        // A directory where a file should go.
        QVERIFY(QDir().mkpath(dest("App/prog.exe")));
        // The second entry could be written without trouble, so its absence shows that the failure
        // on the first ended the extraction.
        QVERIFY(writeZip(m_archive, {{"App/prog.exe", "x"}, {"after.txt", "y"}}));
        QVERIFY(!CZipTool().Extract(m_archive));
        QVERIFY(!QFileInfo::exists(dest("after.txt")));
    }
};

// A QCoreApplication is enough here: no test uses widgets, so the program also runs without a
// display.
QTEST_GUILESS_MAIN(TestZipTool)
#include "tst_ziptool.moc"
