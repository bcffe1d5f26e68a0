// A whole Linux installation from the demo server, with a package of 1 GiB,
// measured from the point of view of the window: a timer ticks every 10 ms in
// the event loop, and the longest gap between two ticks is how long the
// window could not repaint. Then the same packages with curl and unzip, in
// the same run. Then, into the same folder, an update that succeeds, one that
// fails at its very last change and one cancelled as it begins to finalize:
// how much more disk space than the installation itself the staging takes,
// how long a commit and a rollback take, and whether a rollback leaves the
// earlier installation exactly as it was. Runs as the sandbox's user
// (bench/run-bench-install.sh); prints its figures.
//
//   bench_install [rounds]

#include "branding/OemBrand.h"
#include "config/InstallData.h"
#include "config/SetupConfig.h"
#include "download/RepositoryManifest.h"
#include "engine/SetupManager.h"
#include "tests/e2e/EngineDriver.h"
#include "translation/Translation.h"
#include "wizard/PwdDlg.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMutex>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#if __has_include("engine/unix/RootSteps.h")
#include "engine/unix/RootSteps.h"
#include "engine/unix/UnixSetupManager.h"
#define BENCH_ROOT_UNPACK 1
#endif

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include <poll.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

QString readPassword()
{
    QFile file(qEnvironmentVariable("SANDBOX_PASSWORD_FILE"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readLine()).trimmed();
}

// One clock for the whole program: the log's lines and the runs' ends are
// timed against it.
QElapsedTimer benchClock;

// The engine's log (category "setup"), every line with its time: the
// commit's and the rollback's root commands are found in it. All of it is
// kept; only what QT_LOGGING_RULES asked for is printed.
struct LogLine
{
    qint64 ns;
    QString text;
};
std::vector<LogLine> setupLog;
QMutex setupLogMutex;
QtMessageHandler previousHandler = nullptr;
QLoggingCategory::CategoryFilter previousFilter = nullptr;
bool echoSetupInfo = false;
bool echoSetupDebug = false;

void keepSetupLines(QLoggingCategory *category)
{
    if (previousFilter)
        previousFilter(category);
    if (qstrcmp(category->categoryName(), "setup") == 0) {
        echoSetupInfo = category->isInfoEnabled();
        echoSetupDebug = category->isDebugEnabled();
        category->setEnabled(QtInfoMsg, true);
        category->setEnabled(QtDebugMsg, true);
    }
}

void keepSetupLine(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (context.category && qstrcmp(context.category, "setup") == 0) {
        {
            QMutexLocker lock(&setupLogMutex);
            setupLog.push_back({benchClock.nsecsElapsed(), text});
        }
        if ((type == QtInfoMsg && !echoSetupInfo) || (type == QtDebugMsg && !echoSetupDebug))
            return;
    }
    if (previousHandler)
        previousHandler(type, context, text);
}

// The time of the first log line at or after `from` that `match` takes, and
// the line; -1 when there is none.
qint64 loggedAt(qint64 from, const std::function<bool(const QString &)> &match, QString *line = nullptr)
{
    QMutexLocker lock(&setupLogMutex);
    for (const LogLine &l : setupLog)
        if (l.ns >= from && match(l.text)) {
            if (line)
                *line = l.text;
            return l.ns;
        }
    return -1;
}

// Bytes in use on the file system that holds `path`.
qint64 usedBytes(const QByteArray &path)
{
    struct statvfs fs;
    if (::statvfs(path.constData(), &fs) != 0)
        return -1;
    return qint64(fs.f_blocks - fs.f_bfree) * qint64(fs.f_frsize);
}

// The event loop's pulse: the longest time between two ticks, and what the
// engine was doing then. Every tick also samples the space in use on the
// installation folder's file system, whose peak is what the run needed.
struct Pulse
{
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = -1;
    qint64 longest = 0;
    QString during;
    QString step;
    QByteArray diskPath;
    qint64 diskPeak = -1;

    void start()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            // Long gaps on stderr too, to be matched against the log's
            // times (QT_MESSAGE_PATTERN="%{time process} %{message}").
            if (last >= 0 && now - last > 50000000)
                qInfo("tick gap of %lld ms ended during \"%s\"", (now - last) / 1000000, qPrintable(step));
            if (last >= 0 && now - last > longest) {
                longest = now - last;
                during = step;
            }
            last = now;
            if (!diskPath.isEmpty())
                diskPeak = qMax(diskPeak, usedBytes(diskPath));
        });
        clock.start();
        timer.start();
    }
    void stop() { timer.stop(); }
};

