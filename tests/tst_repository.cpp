// The signed download repository: the manifest and its minisign signature,
// the check of every download against it, resumed downloads, HTTPS, and the
// bounds on what a server may send during the configuration.

#include "HttpTestServer.h"
#include "RepositorySigning.h"
#include "TestSupport.h"

#include "branding/OemBrand.h"
#include "config/InstallData.h"
#include "config/SetupConfig.h"
#include "download/DownloadManager.h"
#include "download/RepositoryManifest.h"
#include "engine/SetupManager.h"
#include "startup/WizardLaunch.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

#include <sys/resource.h>
#include <zlib.h>

namespace {

// Runs a program; returns its output, or fails the test.
bool run(const QString &program, const QStringList &args, QByteArray *output = nullptr)
{
    // Merged channels put what the program writes to stderr into the same output, so a failure
    // message from minisign or the shell script shows up in the warning below.
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    // All three checks are needed: the first is false on a timeout of 60 seconds and also when the
    // program could not be started, the second catches a crash, the third an ordinary failure. On
    // failure `output` is left untouched.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning("%s %s failed: %s", qPrintable(program), qPrintable(args.join(' ')),
                 process.readAll().constData());
        return false;
    }
    if (output)
        *output = process.readAll();
    return true;
}

// A solid blue picture, encoded in memory through a QBuffer on the byte array. Different sizes
// give different bytes, so a test can tell one picture from another.
QByteArray pngBytes(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A PNG whose header announces w x h pixels, followed by a little of its
// image data: what a server sends to make the program decode a giant picture.
QByteArray giantPngHeader(quint32 w, quint32 h)
{
    // Starting from a real 64 x 64 picture keeps the signature, the chunk layout and some valid
    // image data; only the announced size is replaced.
    QByteArray small = pngBytes(64, 64);
    // IHDR data starts at offset 16: width, height (big-endian).
    for (int i = 0; i < 4; ++i) {
        // Most significant byte first: 30000 is 0x00007530, so the shifts by 24, 16, 8 and 0 store
        // 00 00 75 30.
        small[16 + i] = char(w >> (24 - 8 * i));
        small[20 + i] = char(h >> (24 - 8 * i));
    }
    // The chunk's CRC covers its 4-byte type, from offset 12, and its 13 data bytes, 17 in all.
    // The CRC itself follows at 16 + 13 = 29. With the old CRC a decoder could refuse the header
    // as corrupt, and the test would no longer reach the limit on the picture's size.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(small.constData()) + 12, 17);
    for (int i = 0; i < 4; ++i)
        small[29 + i] = char(crc >> (24 - 8 * i));
    return small;
}

// `size` zero bytes, gzip-compressed.
QByteArray gzipOfZeros(qint64 size)
{
    z_stream zs = {};
    // The window bits of 31 are 15, the largest window, plus 16, which makes zlib write a gzip
    // header and trailer instead of its own.
    deflateInit2(&zs, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
    QByteArray zeros(1 << 20, '\0');
    QByteArray out;
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    qint64 left = size;
    int flush = Z_NO_FLUSH;
    // The same block of zeros is fed again and again, so the input never exists in memory as a
    // whole: 1 GiB takes 1024 rounds of 1 MiB. The loop may end only when the last input was
    // handed over with Z_FINISH and deflate left room in the output buffer; a full buffer means
    // that more output may be pending.
    do {
        if (zs.avail_in == 0) {
            const qint64 n = qMin<qint64>(left, zeros.size());
            zs.next_in = reinterpret_cast<Bytef *>(zeros.data());
            zs.avail_in = uInt(n);
            left -= n;
            // Z_FINISH goes with the last block and stays set until the stream is written out.
            // With a size of 0 it is set in the first pass, which gives a valid empty gzip stream.
            flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        }
        zs.next_out = reinterpret_cast<Bytef *>(buffer.data());
        zs.avail_out = uInt(buffer.size());
        deflate(&zs, flush);
        out.append(buffer.constData(), buffer.size() - int(zs.avail_out));
    } while (!(flush == Z_FINISH && zs.avail_out != 0));
    deflateEnd(&zs);
    return out;
}

// The high-water mark of the whole process since its start. It never falls, so a limit checked
// against it also covers the tests that ran earlier.
qint64 peakMemoryMiB()
{
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024; // kilobytes on Linux
}

// Collects the program's warnings, where it says why something was refused.
QStringList warnings;
// Set by initTestCase() to the handler that was active before, and put back by cleanupTestCase().
QtMessageHandler previousHandler = nullptr;
// Keeps the text of warnings only, for warned(), but passes messages of every type on, so that
// they still appear in the test's log.
void collectWarnings(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtWarningMsg)
        warnings.append(text);
    previousHandler(type, context, text);
}

// The path of the repository on the test server. It ends with a slash, so relative file names are
// appended to it directly, and ServerBaseUrl is built from it.
const QString Base = QStringLiteral("/Setup_install/");

// An engine that places files but does nothing platform-specific; its
// record holds `storedRelease` as the highest release accepted before.
class PlainEngine : public CSetupManager
{
public:
    // Set by the engine's signal of the same name. Tests wait for it with QTRY_VERIFY, which keeps
    // the event loop running meanwhile.
    bool done = false;
    quint64 storedRelease = 0;
    PlainEngine()
    {
        // The signal has to be named through CSetupManager, because the member variable `done`
        // hides it in this class.
        connect(this, &CSetupManager::done, this, [this] { done = true; });
    }
    // Replaces the reading of a real installation record, so a test chooses the earlier release by
    // setting storedRelease before the configuration starts.
    void ReadInstallRecord() override { acceptedRelease = storedRelease; }
};

// A manifest's header lines, then one file line.
QByteArray manifestWith(const QByteArray &header)
{
    // The 64 letters have the form of a SHA-256 in hex, followed by the size and the path. The
    // digest belongs to no real file; that is enough here, since ParseList() gets only the text of
    // the list.
    return header + QByteArray(64, 'a') + " 3 Versions.ini\n";
}

} // namespace

// Every test, and every data row of one, starts from a repository that init() builds, signs as
// release 1 and serves over plain HTTP. A test then changes files, replies or trusted keys and
// runs the configuration, an installation or a single download. The key pairs are made once for
// the whole run; the working folders, the server's replies and the program's global data are
// renewed for each row.
class TestRepository : public QObject
{
    Q_OBJECT

