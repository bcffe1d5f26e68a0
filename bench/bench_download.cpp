// Downloads a generated file from a local HTTP server with CDownloadManager
// (a progress window attached, as the wizard does; the file checked against
// a signed manifest as the installer does) and with `curl -o`, each in a
// process of its own, and prints time, throughput and peak memory.
//
//   bench_download [--size MiB] [--rounds N] [--dir DIR] [--no-window] [--no-verify]
//   bench_download [--size MiB] --resume     (a transfer broken at 90 %, resumed)
//   bench_download [--size MiB] --serve SECONDS   (only serves; prints the URL)

#include "download/DlProgressBarWnd.h"
#include "download/DownloadManager.h"
#include "download/RepositoryManifest.h"

#include "HttpTestServer.h"

#include <QApplication>
#include <QNetworkReply>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// One program plays both sides. The parent creates the signed manifest, serves the generated file
// from a second thread and, for each round, starts this executable again with --client and then
// curl, or the reverse. The client prints key=value pairs to its standard output, which spawn()
// sends to a file and field() picks apart, while the kernel's accounting supplies CPU time and
// peak memory. The content is checked after each process has ended, so checking costs no measured
// time. The --resume run differs: it uses a manager inside the parent, twice on the same folder,
// and judges it by the bytes the server sent.
extern char **environ;