// The reference: a process of its own that does nothing but wake every
// 10 ms, in the same period. Its longest gap is how long the machine itself
// kept an idle program from running (the scheduler, the file system, the
// host), whatever the installer does.
struct Reference
{
    pid_t pid = -1;
    int stop = -1;   // closed by the parent: the period is over
    int result = -1; // the child's longest gap, in microseconds

    void start()
    {
        int stopPipe[2], resultPipe[2];
        if (::pipe(stopPipe) != 0 || ::pipe(resultPipe) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            ::close(stopPipe[1]);
            ::close(resultPipe[0]);
            // Only calls that are safe after fork() in a threaded program.
            long long longest = 0, last = -1;
            pollfd fd{stopPipe[0], POLLIN, 0};
            for (;;) {
                const int ready = ::poll(&fd, 1, 10);
                timespec now;
                ::clock_gettime(CLOCK_MONOTONIC, &now);
                const long long us = now.tv_sec * 1000000LL + now.tv_nsec / 1000;
                if (last >= 0 && us - last > longest)
                    longest = us - last;
                last = us;
                if (ready != 0)
                    break;
            }
            (void)!::write(resultPipe[1], &longest, sizeof longest);
            ::_exit(0);
        }
        ::close(stopPipe[0]);
        ::close(resultPipe[1]);
        stop = stopPipe[1];
        result = resultPipe[0];
    }

    double stopMs()
    {
        if (pid <= 0)
            return -1;
        ::close(stop);
        long long longest = -1000;
        if (::read(result, &longest, sizeof longest) != sizeof longest)
            longest = -1000;
        ::close(result);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
        return longest / 1000.0;
    }
};

// One installation run: its outcome and time, the longest tick gap, and
// the space in use on the folder's file system before, at the peak and after.
struct Measured
{
    QString outcome; // the first line of the last message
    double wallS = 0;
    double gapMs = 0;
    QString gapDuring;
    qint64 usedBefore = -1;
    qint64 usedPeak = -1;
    qint64 usedAfter = -1;
    qint64 startNs = 0;
    qint64 doneNs = -1;

    bool succeeded() const
    {
        return outcome.startsWith(QStringLiteral("Successfull")) && !outcome.contains(QStringLiteral("Missing"));
    }
    bool diskKnown() const { return usedBefore >= 0 && usedPeak >= 0 && usedAfter >= 0; }
    double peakMiB() const { return (usedPeak - usedBefore) / 1048576.0; }
    double finalMiB() const { return (usedAfter - usedBefore) / 1048576.0; }
    // What the run needed beyond what it leaves: the staging's cost.
    double extraMiB() const { return (usedPeak - usedAfter) / 1048576.0; }
};

// An update whose changes were undone: how long from the fault (or the
// cancel) to done(), how long the rollback's root command took, and whether
// the installation is the earlier one afterwards.
struct Undone
{
    bool ran = false;
    QString outcome;
    QString why;          // when the figures are missing: why
    double toDoneS = -1;  // fault or cancel to done()
    double toRollbackS = -1; // fault or cancel to the rollback's start
    double rollbackS = -1;
    double refusedStepS = -1; // the refused root step: what starting one costs
    bool rolledBack = false; // the engine said so
    bool sameState = false;
    QStringList differences;
};

struct Round
{
    Measured first;
    double referenceGapMs = 0;
    double toolsS = 0;
    bool toolsOk = false;
    int packages = 0;
    Measured update;
    double updateReferenceGapMs = 0;
    double commitS = -1;
    Undone failed;
    Undone cancelled;
};