    HttpTestServer &server = HttpTestServer::shared();
    // Lives as long as the test object, unlike `work`. It also keeps the certificates that https()
    // creates, so they are made only once.
    QTemporaryDir keys;
    // keyFile signs the repository. The other key is a second trusted one in most tests and
    // becomes the untrusted signer in manifestRefused().
    QString keyFile, otherKeyFile;
    QString publicKey, otherPublicKey;
    // `work` holds the repository, the temporary folder and the installation folder. `cwd` is
    // separate because the configuration looks for local files in the current folder: it starts
    // empty in each row, and a test plants files there by writing to a relative path.
    std::unique_ptr<QTemporaryDir> work;
    std::unique_ptr<QTemporaryDir> cwd;
    QString savedCwd;
    QString repo; // the repository's files, signed by keyFile

    // A minisign public key file has a comment on its first line and the base64 key on its second.
    // A missing file or line gives an empty string, which the check for "RW" in initTestCase()
    // reports.
    static QString publicKeyOf(const QString &pubFile)
    {
        const QList<QByteArray> lines = readFile(pubFile).split('\n');
        return QString::fromLatin1(lines.value(1).trimmed());
    }

    // The repository below Base: the configuration files, a logo and the
    // packages a plain installation fetches, each a different content.
    void makeRepository()
    {
        // Four configuration files and five packages make the nine entries that signatureForms()
        // counts. The script then adds SHA256SUMS and SHA256SUMS.minisig to the same folder.
        repo = work->filePath(QStringLiteral("repo"));
        QVERIFY(writeFile(repo + "/OEM/veltraxon/veltraxon.ini",
                          "Logo=logo.png\nPlayer=V Player\nD:Player\nBaseColor=1,2,3\n"));
        QVERIFY(writeFile(repo + "/Versions.ini", "Player=2.0\n"));
        QVERIFY(writeFile(repo + "/OEM/veltraxon/logo.png", pngBytes(40, 20)));
        QVERIFY(writeFile(repo + "/OEM/veltraxon/veltraxon.cfg", "cfg\n"));
        // The name is repeated 1000 times plus its own length. Manuals.zip gets 11 x 1011 = 11121
        // bytes and Profiles.zip 12 x 1012 = 12144, so one swapped for the other already differs
        // in size.
        for (const char *name : {"Common.zip", "Firmwares.zip", "Firmwares.ini", "Manuals.zip", "Profiles.zip"})
            QVERIFY(writeFile(repo + '/' + name, QByteArray(name).repeated(1000 + qstrlen(name))));
        QVERIFY(run(QStringLiteral("sh"), {QStringLiteral(SCRIPTS_DIR "/sign-repo.sh"), repo, keyFile}));
    }

    // Serves every file of the repository as it is now.
    void serveRepository()
    {
        // The replies hold copies of the contents. After a file is changed or the folder is signed
        // again, this has to be called once more, or the server keeps sending the earlier bytes.
        // Replies for paths that are not in the folder stay as they are.
        QDirIterator it(repo, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            server.setReply(Base + QDir(repo).relativeFilePath(path), HttpTestServer::Reply::file(readFile(path)));
        }
    }

    // Only the path; the folder is not created here. The same path is given to the engine and
    // later searched for leftovers.
    QString tempDir() const { return work->filePath(QStringLiteral("ZkSetupTemp")); }

    // Relative paths, hidden files included, so that a leftover with a leading dot is found too.
    // The list is sorted because the iterator gives no fixed order; a folder that does not exist
    // yields an empty list.
    QStringList filesIn(const QString &dir) const
    {
        QStringList names;
        QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            names << QDir(dir).relativeFilePath(it.next());
        names.sort();
        return names;
    }

    // Looks for `part` anywhere in a warning collected since init(). When nothing matches it
    // prints what was collected, since a bare failed QVERIFY would not show it.
    bool warned(const QString &part) const
    {
        for (const QString &w : warnings) {
            if (w.contains(part))
                return true;
        }
        qWarning("no warning mentions \"%s\"; warnings: %s", qPrintable(part), qPrintable(warnings.join(" | ")));
        return false;
    }

    // Runs the configuration to its end with a fresh engine.
    void configure(CSetupConfig &config)
    {
        // The configuration works asynchronously; the macro runs the event loop until m_finished
        // is set, or fails after 20 seconds. Finished does not mean successful: callers look at
        // m_online for that.
        config.Start();
        QTRY_VERIFY_WITH_TIMEOUT(config.m_finished, 20000);
    }

private slots:
    void initTestCase()
    {
        previousHandler = qInstallMessageHandler(collectWarnings);
        savedCwd = QDir::currentPath();
        QVERIFY(keys.isValid());
        keyFile = keys.filePath("repo.key");
        otherKeyFile = keys.filePath("other.key");
        // -W makes a key without a password, so that minisign and the signing script can use it
        // later without asking for input.
        QVERIFY(run("minisign", {"-G", "-W", "-p", keys.filePath("repo.pub"), "-s", keyFile}));
        QVERIFY(run("minisign", {"-G", "-W", "-p", keys.filePath("other.pub"), "-s", otherKeyFile}));
        publicKey = publicKeyOf(keys.filePath("repo.pub"));
        otherPublicKey = publicKeyOf(keys.filePath("other.pub"));
        // The key data starts with the letters "Ed" (0x45 0x64), and the first twelve bits of
        // these are "RW" in base64. This shows that the second line of the file really was a key.
        QVERIFY(publicKey.startsWith("RW"));
    }

    // Runs before every data row. The order matters: the server's scheme is settled before its URL
    // is read, and the repository is made before its files are copied into replies.
    void init()
    {
        ResetInstallData();
        CurrentOemBrand = 1; // veltraxon
        // Back to plain HTTP, also when a row of https() ended early on a failed check and did not
        // get to switch TLS off itself.
        server.useTls({}, QSslKey());
        ServerBaseUrl = server.url(Base).toString();
        server.clearReplies();
        server.clearLog();
        warnings.clear();
        RepositoryManifest.Clear();
        // The key that signed the repository comes second, so each test that loads the manifest
        // with this list also shows that the search goes beyond the first key.
        TrustedRepositoryKeys = QStringList{otherPublicKey, publicKey};
        // Resetting deletes the folders of the previous row. cleanup() has already left the old
        // current folder by then.
        work.reset(new QTemporaryDir);
        cwd.reset(new QTemporaryDir);
        QVERIFY(work->isValid() && cwd->isValid());
        QVERIFY(QDir::setCurrent(cwd->path()));
        makeRepository();
        serveRepository();
    }

    void cleanup()
    {
        // Some rows end while a reply is still being sent, such as the trickling one. Closing the
        // connections keeps that transfer from running into the next row.
        server.dropConnections();
        QDir::setCurrent(savedCwd);
        // Both are global data of the program. Left in place, they would decide whether and
        // against what the next download is checked.
        TrustedRepositoryKeys.clear();
        RepositoryManifest.Clear();
    }

