/*
 * Runs CDownloadManager against a local HTTP server and checks what it leaves behind: its signals,
 * its public fields and the files in a temporary directory. A download test sets a reply on the
 * shared server, fills in the manager's targetDir and url, attaches signal spies, and then starts
 * the transfer with schedule() or execute(). Control goes back to the event loop until finished or
 * canceled arrives. Before each test the server's replies and log are cleared and the directory is
 * emptied, so expected file lists and request lists are complete. Other tests call
 * targetFileName(), speedText() and writeToFile() directly, without a transfer.
 */
#include "download/DlProgressBarDlg.h"
#include "download/DlProgressBarWnd.h"
#include "download/DownloadManager.h"

#include "HttpTestServer.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QLabel>
#include <QNetworkReply>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

// Needed so that a Reply can travel through a QVariant, which is how QTest stores the "reply"
// column of outcomes_data().
Q_DECLARE_METATYPE(HttpTestServer::Reply)

namespace {

const QString PlayerPath = QStringLiteral("/Setup_install/Win/Player.zip");
const QString ProPath = QStringLiteral("/Setup_install/Win/Pro.zip");

// Calls with the same size have to give the same bytes: several tests serve one pattern() and
// compare the stored file with a second call.
QByteArray pattern(int size)
{
    return HttpTestServer::generated(7, size);
}

// Every entry, hidden ones included, so a leftover part file shows.
QStringList entries(const QString &dir)
{
    QStringList list = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // Plain code unit order, so expected lists have to be written that way: "Player.1.zip" comes
    // before "Player.zip" because '1' sorts before 'z'.
    list.sort();
    return list;
}

// Counts both end signals of one manager from construction on, so it has to exist before the
// download is started.
struct Watch
{
    explicit Watch(CDownloadManager &manager)
        : finished(&manager, &CDownloadManager::finished), canceled(&manager, &CDownloadManager::canceled)
    {
    }
    // Returns as soon as either signal has been counted, including one from an earlier download.
    // Tests that run a second download on the same manager therefore wait on finished.count()
    // themselves.
    bool waitEnd(int timeoutMs = 15000)
    {
        return QTest::qWaitFor([this] { return finished.count() + canceled.count() > 0; }, timeoutMs);
    }
    QSignalSpy finished;
    QSignalSpy canceled;
};

// Lowers the process's file size limit, so that writes beyond it fail as on
// a full disk.
struct FileSizeLimit
{
    explicit FileSizeLimit(qint64 bytes)
    {
#ifdef Q_OS_UNIX
        // Zero means no limit. Active stays false, so the destructor changes nothing.
        if (bytes <= 0)
            return;
        // The old limits have to be read before they are lowered, since the destructor puts them
        // back.
        active = getrlimit(RLIMIT_FSIZE, &saved) == 0;
        if (!active)
            return;
        // By default SIGXFSZ ends the process when a write passes the limit. Ignored, the write
        // fails with EFBIG instead, which gives the "File too large" text the "disk full" row
        // expects.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lowered = saved;
        // Lowers just the soft limit. An unprivileged process cannot raise a hard limit again, so
        // changing that one would make the restore fail.
        lowered.rlim_cur = rlim_t(bytes);
        active = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
#else
        Q_UNUSED(bytes);
#endif
    }
    ~FileSizeLimit()
    {
#ifdef Q_OS_UNIX
        // Runs on scope exit, including the early returns hidden in QVERIFY and QSKIP, so a failed
        // check does not leave later tests with the lowered limit.
        if (active)
            setrlimit(RLIMIT_FSIZE, &saved);
#endif
    }
    // True once the lowered limit is in force; outcomes() reads it to decide whether the row can
    // run at all.
    bool active = false;
#ifdef Q_OS_UNIX
    struct rlimit saved = {};
#endif
};

// Gives an address where nothing listens: the system picks a free port for port 0, and closing the
// probe releases it, so a connection attempt is refused.
QString refusedUrl()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    // Read before close(), after which the server no longer reports a port.
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1/Setup_install/Win/Player.zip").arg(port);
}

} // namespace

// QTest calls each private slot as a test, apart from init() and cleanup(), which run around every
// test and every data row, and the _data() slots, which supply the rows. A failed QVERIFY or
// QCOMPARE returns from the current function, so whatever must be undone needs a destructor or has
// to happen before the check.
class TestDownload : public QObject
{
    Q_OBJECT

    HttpTestServer &server() { return HttpTestServer::shared(); }
    QString urlOf(const QString &path) { return server().url(path).toString(); }
    QString encoded(const QString &path) { return server().url(path).toString(QUrl::FullyEncoded); }

private slots:
    void init()
    {
        server().clearReplies();
        server().clearLog();
        QVERIFY(dir.isValid());
        // Empties the directory by deleting and recreating it under the same path, so files from
        // the previous row cannot shift the numbering of names or show up in entries().
        QVERIFY(QDir(dir.path()).removeRecursively());
        QVERIFY(QDir().mkpath(dir.path()));
        // The trailing slash matters: the expected paths are formed by plain concatenation, as in
        // targetDir + "Player.zip".
        targetDir = dir.path() + QLatin1Char('/');
    }