std::unique_ptr<CSetupConfig> config;
std::unique_ptr<CSetupManager> engine;

bool configure()
{
    startConfiguration(config, engine);
    QElapsedTimer wait;
    wait.start();
    while (!config->m_finished && wait.elapsed() < 60000)
        QTest::qWait(20);
    return config->m_finished && config->m_online;
}

// Runs one engine step to its end, answering the password prompt; returns
// its last message. `onMessage` sees every message as it comes.
QString run(void (CSetupManager::*step)(), const QString &password, Pulse *pulse,
            const std::function<void(const QString &)> &onMessage = {}, qint64 *doneNs = nullptr)
{
    PromptAnswerer answerer({password});
    QString last;
    QObject::connect(engine.get(), &CSetupManager::message, &answerer, [&](const QString &text) {
        last = text;
        if (pulse)
            pulse->step = text;
        if (onMessage)
            onMessage(text);
    });
    QObject::connect(engine.get(), &CSetupManager::done, &answerer, [&] {
        if (doneNs)
            *doneNs = benchClock.nsecsElapsed();
    });
    QSignalSpy done(engine.get(), &CSetupManager::done);
    (engine.get()->*step)();
    while (done.isEmpty())
        done.wait(100);
    return last;
}

// A default installation into `dir` (an update when it holds one already),
// with the pulse and the disk sampled meanwhile.
Measured install(const QString &dir, const QString &password, Reference *reference = nullptr,
                 const std::function<void(const QString &)> &onMessage = {})
{
    Measured m;
    if (!configure()) {
        m.outcome = QStringLiteral("no configuration from the demo server");
        return m;
    }
    chooseDefaultInstallation();
    engine->SetInstallDir(dir);
    // Before the first installation the folder is not there yet: the
    // nearest folder above it is on the same file system.
    QString probe = dir;
    while (!QFileInfo(probe).isDir())
        probe = QFileInfo(probe).path();
    if (reference)
        reference->start();
    Pulse pulse;
    pulse.diskPath = QFile::encodeName(probe);
    m.usedBefore = usedBytes(pulse.diskPath);
    pulse.diskPeak = m.usedBefore;
    pulse.start();
    QElapsedTimer clock;
    clock.start();
    m.startNs = benchClock.nsecsElapsed();
    m.outcome = run(&CSetupManager::Install, password, &pulse, onMessage, &m.doneNs).section(QLatin1Char('\n'), 0, 0);
    m.wallS = clock.nsecsElapsed() / 1e9;
    pulse.stop();
    m.usedAfter = usedBytes(pulse.diskPath);
    m.usedPeak = m.usedBefore < 0 || m.usedAfter < 0 || pulse.diskPeak < 0 ? -1 : qMax(pulse.diskPeak, m.usedAfter);
    m.gapMs = pulse.longest / 1e6;
    m.gapDuring = pulse.during;
    return m;
}

// Runs a shell script as root with the sandbox user's password (the
// benchmark's own changes around the installer, never the installer's).
bool asRoot(const QString &password, const QString &script, const QStringList &arguments)
{
    QProcess sudo;
    sudo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sudo.start(QStringLiteral("/usr/bin/sudo"), QStringList{QStringLiteral("-S"), QStringLiteral("-k"), QStringLiteral("-p"),
                                                             QString(), QStringLiteral("/bin/sh"), QStringLiteral("-c"), script,
                                                             QStringLiteral("sh")}
                                                    + arguments);
    if (!sudo.waitForStarted(10000))
        return false;
    sudo.write(password.toUtf8() + '\n');
    sudo.closeWriteChannel();
    return sudo.waitForFinished(60000) && sudo.exitStatus() == QProcess::NormalExit && sudo.exitCode() == 0;
}