namespace {

// makeManifest() lists this file as "Win/Large.zip" and loadManifest() cuts the URL before "Win/",
// so the three have to change together.
const QString FilePath = QStringLiteral("/Setup_install/Win/Large.zip");

// Takes the field name with its colon. From "VmRSS:   12345 kB" the name is cut off, the rest
// trimmed and its first word returned, 12345. The result is -1 when the file cannot be opened or
// has no such line.
qint64 statusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Child: one download with the manager. Prints "key=value" pairs.
// As the installer: the trusted key, then the signed manifest that
// makeManifest() wrote into `dir`, for the repository that holds `url`.
bool loadManifest(const QString &dir, const QString &url)
{
    QFile pub(dir + QStringLiteral("/repo.pub")), list(dir + QStringLiteral("/SHA256SUMS")),
        sig(dir + QStringLiteral("/SHA256SUMS.minisig"));
    if (!pub.open(QIODevice::ReadOnly) || !list.open(QIODevice::ReadOnly) || !sig.open(QIODevice::ReadOnly))
        return false;
    // This list is global to the process, so each process that checks downloads has to load the
    // keys for itself.
    TrustedRepositoryKeys = QStringList{QString::fromLatin1(pub.readAll())};
    QString error;
    if (!RepositoryManifest.Load(list.readAll(), sig.readAll(), TrustedRepositoryKeys,
                                 QUrl(url.left(url.indexOf(QLatin1String("Win/")))), &error)) {
        std::fprintf(stderr, "manifest: %s\n", qPrintable(error));
        return false;
    }
    return true;
}

// Arguments by position after --client: URL, target folder, "window" or "nowindow", manifest
// folder. An empty manifest folder means no manifest is loaded. The exit code is 0 only for a
// successful download, and spawn() relies on that.
int runClient(int argc, char **argv, const QStringList &args)
{
    const QString url = args.value(2);
    const QString dir = args.value(3);
    const bool window = args.value(4) != QLatin1String("nowindow");
    const QString manifestDir = args.value(5);

    QApplication app(argc, argv);
    if (!manifestDir.isEmpty()) {
        // As the installer: the trusted key, then the manifest, loaded before
        // the download (not timed).
        if (!loadManifest(manifestDir, url))
            return 1;
    }
    CDlProgressBarWnd wnd;
    CDownloadManager manager;
    if (window) {
        wnd.resize(400, 80);
        wnd.show();
        manager.progressWnd = &wnd;
    }
    manager.targetDir = dir + QLatin1Char('/');
    manager.url = url;
    // Lets the window's pending show and paint events run first, so that their memory belongs to
    // the idle figure and not to the download.
    QCoreApplication::processEvents();
    // The baseline is read once the application, window and manifest exist; the parent subtracts
    // it from the peak to get what the transfer itself added.
    const qint64 idleKb = statusKb("VmRSS:");

    QElapsedTimer timer;
    QObject::connect(&manager, &CDownloadManager::finished, &app, &QCoreApplication::quit);
    timer.start();
    // What schedule() queues, called here so that the reply's progress
    // notifications can be counted.
    manager.execute();
    int notifications = 0;
    // The reply belongs to the running request, so this connection can only be made after
    // execute(). The count is read after the event loop has ended.
    QObject::connect(manager.reply, &QNetworkReply::downloadProgress, [&notifications] { ++notifications; });
    app.exec();
    const qint64 ms = timer.elapsed();
    // The pairs are separated by single spaces because field() splits on them. After a success
    // manager.url holds the path of the local file, which the parent hands to verify(). The parent
    // reads only ms, idle_kb and file, and takes the peak from wait4() instead of hwm_kb.
    std::printf("ok=%d ms=%lld idle_kb=%lld hwm_kb=%lld notifications=%d file=%s\n", manager.succeeded ? 1 : 0, ms,
                idleKb, statusKb("VmHWM:"), notifications, qPrintable(manager.url));
    if (!manager.succeeded)
        std::fprintf(stderr, "%s", qPrintable(manager.resultText));
    return manager.succeeded ? 0 : 1;
}

struct Run
{
    // Starts as false, so a process that could not be started counts as failed without further
    // steps.
    bool ok = false;
    double transferSec = 0; // as the client measured it
    double wallSec = 0;     // the whole process
    double cpuSec = 0;      // user + system
    qint64 maxRssKb = 0;
    // Stays -1 for curl, which reports no idle figure; the table then shows "-".
    qint64 idleKb = -1;
    QString output;
};

// Runs a command to its end with standard output sent to outputFile, and blocks meanwhile.
// Standard error is inherited, so the clients' error messages still reach the terminal.
Run spawn(const QStringList &command, const QString &outputFile)
{
    Run run;
    std::vector<QByteArray> storage;
    std::vector<char *> argv;
    for (const QString &arg : command)
        storage.push_back(arg.toLocal8Bit());
    // The pointers are taken in a second loop, when storage no longer grows, and storage has to
    // outlive the spawn call because argv only points into it.
    for (QByteArray &arg : storage)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray out = outputFile.toLocal8Bit();
    // Opened in the child as descriptor 1. O_TRUNC drops the previous run's output, so an old
    // result can't be read as a new one.
    posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    // Searches PATH, which is how plain "curl" is found. It returns an error number instead of
    // setting errno, hence the comparison with 0.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return run;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage = {};
    // wait4() gives the resource usage of this one child, whereas RUSAGE_CHILDREN would mix all
    // the earlier rounds into the peak. A wait interrupted by a signal is repeated.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.wallSec = timer.nsecsElapsed() / 1e9;
    run.maxRssKb = usage.ru_maxrss;
    run.cpuSec = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // A child ended by a signal has no exit code and counts as failed.
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    QFile file(outputFile);
    if (file.open(QIODevice::ReadOnly))
        run.output = QString::fromLocal8Bit(file.readAll()).trimmed();
    return run;
}

// Compares the file with freshly generated data in blocks of 1 MiB, so neither is held in memory
// whole. The size is compared first, which also rejects a file with extra bytes at its end.
bool verify(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() != size)
        return false;
    const qint64 block = 1 << 20;
    for (qint64 offset = 0; offset < size; offset += block) {
        const qint64 n = qMin(block, size - offset);
        if (file.read(n) != HttpTestServer::generated(offset, n))
            return false;
    }
    return true;
}

