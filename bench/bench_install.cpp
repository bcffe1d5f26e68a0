// A whole Linux installation from the demo server, with a package of 1 GiB,
// measured from the point of view of the window: a timer ticks every 10 ms in
// the event loop, and the longest gap between two ticks is how long the
// window could not repaint. Then the same packages with curl and unzip, in
// the same run. Runs as the sandbox's user (bench/run-bench-install.sh);
// prints its figures.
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
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#if __has_include("engine/unix/RootSteps.h")
#include "engine/unix/RootSteps.h"
#define BENCH_ROOT_UNPACK 1
#endif

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <memory>
#include <vector>

#include <poll.h>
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

// The event loop's pulse: the longest time between two ticks, and what the
// engine was doing then.
struct Pulse
{
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = -1;
    qint64 longest = 0;
    QString during;
    QString step;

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

struct Round
{
    double installS = 0;
    double gapMs = 0;
    double referenceGapMs = 0;
    QString gapDuring;
    QString outcome;
    double toolsS = 0;
    bool toolsOk = false;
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
// its last message.
QString run(void (CSetupManager::*step)(), const QString &password, Pulse *pulse)
{
    PromptAnswerer answerer({password});
    QString last;
    QObject::connect(engine.get(), &CSetupManager::message, &answerer, [&](const QString &text) {
        last = text;
        if (pulse)
            pulse->step = text;
    });
    QSignalSpy done(engine.get(), &CSetupManager::done);
    (engine.get()->*step)();
    while (done.isEmpty())
        done.wait(100);
    return last;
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

} // namespace

int main(int argc, char **argv)
{
#ifdef BENCH_ROOT_UNPACK
    // The engine's unpacking step, run as root, starts this very program.
    if (const int status = RunRootStep(argc, argv); status >= 0)
        return status;
#endif
    QApplication app(argc, argv);
    const int rounds = qMax(1, QString::fromLocal8Bit(argc > 1 ? argv[1] : "1").toInt());
    const QString password = readPassword();
    if (password.isEmpty()) {
        std::fprintf(stderr, "no SANDBOX_PASSWORD_FILE: run through bench/run-bench-install.sh\n");
        return 2;
    }
    LoadTranslationTables(QStringLiteral(":/Setup/Resources/"));
    SetLanguage(0);
    // As the installer does: every download is checked against the signed
    // manifest (when the build has repository keys).
    TrustedRepositoryKeys = CompiledRepositoryKeys();

    std::vector<Round> results;
    for (int r = 0; r < rounds; ++r) {
        Round round;
        if (!configure()) {
            std::fprintf(stderr, "no configuration from the demo server\n");
            return 1;
        }
        chooseDefaultInstallation();

        // A folder of its own per round: an uninstallation keeps the
        // users' profiles, and a folder holding them is refused.
        engine->SetInstallDir(QStringLiteral("/usr/local/bin/Oem%1").arg(r + 1));

        Reference reference;
        reference.start();
        Pulse pulse;
        pulse.start();
        QElapsedTimer clock;
        clock.start();
        round.outcome = run(&CSetupManager::Install, password, &pulse);
        round.installS = clock.nsecsElapsed() / 1e9;
        pulse.stop();
        round.referenceGapMs = reference.stopMs();
        round.gapMs = pulse.longest / 1e6;
        round.gapDuring = pulse.during;
        const QStringList urls = engine->downloadQueue;

        QTemporaryDir tools;
        round.toolsS = withTools(urls, tools.path());
        round.toolsOk = round.toolsS >= 0;

        // Uninstalled again for the next round.
        if (configure()) {
            chooseEverything();
            run(&CSetupManager::Uninstall, password, nullptr);
        }
        std::printf("round %d: installation %.2f s (%d packages, outcome \"%s\"), longest tick gap %.0f ms (during \"%s\"; "
                    "an idle process meanwhile: %.0f ms); curl + unzip %.2f s%s\n",
                    r + 1, round.installS, int(urls.size()), qPrintable(round.outcome.section(QLatin1Char('\n'), 0, 0)),
                    round.gapMs, qPrintable(round.gapDuring), round.referenceGapMs, round.toolsS,
                    round.toolsOk ? "" : " (a tool failed)");
        std::fflush(stdout);
        results.push_back(round);
    }

    std::vector<double> install, gaps, referenceGaps, ratios, tools;
    for (const Round &r : results) {
        if (!r.outcome.startsWith(QStringLiteral("Successfull")) || r.outcome.contains(QStringLiteral("Missing"))
            || !r.toolsOk)
            continue; // a failed or incomplete round counts for nothing
        install.push_back(r.installS);
        gaps.push_back(r.gapMs);
        referenceGaps.push_back(r.referenceGapMs);
        tools.push_back(r.toolsS);
        ratios.push_back(r.installS / r.toolsS);
    }
    if (install.empty()) {
        std::printf("no round succeeded\n");
        return 1;
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    std::printf("median of %d successful rounds: installation %.2f s, curl + unzip %.2f s, ratio %.2f (goal <= 1); "
                "longest tick gap %.0f ms (worst %.0f ms; goal <= 100), an idle process's %.0f ms (worst %.0f ms)\n",
                int(install.size()), median(install), median(tools), median(ratios), median(gaps),
                *std::max_element(gaps.begin(), gaps.end()), median(referenceGaps),
                *std::max_element(referenceGaps.begin(), referenceGaps.end()));
    engine.reset();
    config.reset();
    return 0;
}