// What the installation consists of: every name below the places an
// installation touches, with type, size, modification time, inode, mode,
// owner and link target (folders with type, mode and owner only: putting
// their entries back renames in them, which changes their times), then the
// SHA-256 of every file under 16 MiB in the folder and of the record, the
// list of placed paths and the accepted release. The 1 GiB package's files
// are compared by size, time and inode: a rollback puts the very objects
// back.
QByteArray installationState(const QString &dir, const QString &recordStem)
{
    static const char script[] =
        "find /usr/local /usr/bin /usr/share/applications /etc/udev \\( -type d -printf '%p d %m %u\\n' \\) "
        "-o -printf '%p %y %s %T@ %i %m %u %l\\n' 2>/dev/null | LC_ALL=C sort\n"
        "{ find \"$1\" -type f -size -16M -exec sha256sum {} + ; sha256sum \"$2\".* ; } 2>/dev/null | LC_ALL=C sort\n";
    QProcess sh;
    sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QLatin1String(script), QStringLiteral("sh"), dir, recordStem});
    sh.waitForFinished(300000);
    return sh.readAllStandardOutput();
}

// The lines only in `before` ("-") or only in `after` ("+").
QStringList stateDifferences(const QByteArray &before, const QByteArray &after)
{
    const QList<QByteArray> a = before.split('\n'), b = after.split('\n');
    const std::set<QByteArray> inA(a.begin(), a.end()), inB(b.begin(), b.end());
    QStringList lines;
    for (const QByteArray &line : a)
        if (!inB.count(line))
            lines << QStringLiteral("- ") + QString::fromUtf8(line);
    for (const QByteArray &line : b)
        if (!inA.count(line))
            lines << QStringLiteral("+ ") + QString::fromUtf8(line);
    // By path: a changed name's two lines side by side.
    std::stable_sort(lines.begin(), lines.end(), [](const QString &x, const QString &y) { return x.mid(2) < y.mid(2); });
    return lines;
}

bool isRootFinish(const QString &line, const char *what)
{
    return line.startsWith(QStringLiteral("run as root: ")) && line.contains(QLatin1String(RootFinishOption))
        && line.endsWith(QLatin1Char(' ') + QLatin1String(what));
}

// The root command that completed or undid the run, from the log: seconds
// from its start to the engine's line after it; -1 when not found.
double rootFinishSeconds(qint64 from, const char *what, bool *ok = nullptr)
{
    const qint64 start = loggedAt(from, [what](const QString &l) { return isRootFinish(l, what); });
    if (start < 0)
        return -1;
    QString line;
    const qint64 end = loggedAt(start, [what](const QString &l) {
        return qstrcmp(what, "commit") == 0 ? l.startsWith(QStringLiteral("installation complete"))
                                           : l.startsWith(QStringLiteral("rolled back:")) || l.startsWith(QStringLiteral("the rollback did not complete"));
    }, &line);
    if (ok)
        *ok = line.startsWith(QStringLiteral("installation complete")) || line.startsWith(QStringLiteral("rolled back:"));
    return end < 0 ? -1 : (end - start) / 1e9;
}