    // Some replies leave their connection hanging, and a test may return early at a failed check;
    // dropping the connections keeps them from reaching into the next test.
    void cleanup()
    {
        server().dropConnections();
    }

    // Each row pairs a server reply with the way the download must end. "stored" means success,
    // "failed" a transfer error, and "open" and "write" are errors of the local file after which
    // url already names the target.
    void outcomes_data()
    {
        QTest::addColumn<HttpTestServer::Reply>("reply");
        QTest::addColumn<QString>("outcome"); // stored, failed, open, write
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");  // part of resultText
        // In bytes; 0 leaves the process limit alone.
        QTest::addColumn<qint64>("fileSizeLimit");

        using Reply = HttpTestServer::Reply;
        const QByteArray body = pattern(100000);
        QTest::newRow("content-length") << Reply::file(body) << "stored" << body << "" << qint64(0);
        QTest::newRow("chunked") << Reply::chunked(pattern(50000), 1000) << "stored" << pattern(50000) << ""
                                 << qint64(0);
        QTest::newRow("close-delimited") << Reply::closeDelimited(body) << "stored" << body << "" << qint64(0);
        QTest::newRow("empty file") << Reply::file(QByteArray()) << "stored" << QByteArray() << "" << qint64(0);
        QTest::newRow("slow trickle") << Reply::trickle(pattern(3000), 300, 10) << "stored" << pattern(3000) << ""
                                      << qint64(0);
        // 8 << 20 is 8388608 bytes. The expected content is generated separately, so it has to
        // match what large() sends byte for byte.
        QTest::newRow("large body") << Reply::large(8 << 20) << "stored" << HttpTestServer::generated(0, 8 << 20)
                                    << "" << qint64(0);

        QTest::newRow("404") << Reply::error(404, "Not Found") << "failed" << QByteArray() << "Not Found"
                             << qint64(0);
        QTest::newRow("500") << Reply::error(500, "Internal Server Error") << "failed" << QByteArray()
                             << "Internal Server Error" << qint64(0);
        // The body of a redirect is never stored as the package, and the
        // redirect is not followed.
        QTest::newRow("redirect") << Reply::redirect("/Setup_install/Win/Pro.zip", "<html>Moved</html>") << "failed"
                                  << QByteArray() << "302" << qint64(0);
        // The header promises 5000 bytes and 1000 arrive, so the end of the connection must count
        // as an error and not as a complete file.
        QTest::newRow("body shorter than announced")
            << Reply::shortBody(pattern(1000), 5000) << "failed" << QByteArray() << "" << qint64(0);
        QTest::newRow("connection reset") << Reply::resetAfter(pattern(200000), 50000) << "failed" << QByteArray()
                                          << "" << qint64(0);
        // Built in a lambda because the fields need changing after the factory call. Sending stops
        // at 20000 bytes of a 50000 byte body and the connection closes, so the terminating chunk
        // never arrives.
        QTest::newRow("chunked, cut short") << [] {
            Reply reply = Reply::chunked(pattern(50000), 1000);
            reply.sendLimit = 20000;
            reply.ending = Reply::Ending::Close;
            return reply;
        }() << "failed" << QByteArray() << "" << qint64(0);
        // The 0.4 seconds come from stallTimeoutMs = 400 in outcomes(); the two values have to
        // change together.
        QTest::newRow("never answers") << Reply::noAnswer() << "failed" << QByteArray()
                                       << "no data received for 0.4 seconds" << qint64(0);
        QTest::newRow("stops mid-body") << Reply::hangAfter(body, 10000) << "failed" << QByteArray()
                                        << "no data received for 0.4 seconds" << qint64(0);
        // The reply is a placeholder: for this row outcomes() uses refusedUrl(), so the server is
        // never asked.
        QTest::newRow("connection refused") << Reply() << "failed" << QByteArray() << "refused" << qint64(0);
        QTest::newRow("target directory missing") << Reply::file(body) << "open" << QByteArray()
                                                  << "No such file or directory" << qint64(0);
#ifdef Q_OS_UNIX
        // The body is 1048576 bytes against a limit of 65536, so writing fails partway through the
        // transfer.
        QTest::newRow("disk full") << Reply::large(1 << 20) << "write" << QByteArray() << "File too large"
                                   << qint64(64 * 1024);
#endif
    }