// Matches the key together with "=", at the start of a pair: "ms" in "ok=1 ms=850" gives "850". A
// missing key gives an empty string, which the callers' number conversions turn into 0.
QString field(const QString &output, const QString &key)
{
    for (const QString &pair : output.split(QLatin1Char(' '))) {
        if (pair.startsWith(key + QLatin1Char('=')))
            return pair.mid(key.size() + 1);
    }
    return QString();
}

// Sorts its own copy, so the caller's values keep their round order. {3, 1, 2} gives 2, {4, 1, 3,
// 2} gives 2.5, and an empty list gives 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

// A signed manifest listing the generated file, in dir (key pair included).
bool makeManifest(const QString &dir, qint64 size)
{
    // Hashes the same generator output that verify() compares with, block by block, so the file
    // never has to exist on this side.
    CSha256 hash;
    const qint64 block = 1 << 20;
    for (qint64 offset = 0; offset < size; offset += block) {
        const QByteArray data = HttpTestServer::generated(offset, qMin(block, size - offset));
        hash.Add(data.constData(), data.size());
    }
    QFile list(dir + QStringLiteral("/SHA256SUMS"));
    if (!list.open(QIODevice::WriteOnly))
        return false;
    list.write("release=1\nexpires="
               + QDateTime::currentDateTimeUtc().addDays(1).toString(Qt::ISODate).toLatin1() + '\n');
    // One entry is the hash in hex, the size in bytes and the path relative to the repository.
    list.write(hash.Result().toHex() + ' ' + QByteArray::number(size) + " Win/Large.zip\n");
    // Closing flushes the text to disk; minisign opens the file by name and would otherwise sign
    // incomplete content.
    list.close();
    const auto run = [](const QStringList &args) {
        QProcess p;
        p.start(QStringLiteral("minisign"), args);
        return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    };
    // minisign does not overwrite an existing key pair unless forced, so leftovers are removed
    // first.
    QFile::remove(dir + QStringLiteral("/repo.pub"));
    QFile::remove(dir + QStringLiteral("/repo.key"));
    // -W creates the key without a password, so neither command stops at a prompt. Signing needs
    // the key from the first command and writes SHA256SUMS.minisig beside the list, the name
    // loadManifest() opens.
    return run({QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"), dir + QStringLiteral("/repo.pub"),
                QStringLiteral("-s"), dir + QStringLiteral("/repo.key")})
        && run({QStringLiteral("-S"), QStringLiteral("-s"), dir + QStringLiteral("/repo.key"), QStringLiteral("-m"),
                list.fileName()});
}