// An update into `dir` that is undone after everything was swapped in:
// either its last change fails (root refuses to put the record where the
// benchmark made a folder of that name, once the run says "Finalize
// installation") or it is cancelled at that message.
Undone undoneUpdate(const QString &dir, const QString &password, bool cancel)
{
    Undone u;
    auto *platform = dynamic_cast<CUnixSetupManager *>(engine.get());
    if (!platform) {
        u.why = QStringLiteral("not the Unix engine");
        return u;
    }
    const QString record = platform->RecordPath();
    const QString stem = platform->recordDir + OemFolderName;
    const QByteArray before = installationState(dir, stem);
    const QString finalize = Translate(731);
    qint64 faultNs = -1;
    bool finalized = false;
    bool planted = false;
    const Measured m = install(dir, password, nullptr, [&](const QString &text) {
        if (text != finalize || finalized)
            return;
        finalized = true;
        if (cancel) {
            faultNs = benchClock.nsecsElapsed();
            engine->RequestCancel();
            return;
        }
        // The earlier record aside, a folder in its place: the root step
        // refuses to put a file over a folder, and the record is the run's
        // last change before the commit. Nothing reads it after this point.
        planted = asRoot(password, QStringLiteral("mv -T -- \"$1\" \"$1.bench-aside\" && mkdir -m 755 -- \"$1\""), {record});
    });
    if (!cancel && finalized) {
        // Put back whatever happened.
        if (!asRoot(password,
                    QStringLiteral("if [ -d \"$1\" ] && [ -e \"$1.bench-aside\" ]; then rmdir -- \"$1\" && mv -T -- \"$1.bench-aside\" \"$1\"; fi"),
                    {record}))
            std::fprintf(stderr, "could not put the record %s back\n", qPrintable(record));
        faultNs = loggedAt(m.startNs, [](const QString &l) { return l.startsWith(QStringLiteral("Failed: cannot write the installation record")); });
        // The refused step itself, from its start: a root step that
        // changes nothing, so about what starting one costs.
        qint64 refusedNs = -1;
        for (qint64 from = m.startNs, at; faultNs >= 0
             && (at = loggedAt(from, [&](const QString &l) {
                    return l.startsWith(QStringLiteral("run as root: ")) && l.endsWith(QLatin1Char(' ') + CUnixSetupManager::Q(record));
                })) >= 0 && at < faultNs;
             from = at + 1)
            refusedNs = at;
        if (refusedNs >= 0)
            u.refusedStepS = (faultNs - refusedNs) / 1e9;
    }
    u.ran = true;
    u.outcome = m.outcome;
    if (!finalized)
        u.why = QStringLiteral("no \"Finalize installation\" message");
    else if (!cancel && !planted)
        u.why = QStringLiteral("the record could not be replaced by a folder");
    else if (faultNs < 0)
        u.why = QStringLiteral("no refused record in the log");
    else if (m.doneNs >= 0)
        u.toDoneS = (m.doneNs - faultNs) / 1e9;
    u.rollbackS = rootFinishSeconds(m.startNs, "rollback", &u.rolledBack);
    const qint64 rollbackNs = loggedAt(m.startNs, [](const QString &l) { return isRootFinish(l, "rollback"); });
    if (faultNs >= 0 && rollbackNs >= 0 && u.toDoneS >= 0)
        u.toRollbackS = (rollbackNs - faultNs) / 1e9;
    const QByteArray after = installationState(dir, stem);
    u.differences = stateDifferences(before, after);
    u.sameState = !before.isEmpty() && u.differences.isEmpty();
    return u;
}

void printUndone(const char *what, const Undone &u, bool cancel)
{
    if (!u.ran) {
        std::printf("  %s: not run (%s)\n", what, qPrintable(u.why));
        return;
    }
    std::printf("  %s: outcome \"%s\", %s to done() %.3f s%s (to the rollback's start %.3f s), the rollback command "
                "%.3f s (%s)",
                what, qPrintable(u.outcome), cancel ? "cancel" : "fault", u.toDoneS,
                u.why.isEmpty() ? "" : qPrintable(QStringLiteral(" (") + u.why + QLatin1Char(')')), u.toRollbackS,
                u.rollbackS, u.rolledBack ? "\"rolled back\"" : "NOT reported as rolled back");
    if (!cancel)
        std::printf(", the refused root step %.3f s", u.refusedStepS);
    std::printf("; the installation afterwards: %s\n",
                u.sameState ? "exactly the earlier one (names, types, sizes, times, inodes, modes, owners, small files' SHA-256)"
                            : "DIFFERS from the earlier one");
    for (int i = 0; i < u.differences.size() && i < 20; ++i)
        std::printf("      %s\n", qPrintable(u.differences.at(i)));
    if (u.differences.size() > 20)
        std::printf("      ... %d lines more\n", int(u.differences.size()) - 20);
}