    void outcomes()
    {
        QFETCH(HttpTestServer::Reply, reply);
        QFETCH(QString, outcome);
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        QFETCH(qint64, fileSizeLimit);

        // These two rows are recognized by name, so renaming them in outcomes_data() would
        // silently turn them into ordinary downloads.
        const bool refused = QByteArray(QTest::currentDataTag()) == "connection refused";
        const bool missingDir = QByteArray(QTest::currentDataTag()) == "target directory missing";
        server().setReply(PlayerPath, reply);
        // Makes the redirect's destination available. If the redirect were followed, the request
        // would succeed and appear in requestedPaths().
        server().setReply(ProPath, HttpTestServer::Reply::file("not this one"));

        CDownloadManager manager;
        // Short, so that the two stalling rows end quickly, yet well above the 10 ms steps of the
        // "slow trickle" row.
        manager.stallTimeoutMs = 400;
        manager.targetDir = missingDir ? targetDir + QStringLiteral("missing/") : targetDir;
        manager.url = refused ? refusedUrl() : urlOf(PlayerPath);
        // Kept because the manager overwrites url with the local path once it has chosen a target
        // file.
        const QString sourceUrl = manager.url;
        const QString encodedUrl = QUrl(sourceUrl).toString(QUrl::FullyEncoded);
        // A marker that every outcome below must replace with its own message.
        manager.resultText = QStringLiteral("before");
        Watch watch(manager);
        {
            // The limit covers just the transfer; it is lifted at the end of this block, before
            // the results are checked.
            FileSizeLimit limit(fileSizeLimit);
            if (fileSizeLimit > 0 && !limit.active)
                QSKIP("cannot lower the file size limit");
            manager.schedule();
            QVERIFY(manager.idle); // started from the event loop, not at once
            QVERIFY(watch.waitEnd());
        }

        QCOMPARE(watch.finished.count(), 1);
        QCOMPARE(watch.canceled.count(), 0);
        QVERIFY(manager.idle);
        QCOMPARE(manager.succeeded, outcome == QLatin1String("stored"));
        // Exactly one request: no retry and no followed redirect. The refused address belongs to
        // no server, so there is no log to check in that row.
        if (!refused)
            QCOMPARE(server().requestedPaths(), QStringList{PlayerPath});

        const QString stored = manager.targetDir + QStringLiteral("Player.zip");
        if (outcome == QLatin1String("stored")) {
            // After success url holds the path of the stored file instead of the address.
            QCOMPARE(manager.url, stored);
            QCOMPARE(manager.resultText,
                     QStringLiteral("Download of %1 succeded (saved to %2)\n").arg(encodedUrl, stored));
            QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("Player.zip")});
            const QByteArray got = readFile(stored);
            QCOMPARE(got.size(), content.size());
            QVERIFY(got == content);
        } else if (outcome == QLatin1String("failed")) {
            // After a transfer error url still holds the address, so a client could schedule the
            // same download again.
            QCOMPARE(manager.url, sourceUrl);
            const QString prefix = QStringLiteral("Download of %1 failed: ").arg(encodedUrl);
            QVERIFY2(manager.resultText.startsWith(prefix), qPrintable(manager.resultText));
            // The extra 1 stands for the final newline, so this demands at least one character of
            // actual reason, also in the rows that expect no particular text.
            QVERIFY2(manager.resultText.size() > prefix.size() + 1, qPrintable(manager.resultText));
            QVERIFY2(manager.resultText.contains(reason), qPrintable(manager.resultText));
            QVERIFY(manager.resultText.endsWith(QLatin1Char('\n')));
            // An empty list, hidden files included, shows that the part file was removed too.
            QCOMPARE(entries(dir.path()), QStringList());
        } else {
            // Unlike a transfer error, a local file error leaves url at the target path, although
            // nothing is stored there.
            QCOMPARE(manager.url, stored);
            const QString expected = outcome == QLatin1String("open")
                ? QStringLiteral("Could not open %1 for writing: %2\n").arg(stored, reason)
                : QStringLiteral("Could not write %1: %2\n").arg(stored, reason);
            QCOMPARE(manager.resultText, expected);
            QCOMPARE(entries(dir.path()), QStringList());
        }
    }

    // A stalled transfer and a user's cancel must be told apart.
    void stallIsNotACancel()
    {
        server().setReply(PlayerPath, HttpTestServer::Reply::noAnswer());
        CDownloadManager manager;
        manager.stallTimeoutMs = 300;
        manager.targetDir = targetDir;
        manager.url = urlOf(PlayerPath);
        Watch watch(manager);
        manager.schedule();
        QVERIFY(watch.waitEnd());
        QCOMPARE(watch.finished.count(), 1);
        QCOMPARE(watch.canceled.count(), 0);
        QVERIFY(manager.resultText.contains(QStringLiteral("no data received")));
        // Qt words an aborted reply as "Operation canceled", so the message for a stall must not
        // be taken from the reply's error string.
        QVERIFY(!manager.resultText.contains(QStringLiteral("canceled"), Qt::CaseInsensitive));
    }

    // Files and dirs are created before the call, and expected is the name relative to the target
    // directory. The number goes in front of the last suffix, or at the end if there is none.
    void targetFileName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("inTargetDir"); // false: targetDir is empty
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("dirs");
        QTest::addColumn<QString>("expected");

        const QStringList none;
        QTest::newRow("plain") << PlayerPath << true << none << none << "Player.zip";
        QTest::newRow("taken") << PlayerPath << true << QStringList{"Player.zip"} << none << "Player.1.zip";
        QTest::newRow("numbering goes on")
            << PlayerPath << true << QStringList{"Player.zip", "Player.1.zip"} << none << "Player.2.zip";
        // The search takes the first gap and does not continue after the highest number: 1 is free
        // although 2 is taken.
        QTest::newRow("first free number")
            << PlayerPath << true << QStringList{"Player.zip", "Player.2.zip"} << none << "Player.1.zip";
        QTest::newRow("a directory counts") << PlayerPath << true << none << QStringList{"Player.zip"}
                                            << "Player.1.zip";
        QTest::newRow("no suffix") << "/Setup_install/README" << true << none << none << "README";
        QTest::newRow("no suffix, taken") << "/Setup_install/README" << true << QStringList{"README"} << none
                                          << "README.1";
        QTest::newRow("several dots") << "/Setup_install/a.b.zip" << true << none << none << "a.b.zip";
        QTest::newRow("several dots, taken") << "/Setup_install/a.b.zip" << true << QStringList{"a.b.zip"} << none
                                             << "a.b.1.zip";
        QTest::newRow("decoded") << "/Setup_install/My%20Files.zip" << true << none << none << "My Files.zip";
        // Decodes to "x/../../evil.zip". Just the part after the last slash may be used, otherwise
        // the file would land outside the target directory.
        QTest::newRow("encoded slash stays inside") << "/Setup_install/x%2F..%2F..%2Fevil.zip" << true << none
                                                    << none << "evil.zip";
        // The same for "x\..\evil.zip": the backslash counts as a separator on every platform, not
        // just on Windows.
        QTest::newRow("encoded backslash stays inside") << "/Setup_install/x%5C..%5Cevil.zip" << true << none
                                                        << none << "evil.zip";
        QTest::newRow("leading dot") << "/Setup_install/.profile" << true << none << none << ".profile";
        // The target directory itself exists, so a number follows it.
        QTest::newRow("trailing slash") << "/Setup_install/" << true << none << none << ".1";
        QTest::newRow("empty targetDir") << PlayerPath << false << none << none << "Player.zip";
        QTest::newRow("empty targetDir, taken") << PlayerPath << false << QStringList{"Player.zip"} << none
                                                << "Player.1.zip";
        // With neither a directory nor a file name there would be nothing to open, so "download"
        // stands in for the name.
        QTest::newRow("trailing slash, empty targetDir") << "/Setup_install/" << false << none << none
                                                         << "download";
        QTest::newRow("trailing slash, empty targetDir, taken")
            << "/Setup_install/" << false << QStringList{"download"} << none << "download.1";
        // The part before the dot is empty, so "download" fills it here too. With a targetDir, the
        // "leading dot" row above keeps ".profile" as it is.
        QTest::newRow("leading dot, empty targetDir") << "/.profile" << false << none << none << "download.profile";
    }

    void targetFileName()
    {
        QFETCH(QString, path);
        QFETCH(bool, inTargetDir);
        QFETCH(QStringList, files);
        QFETCH(QStringList, dirs);
        QFETCH(QString, expected);

        for (const QString &name : files) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        for (const QString &name : dirs)
            QVERIFY(QDir(dir.path()).mkdir(name));

        CDownloadManager manager;
        manager.targetDir = inTargetDir ? targetDir : QString();
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path())); // an empty targetDir means the current directory
        // The address is just parsed and nothing connects to it, so no server has to listen there.
        const QString name = manager.targetFileName(QUrl(QStringLiteral("http://127.0.0.1:1") + path));
        // Restored before the comparison, because a failing QCOMPARE returns at once and would
        // leave the process in the temporary directory.
        QDir::setCurrent(previous);
        QCOMPARE(name, inTargetDir ? targetDir + expected : expected);
    }

    // Units step by 1024 and show one decimal. For 3000000 bytes in 2000 ms the rate is 1500000
    // bytes per second, and divided by 1048576 that is 1.43, shown as "1.4 MB/s".
    void speedText_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");

        QTest::newRow("bytes") << qint64(700) << qint64(1000) << "700.0 bytes/sec";
        QTest::newRow("kB") << qint64(50000) << qint64(1000) << "48.8 kB/s";
        QTest::newRow("MB") << qint64(3000000) << qint64(2000) << "1.4 MB/s";
        QTest::newRow("small value") << qint64(5) << qint64(1000) << "5.0 bytes/sec";
        QTest::newRow("below 1024") << qint64(1023) << qint64(1000) << "1023.0 bytes/sec";
        QTest::newRow("1024 is kB") << qint64(1024) << qint64(1000) << "1.0 kB/s";
        // The unit is chosen before rounding: 1048575 is below 1048576 and stays in kB, although
        // 1023.999 then prints as 1024.0.
        QTest::newRow("just below a MB") << qint64(1048575) << qint64(1000) << "1024.0 kB/s";
        QTest::newRow("1048576 is MB") << qint64(1048576) << qint64(1000) << "1.0 MB/s";
        // 536870912 bytes times 1000 does not fit in 32 bits, so the row also covers the range of
        // the calculation: 512 MB in 0.7 s is 731.4 MB/s.
        QTest::newRow("fast") << qint64(512) * 1048576 << qint64(700) << "731.4 MB/s";
        QTest::newRow("nothing yet") << qint64(0) << qint64(250) << "0.0 bytes/sec";
        // With no elapsed time there is no rate to compute, so the text is empty instead of a
        // division by zero.
        QTest::newRow("no whole millisecond yet") << qint64(65536) << qint64(0) << "";
    }

    void speedText()
    {
        QFETCH(qint64, bytes);
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(CDownloadManager::speedText(bytes, ms), text);
    }

    void writeToFile()
    {
        CDownloadManager manager;
        const QByteArray data = pattern(700000);
        QBuffer source;
        source.setData(data);
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QString name = dir.filePath(QStringLiteral("out.bin"));
        QFile old(name);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // The old file is longer than the 700000 new bytes, so without truncation 200000 old bytes
        // would remain at the end and the comparison below would fail.
        old.write(QByteArray(900000, 'x')); // truncated, not overwritten in place
        old.close();

        QVERIFY(manager.writeToFile(name, &source));
        // The source has been read to its end.
        QCOMPARE(source.bytesAvailable(), qint64(0));
        QVERIFY(readFile(name) == data);

        const QString missing = dir.filePath(QStringLiteral("missing/out.bin"));
        QBuffer again;
        again.setData(data);
        QVERIFY(again.open(QIODevice::ReadOnly));
        // The parent directory does not exist and is not created; the call returns false and
        // leaves the reason in resultText.
        QVERIFY(!manager.writeToFile(missing, &again));
        QCOMPARE(manager.resultText,
                 QStringLiteral("Could not open %1 for writing: No such file or directory\n").arg(missing));
    }

    // On Linux /dev/full opens normally but fails each write with ENOSPC, which separates the
    // write error from the open error tested above.
    void writeErrorIsReported()
    {
        if (!QFile::exists(QStringLiteral("/dev/full")))
            QSKIP("no /dev/full");
        CDownloadManager manager;
        QBuffer source;
        source.setData(pattern(100000));
        QVERIFY(source.open(QIODevice::ReadOnly));
        QVERIFY(!manager.writeToFile(QStringLiteral("/dev/full"), &source));
        QCOMPARE(manager.resultText, QStringLiteral("Could not write /dev/full: No space left on device\n"));
    }

    void progressWindowIsFed()
    {
        // Qt reports progress at most every 100 ms; this takes about 400 ms.
        server().setReply(PlayerPath, HttpTestServer::Reply::trickle(pattern(40000), 2000, 20));
        CDlProgressBarWnd wnd;
        wnd.show();
        CDownloadManager manager;
        manager.progressWnd = &wnd;
        manager.targetDir = targetDir;
        manager.url = urlOf(PlayerPath);
        Watch watch(manager);
        manager.schedule();

        // Also stops waiting if the download ends first, so that the next line fails at once
        // instead of after the timeout.
        QTRY_VERIFY(wnd.progressBar->value() > 0 || watch.finished.count() > 0);
        QVERIFY(watch.finished.isEmpty());
        // Known from the reply's announced length before all the data is in.
        QCOMPARE(wnd.totalBytes, qint64(40000));
        QVERIFY(wnd.receivedBytes > 0);
        // Whole percent, rounded down: 10000 of 40000 bytes would give 25.
        QCOMPARE(wnd.progressBar->value(), int(wnd.receivedBytes * 100 / 40000));
        // Allows leading spaces, then a number with one decimal and one of the three units of
        // speedText().
        const QRegularExpression speed(QStringLiteral("^ *\\d+\\.\\d (bytes/sec|kB/s|MB/s)$"));
        QVERIFY2(speed.match(wnd.textLabel->text()).hasMatch(), qPrintable(wnd.textLabel->text()));

        QVERIFY(watch.waitEnd());
        QVERIFY(manager.succeeded);
        // Between downloads the window is empty.
        QCOMPARE(wnd.textLabel->text(), QString());
        QCOMPARE(wnd.progressBar->value(), 0);
        // -1 marks the total as unknown.
        QCOMPARE(wnd.totalBytes, qint64(-1));
    }

    void cancelDuringTransfer()
    {
        // The server goes quiet after 30000 of 100000 bytes, so the transfer is still open when
        // the cancel comes, however slow the machine is.
        server().setReply(PlayerPath, HttpTestServer::Reply::hangAfter(pattern(100000), 30000));
        server().setReply(ProPath, HttpTestServer::Reply::file(pattern(5000)));
        CDlProgressBarWnd wnd;
        CDownloadManager manager;
        manager.progressWnd = &wnd;
        manager.targetDir = targetDir;
        manager.url = urlOf(PlayerPath);
        manager.resultText = QStringLiteral("before");
        Watch watch(manager);
        manager.schedule();
        // The part file appears once data has arrived.
        QTRY_COMPARE(entries(dir.path()).size(), 1);
        // The part file has a hidden name; entries() lists it because it asks for QDir::Hidden.
        QVERIFY(entries(dir.path()).first().startsWith(QLatin1Char('.')));

        // The checks below run without returning to the event loop, so the signal, the state and
        // the removal of the part file must all be done when this call returns.
        manager.downloadCanceled();
        QCOMPARE(watch.canceled.count(), 1);
        QCOMPARE(watch.finished.count(), 0);
        QVERIFY(manager.idle);
        QVERIFY(!manager.succeeded);
        // A cancel writes no message and leaves the previous text alone.
        QCOMPARE(manager.resultText, QStringLiteral("before"));
        QCOMPARE(entries(dir.path()), QStringList());
        QCOMPARE(wnd.receivedBytes, qint64(0));

        // The abandoned reply reports nothing more; the manager is reusable.
        manager.url = urlOf(ProPath);
        manager.schedule();
        // Watch::waitEnd() would return at once here, since the earlier cancel is already counted.
        QVERIFY(QTest::qWaitFor([&] { return watch.finished.count() > 0; }, 15000));
        QCOMPARE(watch.finished.count(), 1);
        QCOMPARE(watch.canceled.count(), 1);
        QVERIFY(manager.succeeded);
        QCOMPARE(manager.url, targetDir + QStringLiteral("Pro.zip"));
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("Pro.zip")});
    }

    // A cancel handled inside the progress window's Refresh(), which processes
    // events in the middle of a progress notification (the wizard's button).
    void cancelInsideRefresh()
    {
        // 40 pieces of 1000 bytes, 10 ms apart, take about 400 ms, long enough for several
        // progress reports 100 ms apart.
        server().setReply(PlayerPath, HttpTestServer::Reply::trickle(pattern(40000), 1000, 10));
        CDlProgressBarWnd wnd;
        CDownloadManager manager;
        manager.progressWnd = &wnd;
        manager.targetDir = targetDir;
        manager.url = urlOf(PlayerPath);
        Watch watch(manager);
        // Called directly instead of through schedule(), so that the reply exists on return and
        // can be connected to before events are processed.
        manager.execute();
        QVERIFY(manager.reply);
        // Qt reports progress right after a readyRead once 100 ms have passed
        // since its last report (measured from just before that report); a
        // cancel posted from that readyRead is delivered by the Refresh() of
        // the report.
        QElapsedTimer sinceReport;
        int reports = 0;
        bool posted = false;
        connect(manager.reply, &QNetworkReply::downloadProgress, this, [&] {
            ++reports;
            sinceReport.start();
        });
        connect(manager.reply, &QNetworkReply::readyRead, this, [&] {
            // Waits for a first report and then for 100 ms since the last one, so the next report
            // is due right after this readyRead.
            if (posted || reports == 0 || sinceReport.elapsed() < 100)
                return;
            posted = true;
            // Queued, so the cancel does not run inside this handler but when events are next
            // processed.
            QMetaObject::invokeMethod(&manager, &CDownloadManager::downloadCanceled, Qt::QueuedConnection);
        });
        QVERIFY(watch.waitEnd());
        QVERIFY(posted);
        QCOMPARE(watch.canceled.count(), 1);
        QCOMPARE(watch.finished.count(), 0);
        QCOMPARE(wnd.receivedBytes, qint64(0));
        // The reply is deleted later from the event loop. Waiting for that gives a late finished
        // signal the chance to show up before the count is checked again.
        QVERIFY(QTest::qWaitFor([&] { return manager.reply.isNull(); }, 5000));
        QCOMPARE(watch.finished.count(), 0);
        QCOMPARE(entries(dir.path()), QStringList());
    }

    void cancelWhileQueued()
    {
        server().setReply(PlayerPath, HttpTestServer::Reply::file(pattern(1000)));
        server().setReply(ProPath, HttpTestServer::Reply::file(pattern(2000)));
        CDownloadManager manager;
        manager.targetDir = targetDir;
        manager.url = urlOf(PlayerPath);
        Watch watch(manager);
        manager.schedule();
        // No events were processed since schedule(), so the download is still queued and has no
        // reply; it must still be reported as canceled.
        manager.downloadCanceled();
        QCOMPARE(watch.canceled.count(), 1);

        manager.url = urlOf(ProPath);
        manager.schedule();
        QVERIFY(QTest::qWaitFor([&] { return watch.finished.count() > 0; }, 15000));
        QCOMPARE(watch.finished.count(), 1);
        QCOMPARE(watch.canceled.count(), 1);
        // Both schedule() calls came before the event loop ran again. One request shows that the
        // canceled start did not add a download of its own.
        QCOMPARE(server().requestedPaths(), QStringList{ProPath});
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("Pro.zip")});
    }

    void cancelWithNothingRunning()
    {
        server().setReply(PlayerPath, HttpTestServer::Reply::file(pattern(1000)));
        CDownloadManager manager;
        manager.targetDir = targetDir;
        Watch watch(manager);
        // One of three idle moments covered here: before first use, right after the end, and once
        // the reply has been deleted. None may emit canceled or change the result.
        manager.downloadCanceled(); // never used
        QCOMPARE(watch.canceled.count(), 0);

        manager.url = urlOf(PlayerPath);
        manager.schedule();
        QVERIFY(watch.waitEnd());
        QVERIFY(manager.succeeded);
        // The reply is released but may not be deleted yet; it is not touched.
        manager.downloadCanceled();
        QVERIFY(QTest::qWaitFor([&] { return manager.reply.isNull(); }, 5000));
        manager.downloadCanceled();
        QCOMPARE(watch.canceled.count(), 0);
        QCOMPARE(watch.finished.count(), 1);
        QVERIFY(manager.succeeded);
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("Player.zip")});
    }

    void secondScheduleWhileBusy()
    {
        // Six pieces 20 ms apart keep the download running while the second schedule() is made.
        server().setReply(PlayerPath, HttpTestServer::Reply::trickle(pattern(3000), 500, 20));
        server().setReply(ProPath, HttpTestServer::Reply::file(pattern(2000)));
        CDownloadManager manager;
        manager.targetDir = targetDir;
        manager.url = urlOf(PlayerPath);
        Watch watch(manager);
        manager.schedule();
        // The start happens from the event loop, so the test first waits until the manager is
        // really busy.
        QTRY_VERIFY(!manager.idle);
        manager.schedule(); // dropped: a download runs
        QVERIFY(watch.waitEnd());
        QCOMPARE(watch.finished.count(), 1);
        QVERIFY(manager.succeeded);

        manager.url = urlOf(ProPath);
        manager.schedule();
        // The first download is already counted, so this waits for the second one.
        QVERIFY(QTest::qWaitFor([&] { return watch.finished.count() > 1; }, 15000));
        QCOMPARE(watch.finished.count(), 2);
        QCOMPARE(server().requestedPaths(), (QStringList{PlayerPath, ProPath}));
        QCOMPARE(entries(dir.path()), (QStringList{QStringLiteral("Player.zip"), QStringLiteral("Pro.zip")}));
    }

    void reuseForSeveralDownloads()
    {
        // No reply is set for this path, and the step that uses it expects a failed download.
        const QString missingPath = QStringLiteral("/Setup_install/Win/Missing.zip");
        server().setReply(PlayerPath, HttpTestServer::Reply::file(pattern(1000)));
        server().setReply(ProPath, HttpTestServer::Reply::chunked(pattern(3000), 700));
        CDownloadManager manager;
        manager.targetDir = targetDir;
        Watch watch(manager);

        // One download in the sequence; stored is the expected file name and is not used where the
        // download fails.
        struct Step
        {
            QString path;
            bool succeeded;
            QString stored;
        };
        const QList<Step> steps = {{PlayerPath, true, QStringLiteral("Player.zip")},
                                   {PlayerPath, true, QStringLiteral("Player.1.zip")},
                                   {missingPath, false, QString()},
                                   {ProPath, true, QStringLiteral("Pro.zip")}};
        for (int i = 0; i < steps.size(); ++i) {
            // Set anew each time, because a successful download leaves a local path in url.
            manager.url = urlOf(steps[i].path);
            manager.schedule();
            // i downloads have ended before step i, so a count above i means this one is done.
            QVERIFY(QTest::qWaitFor([&] { return watch.finished.count() > i; }, 15000));
            QCOMPARE(watch.finished.count(), i + 1);
            QCOMPARE(manager.succeeded, steps[i].succeeded);
            QCOMPARE(manager.url, steps[i].succeeded ? targetDir + steps[i].stored : urlOf(steps[i].path));
        }
        QCOMPARE(watch.canceled.count(), 0);
        QCOMPARE(entries(dir.path()), (QStringList{QStringLiteral("Player.1.zip"), QStringLiteral("Player.zip"),
                                                   QStringLiteral("Pro.zip")}));
        QVERIFY(readFile(targetDir + QStringLiteral("Pro.zip")) == pattern(3000));
    }

    // The name is chosen when the download completes, not when it starts.
    void nameChosenAtCompletion()
    {
        // Ten pieces 20 ms apart give about 200 ms in which to occupy the names below.
        server().setReply(PlayerPath, HttpTestServer::Reply::trickle(pattern(3000), 300, 20));
        CDownloadManager manager;
        manager.targetDir = targetDir;
        manager.url = urlOf(PlayerPath);
        Watch watch(manager);
        manager.schedule();
        QTRY_COMPARE(entries(dir.path()).size(), 1); // the part file
        QFile taken(dir.filePath(QStringLiteral("Player.zip")));
        QVERIFY(taken.open(QIODevice::WriteOnly));
        taken.write("mine");
        taken.close();
        // Player.zip and Player.1.zip were both free at the start and are taken now, so the result
        // has to be Player.2.zip.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("Player.1.zip")));

        QVERIFY(watch.waitEnd());
        QVERIFY(manager.succeeded);
        QCOMPARE(manager.url, targetDir + QStringLiteral("Player.2.zip"));
        QVERIFY(readFile(manager.url) == pattern(3000));
        QCOMPARE(readFile(taken.fileName()), QByteArray("mine"));
    }

    void progressDialog()
    {
        server().setReply(PlayerPath, HttpTestServer::Reply::hangAfter(pattern(100000), 20000));
        QWidget parent;
        CDownloadManager manager;
        manager.showProgress = true;
        manager.parentWidget = &parent;
        manager.targetDir = targetDir;
        manager.url = urlOf(PlayerPath);
        Watch watch(manager);
        manager.schedule();
        QTRY_VERIFY(manager.progressDlg);
        // A QPointer turns null when the dialog is deleted, which the test can observe after the
        // manager has dropped its own pointer.
        QPointer<CDlProgressBarDlg> dlg = manager.progressDlg;
        QCOMPARE(dlg->parentWidget(), &parent);
        QVERIFY(dlg->isVisible());
        QCOMPARE(manager.progressWnd, dlg->progressWnd);
        QTRY_COMPARE(entries(dir.path()).size(), 1); // data has arrived

        // A press without a release is enough, so the dialog reacts to the press and not to a full
        // click.
        QTest::mousePress(dlg->cancelButton, Qt::LeftButton);
        QCOMPARE(watch.canceled.count(), 1);
        QCOMPARE(watch.finished.count(), 0);
        // The manager lets go of the dialog at once, but the dialog is deleted later, since it is
        // still handling its button's mouse event. That is why the check on dlg has to wait.
        QVERIFY(!manager.progressDlg);
        QVERIFY(!manager.progressWnd);
        QTRY_VERIFY(dlg.isNull());
        QCOMPARE(entries(dir.path()), QStringList());
    }

    void progressDialogClosedAtEnd()
    {
        server().setReply(PlayerPath, HttpTestServer::Reply::file(pattern(10000)));
        CDlProgressBarWnd own; // a window set by the client comes back afterwards
        CDownloadManager manager;
        manager.showProgress = true;
        manager.progressWnd = &own;
        manager.targetDir = targetDir;
        manager.url = urlOf(PlayerPath);
        Watch watch(manager);
        QPointer<CDlProgressBarDlg> dlg;
        // Overwrites dlg with the manager's pointer at the moment of finished. The last check thus
        // holds if the manager has dropped the dialog by then, or once the dialog is deleted.
        connect(&manager, &CDownloadManager::finished, this, [&] { dlg = manager.progressDlg; });
        // Called directly so that the dialog already exists on the next line.
        manager.execute();
        dlg = manager.progressDlg;
        QVERIFY(dlg);
        // While the dialog is open its window takes the place of the client's; the later check on
        // own shows that the client's window is put back.
        QCOMPARE(manager.progressWnd, dlg->progressWnd);
        QVERIFY(watch.waitEnd());
        QCOMPARE(watch.finished.count(), 1);
        QVERIFY(manager.succeeded);
        QVERIFY(!manager.progressDlg);
        QCOMPARE(manager.progressWnd, &own);
        QTRY_VERIFY(dlg.isNull());
    }

private:
    // One directory for the whole run, removed with the test object; init() empties it between
    // tests.
    QTemporaryDir dir;
    QString targetDir;
};

// Creates the application object, which the widget tests need, and runs the slots. The .moc file
// has to be included after the class because Q_OBJECT is used in a source file and not in a
// header.
QTEST_MAIN(TestDownload)
#include "tst_download.moc"