    void cleanupTestCase() { qInstallMessageHandler(previousHandler); }

    // Both of minisign's forms are accepted, from one of several trusted
    // keys; the trusted comment is what was signed.
    void signatureForms_data()
    {
        QTest::addColumn<bool>("legacy");
        QTest::newRow("prehashed (ED)") << false;
        QTest::newRow("legacy (Ed)") << true;
    }

    void signatureForms()
    {
        QFETCH(bool, legacy);
        QStringList args{"-S", "-s", keyFile, "-m", repo + "/SHA256SUMS", "-t", "release 7"};
        if (legacy)
            args.prepend("-l");
        // The signature from makeRepository() is removed first, so the checks below can only see
        // the one made here.
        QFile::remove(repo + "/SHA256SUMS.minisig");
        QVERIFY(run("minisign", args));
        const QByteArray signature = readFile(repo + "/SHA256SUMS.minisig");
        // The second line of the signature file is base64, and its first two bytes name the form:
        // "Ed" for a signature over the file itself, "ED" for one over its hash. This confirms
        // that minisign produced the form the row is about.
        QCOMPARE(QByteArray::fromBase64(signature.split('\n').value(1)).left(2), QByteArray(legacy ? "Ed" : "ED"));

        CRepositoryManifest manifest;
        QString error;
        QVERIFY2(manifest.Load(readFile(repo + "/SHA256SUMS"), signature, TrustedRepositoryKeys, server.url(Base), &error),
                 qPrintable(error));
        QCOMPARE(manifest.TrustedComment(), QStringLiteral("release 7"));
        // The list does not count itself or its signature.
        QCOMPARE(manifest.Count(), 9);
        // Still release 1: minisign was called directly and signed the existing list again,
        // without the script that raises the number.
        QCOMPARE(manifest.Release(), quint64(1));
        // The script sets 90 days by default; 89 leaves room for the time that has passed since
        // signing.
        QVERIFY(manifest.Expires() > QDateTime::currentDateTimeUtc().addDays(89));
        ManifestEntry entry;
        QVERIFY(manifest.Lookup(server.url(Base + "OEM/veltraxon/veltraxon.cfg"), &entry));
        QCOMPARE(entry.size, qint64(4));
        QCOMPARE(entry.sha256, QCryptographicHash::hash("cfg\n", QCryptographicHash::Sha256));
        // Elsewhere on the server, or on another one, nothing is listed.
        QVERIFY(!manifest.Lookup(server.url("/elsewhere/Versions.ini"), nullptr));
        QVERIFY(!manifest.Lookup(QUrl("http://127.0.0.2:1/Setup_install/Versions.ini"), nullptr));
        // The whole URL has to match. The same file with a query is not listed, though its path is
        // the same.
        QVERIFY(!manifest.Lookup(server.url(Base + "Versions.ini?x=1"), nullptr));
        QVERIFY(manifest.Lookup(server.url(Base + "Versions.ini"), nullptr));
    }