// curl then unzip for every package the installation fetched; seconds, or
// -1 when a tool failed.
double withTools(const QStringList &urls, const QString &dir)
{
    QElapsedTimer clock;
    clock.start();
    for (const QString &url : urls) {
        const QString file = dir + QLatin1Char('/') + url.section(QLatin1Char('/'), -1);
        if (QProcess::execute(QStringLiteral("curl"), {QStringLiteral("-fsS"), QStringLiteral("-o"), file, url}) != 0)
            return -1;
        if (file.endsWith(QStringLiteral(".zip"))
            && QProcess::execute(QStringLiteral("unzip"), {QStringLiteral("-q"), QStringLiteral("-o"), file,
                                                          QStringLiteral("-d"), dir + QStringLiteral("/tree")})
                   > 1)
            return -1;
    }
    return clock.nsecsElapsed() / 1e9;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
#ifdef BENCH_ROOT_UNPACK
    // The engine's unpacking step, run as root, starts this very program.
    if (const int status = RunRootStep(argc, argv); status >= 0)
        return status;
#endif
    benchClock.start();
    QApplication app(argc, argv);
    const int rounds = qMax(1, QString::fromLocal8Bit(argc > 1 ? argv[1] : "1").toInt());
    const QString password = readPassword();
    if (password.isEmpty()) {
        std::fprintf(stderr, "no SANDBOX_PASSWORD_FILE: run through bench/run-bench-install.sh\n");
        return 2;
    }
    previousHandler = qInstallMessageHandler(keepSetupLine);
    previousFilter = QLoggingCategory::installFilter(keepSetupLines);
    LoadTranslationTables(QStringLiteral(":/Setup/Resources/"));
    SetLanguage(0);
    // As the installer does: every download is checked against the signed
    // manifest (when the build has repository keys).
    TrustedRepositoryKeys = CompiledRepositoryKeys();

    std::vector<Round> results;
    for (int r = 0; r < rounds; ++r) {
        Round round;
        // A folder of its own per round: an uninstallation keeps the
        // users' profiles, and a folder holding them is refused.
        const QString dir = QStringLiteral("/usr/local/bin/Oem%1").arg(r + 1);

        Reference reference;
        round.first = install(dir, password, &reference);
        round.referenceGapMs = reference.stopMs();
        const QStringList urls = engine ? engine->downloadQueue : QStringList();
        round.packages = int(urls.size());

        QTemporaryDir tools;
        round.toolsS = withTools(urls, tools.path());
        round.toolsOk = round.toolsS >= 0;

        std::printf("round %d: installation %.2f s (%d packages, outcome \"%s\"), longest tick gap %.0f ms (during \"%s\"; "
                    "an idle process meanwhile: %.0f ms); curl + unzip %.2f s%s\n",
                    r + 1, round.first.wallS, round.packages, qPrintable(round.first.outcome), round.first.gapMs,
                    qPrintable(round.first.gapDuring), round.referenceGapMs, round.toolsS,
                    round.toolsOk ? "" : " (a tool failed)");
        std::printf("  disk, first installation: peak +%.1f MiB, final +%.1f MiB, extra %.1f MiB\n", round.first.peakMiB(),
                    round.first.finalMiB(), round.first.extraMiB());
        std::fflush(stdout);

        if (round.first.succeeded()) {
            // The same packages again over the installation: the old and
            // the new files both exist until the commit.
            Reference updateReference;
            round.update = install(dir, password, &updateReference);
            round.updateReferenceGapMs = updateReference.stopMs();
            round.commitS = rootFinishSeconds(round.update.startNs, "commit");
            std::printf("  update: %.2f s (outcome \"%s\"), commit command %.3f s, longest tick gap %.0f ms (during \"%s\"; "
                        "an idle process meanwhile: %.0f ms); disk: peak +%.1f MiB, final %+.1f MiB, extra %.1f MiB\n",
                        round.update.wallS, qPrintable(round.update.outcome), round.commitS, round.update.gapMs,
                        qPrintable(round.update.gapDuring), round.updateReferenceGapMs, round.update.peakMiB(), round.update.finalMiB(),
                        round.update.extraMiB());
            std::fflush(stdout);
            if (round.update.succeeded()) {
                round.failed = undoneUpdate(dir, password, false);
                printUndone("update failing at its last change (the record refused)", round.failed, false);
                std::fflush(stdout);
                round.cancelled = undoneUpdate(dir, password, true);
                printUndone("update cancelled at \"Finalize installation\"", round.cancelled, true);
                std::fflush(stdout);
            }
        }

        // Uninstalled again for the next round.
        if (configure()) {
            chooseEverything();
            run(&CSetupManager::Uninstall, password, nullptr);
        }
        results.push_back(round);
    }

    std::vector<double> installS, gaps, referenceGaps, ratios, tools;
    std::vector<double> firstPeak, firstFinal, firstExtra, updatePeak, updateFinal, updateExtra, updateS, commit;
    std::vector<double> failedToDone, failedRollback, cancelledToDone, cancelledRollback;
    int rollbacks = 0, exact = 0;
    for (const Round &r : results) {
        if (!r.first.succeeded() || !r.toolsOk)
            continue; // a failed or incomplete round counts for nothing
        installS.push_back(r.first.wallS);
        gaps.push_back(r.first.gapMs);
        referenceGaps.push_back(r.referenceGapMs);
        tools.push_back(r.toolsS);
        ratios.push_back(r.first.wallS / r.toolsS);
        if (r.first.diskKnown()) {
            firstPeak.push_back(r.first.peakMiB());
            firstFinal.push_back(r.first.finalMiB());
            firstExtra.push_back(r.first.extraMiB());
        }
        if (r.update.succeeded()) {
            updateS.push_back(r.update.wallS);
            if (r.update.diskKnown()) {
                updatePeak.push_back(r.update.peakMiB());
                updateFinal.push_back(r.update.finalMiB());
                updateExtra.push_back(r.update.extraMiB());
            }
            if (r.commitS >= 0)
                commit.push_back(r.commitS);
        }
        for (const Undone *u : {&r.failed, &r.cancelled}) {
            if (!u->ran)
                continue;
            ++rollbacks;
            exact += u->sameState && u->rolledBack;
        }
        if (r.failed.toDoneS >= 0)
            failedToDone.push_back(r.failed.toDoneS);
        if (r.failed.rollbackS >= 0)
            failedRollback.push_back(r.failed.rollbackS);
        if (r.cancelled.toDoneS >= 0)
            cancelledToDone.push_back(r.cancelled.toDoneS);
        if (r.cancelled.rollbackS >= 0)
            cancelledRollback.push_back(r.cancelled.rollbackS);
    }
    if (installS.empty()) {
        std::printf("no round succeeded\n");
        return 1;
    }
    std::printf("median of %d successful rounds: installation %.2f s, curl + unzip %.2f s, ratio %.2f (goal <= 1); "
                "longest tick gap %.0f ms (worst %.0f ms; goal <= 100), an idle process's %.0f ms (worst %.0f ms)\n",
                int(installS.size()), median(installS), median(tools), median(ratios), median(gaps),
                *std::max_element(gaps.begin(), gaps.end()), median(referenceGaps),
                *std::max_element(referenceGaps.begin(), referenceGaps.end()));
    std::printf("disk space on the folder's file system (medians): first installation peak +%.1f MiB, final +%.1f MiB, "
                "extra %.1f MiB (%.3f times its final size; goal <= 0.05); update peak +%.1f MiB, final %+.1f MiB, extra "
                "%.1f MiB (%.2f times the first installation's final size; goal <= 1.1)\n",
                median(firstPeak), median(firstFinal), median(firstExtra), median(firstExtra) / median(firstFinal),
                median(updatePeak), median(updateFinal), median(updateExtra), median(updateExtra) / median(firstFinal));
    std::printf("update (medians): %.2f s, commit command %.3f s; failing at its last change: fault to done() %.3f s "
                "(goal <= 2), rollback command %.3f s; cancelled at \"Finalize installation\": cancel to done() %.3f s, rollback "
                "command %.3f s; %d of %d rollbacks left exactly the earlier installation (goal: all)\n",
                median(updateS), median(commit), median(failedToDone), median(failedRollback), median(cancelledToDone),
                median(cancelledRollback), exact, rollbacks);
    engine.reset();
    config.reset();
    return 0;
}