// One download with a manager in this process; returns whether it succeeded.
bool downloadOnce(CDownloadManager &manager)
{
    // schedule() only queues the start, so finished() arrives while the loop is running; a quit()
    // before exec() would have no effect. The connection ends with this local loop, which lets the
    // same manager be used for another attempt.
    QEventLoop loop;
    QObject::connect(&manager, &CDownloadManager::finished, &loop, &QEventLoop::quit);
    manager.schedule();
    loop.exec();
    return manager.succeeded;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    // Has to be set before an application object exists. The children inherit it through environ,
    // so the progress window needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Branches off before the QCoreApplication below, because a process can have only one
    // application object and the client needs a QApplication.
    if (args.value(1) == QLatin1String("--client"))
        return runClient(argc, argv, args);

    QCoreApplication app(argc, argv);
    qint64 sizeMiB = 512;
    int rounds = 3;
    bool window = true;
    bool verifying = true;
    bool resumeRun = false;
    int serveSeconds = 0;
    QString dirArg;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--size"))
            sizeMiB = args.value(++i).toLongLong();
        else if (args[i] == QLatin1String("--rounds"))
            rounds = args.value(++i).toInt();
        else if (args[i] == QLatin1String("--dir"))
            dirArg = args.value(++i);
        else if (args[i] == QLatin1String("--no-window"))
            window = false;
        else if (args[i] == QLatin1String("--no-verify"))
            verifying = false;
        else if (args[i] == QLatin1String("--resume"))
            resumeRun = true;
        else if (args[i] == QLatin1String("--serve"))
            serveSeconds = args.value(++i).toInt();
        else {
            std::fprintf(stderr,
                         "usage: %s [--size MiB] [--rounds N] [--dir DIR] [--no-window] [--no-verify] [--resume] "
                         "[--serve SECONDS]\n",
                         argv[0]);
            return 2;
        }
    }
    // MiB to bytes: the default 512 becomes 536870912.
    const qint64 size = sizeMiB << 20;

    // With --dir the files go to a file system of the caller's choice. The folder and its contents
    // are removed when tempDir is destroyed.
    QTemporaryDir tempDir(dirArg.isEmpty() ? QDir::tempPath() + QStringLiteral("/bench-download-XXXXXX")
                                           : dirArg + QStringLiteral("/bench-download-XXXXXX"));
    if (!tempDir.isValid()) {
        std::fprintf(stderr, "cannot create a work directory\n");
        return 1;
    }

    // The server runs in a thread of its own while this one waits for the
    // clients.
    QThread serverThread;
    // Created without a parent, since Qt refuses to move an object that has one to another thread.
    auto *server = new HttpTestServer;
    server->moveToThread(&serverThread);
    serverThread.start();
    quint16 port = 0;
    // Runs the lambda in the server's thread and waits for it, so the captured references stay
    // valid and port is set on return. A port still 0 means that listening failed. Called from the
    // server's own thread, this connection type would deadlock.
    QMetaObject::invokeMethod(
        server,
        [&] {
            server->setReply(FilePath, HttpTestServer::Reply::large(size));
            if (server->start())
                port = server->serverPort();
        },
        Qt::BlockingQueuedConnection);
    if (!port) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
        return 1;
    }
    const QString url = QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(FilePath);
    if (serveSeconds > 0) {
        std::printf("%s\n", qPrintable(url));
        // Output to a pipe is buffered, and a script waiting for the URL would not see it before
        // the sleep ends.
        std::fflush(stdout);
        QThread::sleep(unsigned(serveSeconds));
        return 0;
    }
    const QString outputFile = tempDir.filePath(QStringLiteral("client.out"));
    // The resume run loads the manifest in any case, so it is created even with --no-verify.
    if ((verifying || resumeRun) && !makeManifest(tempDir.path(), size)) {
        std::fprintf(stderr, "cannot write the signed manifest (minisign)\n");
        return 1;
    }

    if (resumeRun) {
        // The first request breaks off (connection reset) after 90 % of the
        // file; the server answers a Range request with the rest. The second
        // attempt, as the installer's retry, must fetch only what is missing.
        QMetaObject::invokeMethod(
            server,
            [&] {
                HttpTestServer::Reply reply = HttpTestServer::Reply::large(size);
                // Multiplied before dividing, since 9 / 10 alone is 0 in integers. For 512 MiB
                // this is 483183820 bytes, which leaves 53687092 for the retry.
                reply.sendLimit = size * 9 / 10;
                reply.ending = HttpTestServer::Reply::Ending::Reset;
                reply.ranges = true;
                // The ETag lets an HTTP client make sure that the rest it asks for belongs to the
                // same file as the part it already has.
                reply.headers.append(HttpTestServer::Header("ETag", "\"bench\""));
                server->setReply(FilePath, reply);
            },
            Qt::BlockingQueuedConnection);
        if (!loadManifest(tempDir.path(), url))
            return 1;
        // The server's counter runs on across requests and is read in the server's thread; the
        // retry's share is therefore the difference of two readings.
        const auto sent = [&] {
            qint64 bytes = 0;
            QMetaObject::invokeMethod(server, [&] { bytes = server->bodyBytesSent(); }, Qt::BlockingQueuedConnection);
            return bytes;
        };
        const QString dir = tempDir.filePath(QStringLiteral("resume"));
        QDir().mkpath(dir);
        CDownloadManager manager;
        manager.targetDir = dir + QLatin1Char('/');
        manager.url = url;
        QElapsedTimer timer;
        timer.start();
        const bool first = downloadOnce(manager);
        const qint64 firstMs = timer.restart();
        const qint64 sentFirst = sent();
        // The field can hold a local path after an attempt, so the address is set again. The
        // target folder is left as it is, since the partial file there is what the retry
        // continues.
        manager.url = url;
        const bool second = downloadOnce(manager);
        const qint64 secondMs = timer.elapsed();
        const qint64 sentSecond = sent() - sentFirst;
        // A first attempt that succeeds makes the run fail too, because nothing would then have
        // been resumed.
        const bool ok = !first && second && verify(manager.url, size);
        std::printf("file: %lld MiB from %s, broken off after 90 %%, verified against a signed manifest\n", sizeMiB,
                    qPrintable(url));
        std::printf("first attempt:  %s after %.3f s, server sent %lld bytes (%.1f %%)\n",
                    first ? "succeeded (unexpected)" : "broke off", firstMs / 1000.0, sentFirst, 100.0 * sentFirst / size);
        std::printf("retry:          %s after %.3f s, server sent %lld bytes (%.1f %% of the file)\n",
                    second ? "complete" : "FAILED", secondMs / 1000.0, sentSecond, 100.0 * sentSecond / size);
        // About 10 % is missing after the break, so the limit leaves some 5 % of the file for data
        // that was sent but lost in the reset. Missing this goal is only printed; the exit code
        // depends on ok.
        std::printf("goal    retry transfers at most 15 %% of the file: %s\n",
                    ok && sentSecond <= size * 15 / 100 ? "met" : "NOT met");
        // The server is deleted in the thread it lives in, as Qt requires for objects with
        // sockets, and the wait makes sure this is done before the thread's loop is told to quit.
        QMetaObject::invokeMethod(server, [server] { delete server; }, Qt::BlockingQueuedConnection);
        serverThread.quit();
        serverThread.wait();
        return ok ? 0 : 1;
    }

    std::printf("file: %lld MiB from %s, %d rounds, progress window: %s, checked against a signed manifest: %s\n",
                sizeMiB, qPrintable(url), rounds, window ? "yes" : "no", verifying ? "yes" : "no");
    std::printf("%-6s %-8s %10s %10s %10s %10s %12s %10s\n", "round", "client", "transfer", "process", "cpu",
                "MiB/s", "peak RSS", "above idle");

    std::vector<double> qtSec, curlSec, qtRss, curlRss, qtAbove;
    bool allOk = true;
    std::vector<double> pairedRatio;
    for (int round = 1; round <= rounds; ++round) {
        const auto runManager = [&] {
            const QString qtDir = tempDir.filePath(QStringLiteral("qt"));
            QDir().mkpath(qtDir);
            // Starts this same executable as the client. Without verification the last argument is
            // an empty string, which runClient() takes as no manifest.
            Run run = spawn({QCoreApplication::applicationFilePath(), QStringLiteral("--client"), url, qtDir,
                             window ? QStringLiteral("window") : QStringLiteral("nowindow"),
                             verifying ? tempDir.path() : QString()},
                            outputFile);
            run.ok = run.ok && verify(field(run.output, QStringLiteral("file")), size);
            run.transferSec = field(run.output, QStringLiteral("ms")).toDouble() / 1000.0;
            run.idleKb = field(run.output, QStringLiteral("idle_kb")).toLongLong();
            // Removed after the check, so the next round starts from an empty folder with nothing
            // to resume.
            QDir(qtDir).removeRecursively();
            return run;
        };
        const auto runCurl = [&] {
            const QString curlFile = tempDir.filePath(QStringLiteral("curl.zip"));
            // -s with -S hides the progress meter but keeps error messages. -w prints the total
            // time in the key=value form that field() reads, already in seconds, where the manager
            // reports milliseconds.
            Run run = spawn({QStringLiteral("curl"), QStringLiteral("-s"), QStringLiteral("-S"), QStringLiteral("-o"),
                             curlFile, QStringLiteral("-w"), QStringLiteral("time=%{time_total}"), url},
                            outputFile);
            run.ok = run.ok && verify(curlFile, size);
            run.transferSec = field(run.output, QStringLiteral("time")).toDouble();
            QFile::remove(curlFile);
            return run;
        };
        // Taking turns at going first.
        Run qt, curl;
        // Odd rounds start with the manager, even ones with curl, so that effects of the order,
        // such as warm caches, don't always favour the same client. An even number of rounds
        // balances this fully.
        if (round % 2) {
            qt = runManager();
            curl = runCurl();
        } else {
            curl = runCurl();
            qt = runManager();
        }

        const double mib = double(size) / (1 << 20);
        for (const auto &entry : {std::make_pair("manager", &qt), std::make_pair("curl", &curl)}) {
            const Run &r = *entry.second;
            // Both figures are in KiB: a peak of 61440 over an idle 40960 gives "20.0 MiB".
            const QString above = r.idleKb >= 0 ? QString::number((r.maxRssKb - r.idleKb) / 1024.0, 'f', 1) + " MiB"
                                                : QStringLiteral("-");
            std::printf("%-6d %-8s %9.3fs %9.3fs %9.3fs %10.1f %8.1f MiB %10s%s\n", round, entry.first,
                        r.transferSec, r.wallSec, r.cpuSec, r.transferSec > 0 ? mib / r.transferSec : 0.0,
                        r.maxRssKb / 1024.0,
                        qPrintable(above), r.ok ? "" : "  FAILED");
        }
        // A failed round still enters the medians below, but makes the program exit with 1.
        allOk = allOk && qt.ok && curl.ok;
        qtSec.push_back(qt.transferSec);
        curlSec.push_back(curl.transferSec);
        qtRss.push_back(qt.maxRssKb / 1024.0);
        curlRss.push_back(curl.maxRssKb / 1024.0);
        qtAbove.push_back((qt.maxRssKb - qt.idleKb) / 1024.0);
        // Both clients fetch the same size, so the inverse ratio of times is the throughput ratio:
        // curl 0.9 s against manager 1.0 s gives 0.90. The check avoids a division by zero.
        if (qt.transferSec > 0)
            pairedRatio.push_back(curl.transferSec / qt.transferSec);
    }

    const double mib = double(size) / (1 << 20);
    const double qtRate = mib / median(qtSec);
    const double curlRate = mib / median(curlSec);
    std::printf("\nmedian  manager: %.3f s, %.1f MiB/s, peak RSS %.1f MiB (%.1f MiB above idle)\n", median(qtSec),
                qtRate, median(qtRss), median(qtAbove));
    std::printf("median  curl:    %.3f s, %.1f MiB/s, peak RSS %.1f MiB\n", median(curlSec), curlRate,
                median(curlRss));
    // The second figure compares the clients within each round first, so a machine that slows down
    // between rounds distorts it less than the ratio of the medians.
    std::printf("ratio   throughput manager/curl: %.2f of the medians, %.2f median of the rounds (goal >= 0.90)\n",
                qtRate / curlRate, median(pairedRatio));
    std::printf("ratio   peak RSS manager/curl:   %.2f\n", median(qtRss) / median(curlRss));
    // Throughput must reach 0.9 by both ratios. The goals are reported only; the exit code depends
    // on whether the downloads succeeded with the right content.
    std::printf("goal    peak above idle < 64 MiB: %s; throughput >= 0.9 of curl: %s\n",
                median(qtAbove) < 64 ? "met" : "NOT met",
                qtRate / curlRate >= 0.9 && median(pairedRatio) >= 0.9 ? "met" : "NOT met");

    QMetaObject::invokeMethod(server, [server] { delete server; }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
    if (!allOk) {
        std::fprintf(stderr, "a download failed or its content was wrong\n");
        return 1;
    }
    return 0;
}