    // The release number and the expiry at the top of the manifest: both
    // required, once each, strictly formed; other keys are ignored.
    void manifestHeader_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QString>("error"); // empty: accepted
        const QByteArray expires = "expires=2030-06-01T12:00:00Z\n";
        QTest::newRow("release and expiry") << "release=3\n" + expires << "";
        // The unknown keys show which characters a key may have, and that its value may be empty;
        // line ends may be CR LF.
        QTest::newRow("expiry first, other keys, CR LF")
            << QByteArray("expires=2030-06-01T12:00:00Z\r\nchannel=stable\r\nrelease=3\r\nx-1_y=\r\n") << "";
        QTest::newRow("no header (the former format)") << QByteArray() << "gives no release";
        QTest::newRow("no release") << expires << "gives no release";
        QTest::newRow("no expiry") << QByteArray("release=3\n") << "gives no expiry";
        QTest::newRow("release twice") << "release=3\nrelease=4\n" + expires << "gives its release twice";
        QTest::newRow("expiry twice") << "release=3\n" + expires + expires << "gives its expiry twice";
        const QString badRelease = "the release must be a whole number from 1 on";
        // The last value has 19 digits and would still fit into 64 bits, so it is refused by a
        // limit of the format and not because the conversion overflows. Signs, leading zeros and
        // blanks are refused although a lenient number parser would take them.
        for (const char *value : {"0", "-1", "+3", "07", " 3", "3 ", "3.0", "", "x", "1234567890123456789"})
            QTest::newRow(qPrintable(QStringLiteral("release \"%1\"").arg(QLatin1String(value))))
                << "release=" + QByteArray(value) + '\n' + expires << badRelease;
        const QString badExpiry = "the expiry must be a UTC time";
        // Each value breaks one rule: no Z, no time, an offset instead of Z, a blank instead of T,
        // a day that does not exist, hour 24, missing leading zeros, a bare number, nothing at
        // all.
        for (const char *value : {"2030-06-01T12:00:00", "2030-06-01", "2030-06-01T12:00:00+01:00",
                                  "2030-06-01 12:00:00Z", "2030-02-30T12:00:00Z", "2030-06-01T24:00:00Z",
                                  "2030-6-1T12:00:00Z", "1780315200", ""})
            QTest::newRow(qPrintable(QStringLiteral("expires \"%1\"").arg(QLatin1String(value))))
                << "release=3\nexpires=" + QByteArray(value) + '\n' << badExpiry;
        QTest::newRow("key in upper case: a file line") << "Release=3\n" + expires << "line 1 of the manifest is malformed";
        QTest::newRow("key with a blank: a file line") << "release =3\n" + expires << "line 1 of the manifest is malformed";
    }

    void manifestHeader()
    {
        QFETCH(QByteArray, header);
        QFETCH(QString, error);
        ManifestList parsed;
        QString why;
        // Parsing must succeed exactly when the row names no error.
        QCOMPARE(CRepositoryManifest::ParseList(manifestWith(header), &parsed, &why), error.isEmpty());
        if (error.isEmpty()) {
            QCOMPARE(parsed.release, quint64(3));
            QCOMPARE(parsed.expires, QDateTime(QDate(2030, 6, 1), QTime(12, 0), Qt::UTC));
            QCOMPARE(parsed.entries.size(), 1);
        } else {
            QVERIFY2(why.contains(error), qPrintable(why));
            // A refused manifest must not leave a half-filled list: even where the release line
            // was read correctly before the error, the result stays at 0 and without entries.
            QCOMPARE(parsed.release, quint64(0));
            QVERIFY(parsed.entries.isEmpty());
        }
    }

    // A header line after the first file line is no header line.
    void manifestHeaderAfterFiles()
    {
        ManifestList parsed;
        QString why;
        QVERIFY(!CRepositoryManifest::ParseList(manifestWith("release=3\n") + "expires=2030-06-01T12:00:00Z\n", &parsed,
                                                &why));
        QCOMPARE(why, QStringLiteral("line 3 of the manifest is malformed"));
    }

    // scripts/sign-repo.sh numbers the releases and sets the expiry; it
    // refuses to go back and refuses malformed values.
    void signRepoNumbers()
    {
        // A folder of its own, without a manifest, so that the numbering starts from the
        // beginning.
        QTemporaryDir dir;
        const QString folder = dir.filePath("repo");
        QVERIFY(writeFile(folder + "/Versions.ini", "Player=1\n"));
        // Reads the manifest afresh on each call. If it cannot be parsed the result is an empty
        // list with release 0, which fails the comparisons below.
        const auto header = [&] {
            ManifestList parsed;
            QString why;
            const bool ok = CRepositoryManifest::ParseList(readFile(folder + "/SHA256SUMS"), &parsed, &why);
            return ok ? parsed : ManifestList();
        };
        // Counts in seconds and divides, to keep fractions of a day. The tolerance of 0.01 day is
        // 864 seconds, enough for the time between signing and checking.
        const auto daysLeft = [](const ManifestList &list) {
            return double(QDateTime::currentDateTimeUtc().secsTo(list.expires)) / 86400;
        };
        QVERIFY(RepositorySigning::sign(folder, keyFile));
        QCOMPARE(header().release, quint64(1));
        QVERIFY(qAbs(daysLeft(header()) - 90) < 0.01);
        QVERIFY(RepositorySigning::sign(folder, keyFile));
        QCOMPARE(header().release, quint64(2));
        // An explicit number may skip ahead, here from 2 to 7. The lifetime is given in days, and
        // --legacy must still give a signature that Load() accepts, as checked below.
        QVERIFY(RepositorySigning::sign(folder, keyFile, {"--legacy", "--release", "7", "--expires", "3"}));
        QCOMPARE(header().release, quint64(7));
        QVERIFY(qAbs(daysLeft(header()) - 3) < 0.01);
        CRepositoryManifest manifest;
        QString error;
        QVERIFY2(manifest.Load(readFile(folder + "/SHA256SUMS"), readFile(folder + "/SHA256SUMS.minisig"),
                               {publicKey}, server.url(Base), &error),
                 qPrintable(error));
        QCOMPARE(manifest.Release(), quint64(7));

        const QByteArray signedList = readFile(folder + "/SHA256SUMS");
        // The folder is at release 7 now, so 6 would go back. The other values are malformed or
        // out of range.
        const QList<QStringList> refused = {{"--release", "6"}, {"--release", "0"}, {"--release", "08"},
                                            {"--release", "x"}, {"--expires", "0"}, {"--expires", "-1"},
                                            {"--expires", ""}, {"--expires", "1.5"}};
        for (const QStringList &options : refused) {
            QByteArray output;
            const int code = RepositorySigning::exitCode(
                "sh", QStringList{SCRIPTS_DIR "/sign-repo.sh"} + options + QStringList{folder, keyFile}, &output);
            // Only 1 and 2 count as a refusal by the script. Any other nonzero code, such as the
            // shell's 127 for a command that was not found, would mean that it failed for another
            // reason.
            QVERIFY2(code == 1 || code == 2, qPrintable(options.join(' ') + ": " + output));
            // The refusal has to come before anything is written: the list must be the same byte
            // for byte.
            QCOMPARE(readFile(folder + "/SHA256SUMS"), signedList);
        }
    }

    // Two releases signed by the same key: the configuration refuses one
    // older than the highest this computer accepted, and an expired one,
    // from the server or as a local pair, before anything else is fetched.
    void releaseAndExpiry_data()
    {
        QTest::addColumn<quint64>("accepted");
        QTest::addColumn<QString>("served"); // "1", "2" or "expired"
        QTest::addColumn<QString>("local");  // the pair in the current folder, if any
        QTest::addColumn<QString>("refusal"); // empty: accepted
        QTest::newRow("first run") << quint64(0) << "1" << "" << "";
        QTest::newRow("the accepted release again") << quint64(2) << "2" << "" << "";
        QTest::newRow("a newer release") << quint64(1) << "2" << "" << "";
        QTest::newRow("an older release replayed")
            << quint64(2) << "1" << ""
            << "is not used: it is release 1, older than release 2, which this computer accepted before";
        QTest::newRow("expired") << quint64(0) << "expired" << ""
                                 << "is not used: the repository expired on 2020-01-01T00:00:00Z";
        // The server offers the good release 2 here, yet the local pair decides: when it is
        // refused, the configuration ends and does not fall back to the server.
        QTest::newRow("an older local pair")
            << quint64(2) << "2" << "1"
            << "The signed list SHA256SUMS in the current folder is not used: it is release 1, older than release 2";
        QTest::newRow("an expired local pair") << quint64(0) << "2" << "expired"
                                               << "in the current folder is not used: the repository expired";
        // The reverse case: the server's release 1 would be refused, but the local pair of release
        // 2 is used in its place.
        QTest::newRow("a local pair of the accepted release") << quint64(2) << "1" << "2" << "";
    }

    void releaseAndExpiry()
    {
        QFETCH(quint64, accepted);
        QFETCH(QString, served);
        QFETCH(QString, local);
        QFETCH(QString, refusal);
        // The list and its signature belong together and are kept as a pair; a list served with
        // the signature of another would fail for that reason and not for its release or expiry.
        QHash<QString, QPair<QByteArray, QByteArray>> pairs;
        const auto keep = [&](const QString &name) {
            pairs[name] = qMakePair(readFile(repo + "/SHA256SUMS"), readFile(repo + "/SHA256SUMS.minisig"));
        };
        keep("1"); // init() signed the first release
        QVERIFY(RepositorySigning::sign(repo, keyFile));
        keep("2");
        QVERIFY(RepositorySigning::signExpired(repo, keyFile));
        keep("expired");
        // Both pairs must carry release 2. The expired one then differs in its expiry, so that the
        // refusal cannot come from the release number.
        QVERIFY(pairs["2"].first.startsWith("release=2\n") && pairs["expired"].first.startsWith("release=2\n"));
        server.setReply(Base + "SHA256SUMS", HttpTestServer::Reply::file(pairs[served].first));
        server.setReply(Base + "SHA256SUMS.minisig", HttpTestServer::Reply::file(pairs[served].second));
        if (!local.isEmpty()) {
            // A relative path, so the files land in the current folder, where the configuration
            // looks for a local pair.
            QVERIFY(writeFile("SHA256SUMS", pairs[local].first));
            QVERIFY(writeFile("SHA256SUMS.minisig", pairs[local].second));
        }

        PlainEngine engine;
        engine.tempDir = tempDir();
        engine.storedRelease = accepted;
        CSetupConfig config(&engine);
        configure(config);
        QCOMPARE(config.m_online, refusal.isEmpty());
        if (refusal.isEmpty()) {
            QCOMPARE(config.m_refusal, QString());
            // The names of the pairs that can be accepted are their release numbers, so "2" is
            // compared as 2. A local pair takes precedence over the served one.
            QCOMPARE(engine.repositoryRelease, (local.isEmpty() ? served : local).toULongLong());
            QCOMPARE(NamePlayer, QStringLiteral("V Player"));
            return;
        }
        QVERIFY2(config.m_refusal.contains(refusal), qPrintable(config.m_refusal));
        QVERIFY(warned(refusal));
        QVERIFY(!RepositoryManifest.IsLoaded());
        // A refused release is not passed on to the engine, where it would count as accepted.
        QCOMPARE(engine.repositoryRelease, quint64(0));
        QVERIFY(ProductNames.isEmpty());
        // With a local pair the server must not be asked at all. Otherwise only the list and its
        // signature may be requested; the prefix covers both names.
        const QStringList requested = server.requestedPaths();
        if (!local.isEmpty())
            QCOMPARE(requested, QStringList());
        for (const QString &path : requested)
            QVERIFY2(path.startsWith(Base + "SHA256SUMS"), qPrintable(path));
    }

    // The wizard's start shows why a signed repository was refused, not the
    // missing connection, and exits as it does without one.
    void refusalShownBeforeTheWizard()
    {
        PlainEngine *engine = new PlainEngine;
        std::unique_ptr<CSetupManager> owner(engine); // never handed on
        engine->tempDir = tempDir();
        // The repository from init() is release 1, so it counts as older than the one accepted
        // before.
        engine->storedRelease = 4;
        CSetupConfig config(engine);
        QString title, text;
        QTimer poll;
        QElapsedTimer clock;
        clock.start();
        // LaunchWizard() blocks while its message box is open, so the box is read and closed from
        // a timer, which its event loop still serves. After 20 seconds without a box the exit code
        // 99 ends the event loop, so the test does not hang and the comparison with 0 fails.
        connect(&poll, &QTimer::timeout, this, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                title = box->windowTitle();
                text = box->text();
                box->done(0);
            } else if (clock.elapsed() > 20000) {
                QCoreApplication::exit(99); // the wizard opened instead
            }
        });
        poll.start(10);
        auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
        QCOMPARE(LaunchWizard(*app, config), 0);
        QCOMPARE(title, QStringLiteral("ERROR"));
        QCOMPARE(text, QStringLiteral("The download repository %1 is not used: it is release 1, older than release 4, "
                                      "which this computer accepted before; the server may be replaying an old release.")
                           .arg(ServerBaseUrl));
        // A refusal at the start must also remove the temporary folder.
        QVERIFY(!QFileInfo::exists(tempDir()));
    }

    // Tampering with the manifest or its signature: the configuration ends
    // like a failed download, before any other file is fetched, and says why.
    void manifestRefused_data()
    {
        QTest::addColumn<QString>("tampering");
        QTest::addColumn<QString>("reason");
        QTest::newRow("manifest missing") << "no manifest" << "Not Found";
        QTest::newRow("signature missing") << "no signature" << "Not Found";
        QTest::newRow("signature empty") << "empty signature" << "not in minisign's format";
        QTest::newRow("signature truncated") << "truncated signature" << "malformed";
        QTest::newRow("signature by another key") << "other key" << "not trusted";
        QTest::newRow("manifest line edited") << "edited line" << "does not match the file";
        QTest::newRow("trusted comment edited") << "edited comment" << "trusted comment does not match";
        QTest::newRow("local manifest edited") << "local edited" << "does not match the file";
    }

    void manifestRefused()
    {
        QFETCH(QString, tampering);
        QFETCH(QString, reason);
        const QByteArray list = readFile(repo + "/SHA256SUMS");
        const QByteArray signature = readFile(repo + "/SHA256SUMS.minisig");
        // init() has served a valid pair; each branch changes one part of it and leaves the other
        // as it was signed.
        if (tampering == "no manifest") {
            server.removeReply(Base + "SHA256SUMS");
        } else if (tampering == "no signature") {
            server.removeReply(Base + "SHA256SUMS.minisig");
        } else if (tampering == "empty signature") {
            server.setReply(Base + "SHA256SUMS.minisig", HttpTestServer::Reply::file(QByteArray()));
        } else if (tampering == "truncated signature") {
            // The search starts before the final newline and so finds the one in front of the last
            // line. Adding 20 keeps that newline and the first 19 characters of the last line,
            // which cuts the second signature short.
            server.setReply(Base + "SHA256SUMS.minisig",
                            HttpTestServer::Reply::file(signature.left(signature.lastIndexOf('\n', signature.size() - 2) + 20)));
        } else if (tampering == "other key") {
            // A valid signature, but by the other key. -x writes it to a separate file, and the
            // list of trusted keys is then reduced, since init() trusts both keys.
            QVERIFY(run("minisign", {"-S", "-s", otherKeyFile, "-m", repo + "/SHA256SUMS", "-x",
                                     work->filePath("other.minisig")}));
            TrustedRepositoryKeys = QStringList{publicKey};
            server.setReply(Base + "SHA256SUMS.minisig", HttpTestServer::Reply::file(readFile(work->filePath("other.minisig"))));
        } else if (tampering == "edited line") {
            QByteArray edited = list;
            edited.replace(" 4 OEM/veltraxon/veltraxon.cfg", " 5 OEM/veltraxon/veltraxon.cfg");
            // Makes sure that the text was found; without a change the row would test a valid
            // manifest.
            QVERIFY(edited != list);
            server.setReply(Base + "SHA256SUMS", HttpTestServer::Reply::file(edited));
        } else if (tampering == "edited comment") {
            QByteArray edited = signature;
            // The replacement hits both comment lines, as "untrusted comment: " contains the same
            // text. Only the trusted one is covered by a signature, so that is the change that
            // must be noticed.
            edited.replace("trusted comment: ", "trusted comment: not ");
            server.setReply(Base + "SHA256SUMS.minisig", HttpTestServer::Reply::file(edited));
        } else if (tampering == "local edited") {
            QByteArray edited = list;
            // The server still has the valid pair. The edited local one must end the configuration
            // all the same.
            edited.replace("Versions.ini", "Versions.inj");
            QVERIFY(writeFile("SHA256SUMS", edited));
            QVERIFY(writeFile("SHA256SUMS.minisig", signature));
        }

        PlainEngine engine;
        engine.tempDir = tempDir();
        CSetupConfig config(&engine);
        configure(config);
        QVERIFY(!config.m_online);
        QVERIFY(!RepositoryManifest.IsLoaded());
        for (const QString &path : server.requestedPaths())
            QVERIFY2(path.startsWith(Base + "SHA256SUMS"), qPrintable(path));
        QVERIFY(ProductNames.isEmpty());
        QVERIFY(warned(reason));
    }

    // With a good manifest the configuration goes on; a configuration file
    // that does not match (downloaded or in the current directory), or that
    // the manifest does not list, ends it.
    void configurationFiles_data()
    {
        QTest::addColumn<QString>("tampering");
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("reason");
        QTest::newRow("all good") << "" << true << "";
        QTest::newRow("local manifest, good") << "local manifest" << true << "";
        QTest::newRow("brand INI byte flipped") << "flip ini" << false << "SHA-256";
        QTest::newRow("Versions.ini of another release") << "swap versions" << false << "bytes";
        QTest::newRow("logo not listed") << "unlisted logo" << false << "does not list this file";
        // A local file that does not match is left alone: the server's is
        // fetched and the configuration goes on.
        QTest::newRow("local brand INI edited") << "local ini" << true
                                                << "local file veltraxon.ini is not used: veltraxon.ini has";
        QTest::newRow("local Versions.ini unlisted content") << "local versions" << true
                                                             << "local file Versions.ini is not used";
    }

    void configurationFiles()
    {
        QFETCH(QString, tampering);
        QFETCH(bool, online);
        QFETCH(QString, reason);
        const QString ini = Base + "OEM/veltraxon/veltraxon.ini";
        if (tampering == "local manifest") {
            QVERIFY(writeFile("SHA256SUMS", readFile(repo + "/SHA256SUMS")));
            QVERIFY(writeFile("SHA256SUMS.minisig", readFile(repo + "/SHA256SUMS.minisig")));
        } else if (tampering == "flip ini") {
            QByteArray bytes = readFile(repo + "/OEM/veltraxon/veltraxon.ini");
            // Turns the "o" that ends "Logo" into an "n". The size stays the same, so only the
            // hash can show the difference.
            bytes[3] = char(bytes[3] ^ 1);
            server.setReply(ini, HttpTestServer::Reply::file(bytes));
        } else if (tampering == "swap versions") {
            // 19 bytes instead of the 11 listed, so the size alone gives it away.
            server.setReply(Base + "Versions.ini", HttpTestServer::Reply::file("Player=1.0\nPro=1.0\n"));
        } else if (tampering == "unlisted logo") {
            server.setReply(ini, HttpTestServer::Reply::file(readFile(repo + "/OEM/veltraxon/veltraxon.ini")));
            QByteArray bytes = readFile(repo + "/OEM/veltraxon/veltraxon.ini");
            bytes.replace("logo.png", "other.png");
            QVERIFY(writeFile(repo + "/OEM/veltraxon/veltraxon.ini", bytes));
            QVERIFY(run(QStringLiteral("sh"), {QStringLiteral(SCRIPTS_DIR "/sign-repo.sh"), repo, keyFile}));
            // The brand INI and the manifest have changed, so all replies are renewed. The other
            // logo is added afterwards as a reply only: the server can deliver it, but the signed
            // list does not have it.
            serveRepository();
            server.setReply(Base + "OEM/veltraxon/other.png", HttpTestServer::Reply::file(pngBytes(10, 10)));
        } else if (tampering == "local ini") {
            QVERIFY(writeFile("veltraxon.ini", "Logo=logo.png\nPlayer=Planted\n"));
        } else if (tampering == "local versions") {
            QVERIFY(writeFile("Versions.ini", "Player=9.9\n"));
        }

        PlainEngine engine;
        engine.tempDir = tempDir();
        CSetupConfig config(&engine);
        configure(config);
        QCOMPARE(config.m_online, online);
        if (online) {
            QCOMPARE(NamePlayer, QStringLiteral("V Player"));
            QCOMPARE(ServerVersionPlayer, QStringLiteral("2.0"));
            QCOMPARE(readFile(OemLogoPath), readFile(repo + "/OEM/veltraxon/logo.png"));
            // Only the row without tampering checks the order of requests: the list and its
            // signature come before everything else. In the other rows both sides are empty lists
            // and the comparison has no effect.
            const QStringList first = server.requestedPaths().mid(0, tampering.isEmpty() ? 2 : 0);
            const QStringList expectedFirst = tampering.isEmpty()
                ? QStringList{Base + "SHA256SUMS", Base + "SHA256SUMS.minisig"}
                : QStringList();
            QCOMPARE(first, expectedFirst);
            if (!reason.isEmpty())
                QVERIFY(warned(reason));
        } else {
            QVERIFY(warned(reason));
            QVERIFY(NamePlayer != QStringLiteral("Planted"));
            // Nothing that failed its check is left in the temporary folder.
            for (const QString &name : filesIn(tempDir()))
                QVERIFY2(name.startsWith("SHA256SUMS") || name == "veltraxon.ini" || name == "Versions.ini",
                         qPrintable(name));
        }
    }

    // Packages: each tampered one is retried once, then listed as missing and
    // never placed; the others are placed as they are.
    void packageTampering_data()
    {
        QTest::addColumn<QString>("tampering");
        QTest::addColumn<QString>("reason");
        QTest::newRow("one byte flipped") << "flip" << "SHA-256";
        QTest::newRow("swapped for another package") << "swap" << "bytes";
        QTest::newRow("one byte longer") << "longer" << "announces";
        QTest::newRow("one byte shorter") << "shorter" << "bytes";
        QTest::newRow("not in the manifest") << "unlisted" << "does not list this file";
    }

    void packageTampering()
    {
        QFETCH(QString, tampering);
        QFETCH(QString, reason);
        // The configuration runs to its end with the good repository first. The package is changed
        // only afterwards, so the check during the installation is what has to find it.
        PlainEngine engine;
        engine.tempDir = tempDir();
        CSetupConfig config(&engine);
        configure(config);
        QVERIFY(config.m_online);

        QByteArray manuals = readFile(repo + "/Manuals.zip");
        if (tampering == "flip")
            manuals[100] = char(manuals[100] ^ 0x40);
        else if (tampering == "swap")
            manuals = readFile(repo + "/Profiles.zip");
        else if (tampering == "longer")
            manuals += 'x';
        else if (tampering == "shorter")
            manuals.chop(1);
        // The row "unlisted" gets here with the original bytes: the server would deliver an intact
        // package, and only the missing entry in the manifest stops it.
        server.setReply(Base + "Manuals.zip", HttpTestServer::Reply::file(manuals));
        if (tampering == "unlisted") {
            // A manifest signed without the package.
            QFile::remove(repo + "/Manuals.zip");
            QVERIFY(run(QStringLiteral("sh"), {QStringLiteral(SCRIPTS_DIR "/sign-repo.sh"), repo, keyFile}));
            QString error;
            // Replaces the global manifest that the configuration loaded with one that lacks the
            // package, as the downloads are checked against that object.
            QVERIFY(RepositoryManifest.Load(readFile(repo + "/SHA256SUMS"), readFile(repo + "/SHA256SUMS.minisig"),
                                            TrustedRepositoryKeys, QUrl(ServerBaseUrl), &error));
        }
        const QString installDir = work->filePath("install");
        QVERIFY(QDir().mkpath(installDir));
        engine.SetInstallDir(installDir);
        // Forgets the requests of the configuration, so that the count below covers the
        // installation alone.
        server.clearLog();
        engine.Install();
        engine.StartDownloads();
        QTRY_VERIFY_WITH_TIMEOUT(engine.done, 20000);

        QCOMPARE(engine.missingFiles, QStringList{"Manuals.zip"});
        QVERIFY(!QFileInfo::exists(installDir + "/Manuals.zip"));
        QCOMPARE(readFile(installDir + "/Profiles.zip"), readFile(repo + "/Profiles.zip"));
        QCOMPARE(readFile(installDir + "/veltraxon.cfg"), QByteArray("cfg\n"));
        const int requests = server.requestedPaths().count(Base + "Manuals.zip");
        // A file that is not listed is refused before the server is asked, so there is no request
        // at all. The others are fetched twice, the first attempt and one retry.
        QCOMPARE(requests, tampering == "unlisted" ? 0 : 2); // the one retry
        QVERIFY(warned(reason));
    }

    // A transfer that breaks off at 90 % is resumed with a Range request for
    // the rest; a server without ranges sends it whole; a tampered rest is
    // found and the file fetched whole.
    void resume_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("rangeAsked");
        // Whether each request asked for a range
        QTest::addColumn<QList<bool>>("ranges");
        QTest::addColumn<bool>("tamperedRest");
        // Each list has one entry per request in order. The first request is the one that breaks
        // off; with a tampered rest a third one follows, which asks for the whole file again.
        QTest::newRow("ranges") << "ranges" << true << QList<bool>{false, true} << false;
        QTest::newRow("ranges ignored") << "whole" << true << QList<bool>{false, true} << false;
        QTest::newRow("tampered rest") << "ranges" << true << QList<bool>{false, true, false} << true;
        // Without an ETag nothing shows that the rest would belong to the same version of the
        // file, so the second request asks for all of it.
        QTest::newRow("no validator") << "no etag" << false << QList<bool>{false, false} << false;
    }

    void resume()
    {
        // This local variable hides the member of the same name, which is why the HTTP server is
        // reached through `this` in this test.
        QFETCH(QString, server);
        QFETCH(QList<bool>, ranges);
        QFETCH(bool, tamperedRest);
        const qint64 size = 1024 * 1024;
        const QByteArray body = HttpTestServer::generated(0, size);
        QVERIFY(writeFile(repo + "/Big.zip", body));
        QVERIFY(run(QStringLiteral("sh"), {QStringLiteral(SCRIPTS_DIR "/sign-repo.sh"), repo, keyFile}));
        QString error;
        // No configuration runs here, so the manifest with the additional file is loaded directly.
        QVERIFY(RepositoryManifest.Load(readFile(repo + "/SHA256SUMS"), readFile(repo + "/SHA256SUMS.minisig"),
                                        TrustedRepositoryKeys, QUrl(ServerBaseUrl), &error));
        const QString path = Base + "Big.zip";
        // 1048576 x 9 / 10 gives 943718 in whole bytes.
        const qint64 breakAt = size * 9 / 10;

        HttpTestServer::Reply broken = HttpTestServer::Reply::resetAfter(body, breakAt);
        if (server != "no etag")
            broken.headers.append(HttpTestServer::Header("ETag", "\"v1\""));
        this->server.setReply(path, broken);

        CDownloadManager downloader;
        downloader.targetDir = work->path() + '/';
        downloader.url = this->server.url(path).toString();
        QSignalSpy finished(&downloader, &CDownloadManager::finished);
        downloader.schedule();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        QVERIFY(!downloader.succeeded);
        // The server's count includes what it sent before the break, so it is noted here and
        // subtracted later.
        const qint64 sentBefore = this->server.bodyBytesSent();

        HttpTestServer::Reply whole = HttpTestServer::Reply::file(body);
        whole.headers.append(HttpTestServer::Header("ETag", "\"v1\""));
        whole.ranges = server == "ranges";
        if (tamperedRest) {
            QByteArray tampered = body;
            // The byte is the tenth from the end, at 1048566, and so behind the point where the
            // transfer broke off: it is in the resumed part wherever that starts. The complete
            // body stays intact, so the final fetch can succeed.
            tampered[int(size) - 10] = char(tampered[int(size) - 10] ^ 1);
            whole.rangeBody = tampered;
        }
        this->server.setReply(path, whole);
        // The URL has to be set again for the second run, because the downloader uses the same
        // member to return the path of the finished file, as read below.
        downloader.url = this->server.url(path).toString();
        downloader.schedule();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 20000);
        QVERIFY2(downloader.succeeded, qPrintable(downloader.resultText));
        QCOMPARE(readFile(downloader.url), body);

        QList<bool> asked;
        qint64 from = -1;
        for (const HttpTestServer::Request &request : this->server.requests()) {
            QByteArray range;
            for (const auto &h : request.headers) {
                if (h.first.compare("Range", Qt::CaseInsensitive) == 0)
                    range = h.second;
            }
            asked << !range.isEmpty();
            if (!range.isEmpty()) {
                // From what had arrived (part of what was sent before the
                // reset is lost in the connection's buffers).
                QVERIFY(range.startsWith("bytes=") && range.endsWith('-'));
                // Strips "bytes=" (6 characters) and the final "-": from "bytes=943718-" remains
                // 943718. The start may be smaller than the break, but 0 would mean that nothing
                // was resumed.
                from = range.mid(6, range.size() - 7).toLongLong();
                QVERIFY2(from > 0 && from <= breakAt, range.constData());
            }
        }
        QCOMPARE(asked, ranges);
        const qint64 sentAfter = this->server.bodyBytesSent() - sentBefore;
        // If the resumed download began at 900000, exactly 148576 more bytes may have been sent.
        // In the other cases the whole file must have gone over the line at least once.
        if (server == "ranges" && !tamperedRest)
            QCOMPARE(sentAfter, size - from); // only the rest
        else
            QVERIFY(sentAfter >= size);
        // No part file is left behind.
        QCOMPARE(filesIn(work->path()).filter(".part"), QStringList());
    }

    // What a hostile server sends during the configuration ends it as a
    // failed download, with bounded memory and nothing left behind.
    void boundedInput_data()
    {
        QTest::addColumn<QString>("attack");
        QTest::addColumn<QString>("reason");
        QTest::newRow("logo of 30000 x 30000 pixels") << "giant logo" << "30000 x 30000 pixels";
        QTest::newRow("gzip-encoded Versions.ini of 1 GiB") << "gzip bomb" << "encoded body";
        QTest::newRow("brand INI of 2 GiB on one line") << "huge ini" << "larger than";
        QTest::newRow("trickling server") << "trickle" << "did not end within";
    }

    void boundedInput()
    {
        QFETCH(QString, attack);
        QFETCH(QString, reason);
        // Without keys: the bounds hold for an unverified repository too.
        TrustedRepositoryKeys.clear();
        const QString ini = Base + "OEM/veltraxon/veltraxon.ini";
        PlainEngine engine;
        engine.tempDir = tempDir();
        CSetupConfig config(&engine);
        if (attack == "giant logo") {
            server.setReply(Base + "OEM/veltraxon/logo.png", HttpTestServer::Reply::file(giantPngHeader(30000, 30000)));
        } else if (attack == "gzip bomb") {
            // Zeros compress by about 1000 to 1, so the body is only about 1 MiB while decoding it
            // would yield 1 GiB.
            HttpTestServer::Reply bomb = HttpTestServer::Reply::file(gzipOfZeros(qint64(1) << 30));
            bomb.headers.append(HttpTestServer::Header("Content-Encoding", "gzip"));
            server.setReply(Base + "Versions.ini", bomb);
        } else if (attack == "huge ini") {
            server.setReply(ini, HttpTestServer::Reply::large(qint64(2) << 30));
        } else if (attack == "trickle") {
            server.setReply(ini, HttpTestServer::Reply::trickle("Logo=logo.png\n", 1, 200));
            // Shortens the time limit, so that the row ends after about a second; it has to be set
            // before the configuration starts.
            config.m_deadlineMs = 1000;
        }
        configure(config);
        QVERIFY(!config.m_online);
        QVERIFY(warned(reason));
        // Decoding the logo at 4 bytes a pixel would take 3.6 billion bytes, and unpacking the
        // gzip body 1024 MiB, so either would go far beyond this limit.
        QVERIFY2(peakMemoryMiB() < 200, qPrintable(QString::number(peakMemoryMiB())));
        for (const QString &name : filesIn(tempDir()))
            QVERIFY2(QFileInfo(tempDir() + '/' + name).size() <= CSetupConfig::MaxTextFileSize, qPrintable(name));
        // The wizard's loader refuses such a logo too, and scales others.
        QVERIFY(CSetupConfig::LoadLogo(work->filePath("none.png")).isNull());
        QVERIFY(writeFile(work->filePath("giant.png"), giantPngHeader(30000, 30000)));
        QVERIFY(CSetupConfig::LoadLogo(work->filePath("giant.png")).isNull());
        QVERIFY(writeFile(work->filePath("wide.png"), pngBytes(1600, 200)));
        // The picture is reduced to a quarter in both directions: 1600 x 200 becomes 400 x 50,
        // with the proportions kept.
        QCOMPARE(CSetupConfig::LoadLogo(work->filePath("wide.png")).size(), QSize(400, 50));
    }

    // HTTPS against a test CA that only this test trusts: the certificate
    // and the host name are checked, and there is no way around it.
    void https_data()
    {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("works");
        QTest::newRow("good certificate") << "good" << "localhost" << true;
        QTest::newRow("good certificate, IP address") << "good" << "127.0.0.1" << true;
        QTest::newRow("self-signed") << "selfsigned" << "localhost" << false;
        QTest::newRow("wrong host name") << "wronghost" << "localhost" << false;
        QTest::newRow("expired") << "expired" << "localhost" << false;
    }

    void https()
    {
        QFETCH(QString, certificate);
        QFETCH(QString, host);
        QFETCH(bool, works);
        const QString dir = keys.filePath("tls");
        // Only the first row creates the certificates; the later ones find them in the folder of
        // the keys.
        if (!QFileInfo::exists(dir + "/ca.pem"))
            QVERIFY(run("sh", {QStringLiteral(TESTS_DIR "/make-test-certs.sh"), dir}));
        const QList<QSslCertificate> ca = QSslCertificate::fromPath(dir + "/ca.pem");
        QCOMPARE(ca.size(), 1);
        // The default configuration applies to the whole process. The list of authorities is
        // replaced, not extended, so that only the test's own one counts, and the former list is
        // kept to be put back.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        const QList<QSslCertificate> savedCas = tls.caCertificates();
        tls.setCaCertificates(ca);
        QSslConfiguration::setDefaultConfiguration(tls);

        QFile keyFileTls(dir + '/' + certificate + ".key");
        QVERIFY(keyFileTls.open(QIODevice::ReadOnly));
        server.useTls(QSslCertificate::fromPath(dir + '/' + certificate + ".pem"), QSslKey(&keyFileTls, QSsl::Rsa));
        server.setReply("/tls.txt", HttpTestServer::Reply::file("over TLS\n"));

        // Without trusted keys downloads are not checked against a manifest. The row then depends
        // on TLS alone, and the file needs no entry.
        TrustedRepositoryKeys.clear();
        CDownloadManager downloader;
        downloader.targetDir = work->path() + '/';
        downloader.url = server.urlWithHost(host, "/tls.txt").toString();
        QSignalSpy finished(&downloader, &CDownloadManager::finished);
        downloader.schedule();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        // TLS is switched off and the authorities are restored before the result is compared,
        // because a failed comparison leaves the function at once.
        server.useTls({}, QSslKey());
        tls.setCaCertificates(savedCas);
        QSslConfiguration::setDefaultConfiguration(tls);

        QCOMPARE(downloader.succeeded, works);
        if (works)
            QCOMPARE(readFile(downloader.url), QByteArray("over TLS\n"));
        else
            QVERIFY2(downloader.resultText.contains("SSL") || downloader.resultText.contains("certificate"),
                     qPrintable(downloader.resultText));
    }
};

// With the widgets module in use this creates a QApplication, which refusalShownBeforeTheWizard()
// needs for its message box.
QTEST_MAIN(TestRepository)
#include "tst_repository.moc"
