#include "unattended/Unattended.h"

#include "config/InstallData.h"
#include "config/SetupConfig.h"
#include "download/DlProgressBarWnd.h"
#include "engine/SetupManager.h"
#include "startup/ExitCode.h"
#include "startup/SetupLog.h"
#include "startup/Startup.h"
#include "startup/WizardLaunch.h"
#include "translation/Translation.h"
#include "wizard/Setup.h"
#ifdef Q_OS_UNIX
#include "engine/unix/UnixSetupManager.h"
#endif

#include <QApplication>
#include <QEventLoop>
#include <QLocale>
#include <QTextStream>
#include <QPointer>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#ifdef Q_OS_UNIX
#include <termios.h>
#include <unistd.h>
#else
#include <io.h>
#endif

namespace {

volatile std::sig_atomic_t interruptRequested = 0;

extern "C" void onInterrupt(int)
{
    interruptRequested = 1;
    // A second Ctrl-C ends the program at once.
    std::signal(SIGINT, SIG_DFL);
}

bool stdoutIsTerminal()
{
#ifdef Q_OS_UNIX
    return ::isatty(STDOUT_FILENO) == 1;
#else
    return ::_isatty(::_fileno(stdout)) != 0;
#endif
}

QString sizeText(qint64 bytes)
{
    if (bytes >= 1048576)
        return QStringLiteral("%1 MB").arg(bytes / 1048576.0, 0, 'f', 1);
    if (bytes >= 1024)
        return QStringLiteral("%1 kB").arg(bytes / 1024.0, 0, 'f', 0);
    return QStringLiteral("%1 bytes").arg(bytes);
}

} // namespace

void UnattendedRun::Print(const QString &line, bool log)
{
    if (log)
        SetupLog::Write(QStringLiteral("output"), line);
    if (!out)
        return;
    if (progressShown) {
        *out << "\r\033[K";
        progressShown = false;
    }
    *out << line << '\n';
    out->flush();
}

void UnattendedRun::Cancel()
{
    if (cancelled)
        return;
    cancelled = true;
    Print(QStringLiteral("Cancelling..."));
    // Like the wizard's cancel: honoured at the engine's next step even when
    // no download is running at this moment.
    if (activeEngine && activeEngine->IsRunning()) {
        // Handed on from the event loop, not from inside the step that
        // reported (a message handler may call this).
        QPointer<CSetupManager> engine = activeEngine;
        QTimer::singleShot(0, engine, [engine] {
            if (engine && engine->IsRunning())
                engine->RequestCancel();
        });
    }
    else if (activeConfig && !activeConfig->m_finished)
        activeConfig->m_downloader.downloadCanceled();
}

int UnattendedRun::ChooseAndStart(CSetupManager &engine)
{
    if (options.uninstall) {
        if (engine.previousInstallDir.isEmpty()) {
            Print(QStringLiteral("Nothing to uninstall: no installation of %1 is recorded.").arg(OemFolderName));
            return ExitCodeFor(SetupOutcome::NothingToDo);
        }
        for (const AppData &app : Apps)
            *app.chosen = *app.name;
        ChosenDeviceTool = NameDeviceTool;
        Print(QStringLiteral("Uninstalling %1").arg(engine.previousInstallDir));
        engine.Uninstall();
        return -1;
    }

    // Only what the brand offers can be chosen.
    for (const QString &key : options.applications) {
        if (FindApp(key)->name->isEmpty()) {
            Print(QStringLiteral("The brand %1 does not offer the application %2.").arg(OemFolderName, key));
            return ExitCode::BadCommandLine;
        }
    }
    const struct
    {
        bool asked;
        bool offered;
        const char *option;
    } extras[] = {{options.manuals, HasManuals, "--manuals"},
                  {options.profiles, HasProfiles, "--profiles"},
                  {options.drivers, HasDrivers, "--drivers"},
                  {options.midi, HasMidi, "--midi"}};
    for (const auto &extra : extras) {
        if (extra.asked && !extra.offered) {
            Print(QStringLiteral("The brand %1 does not offer %2.").arg(OemFolderName, QLatin1String(extra.option)));
            return ExitCode::BadCommandLine;
        }
    }

    const QString dir = !options.dir.isEmpty() ? options.dir
        : !engine.previousInstallDir.isEmpty() ? engine.previousInstallDir
                                               : engine.installDir;
    const bool sameDir = !engine.previousInstallDir.isEmpty() && engine.previousInstallDir == dir;
    auto upToDate = [sameDir](const AppData &app) {
        return sameDir && !app.serverVersion->isEmpty() && *app.installedVersion == *app.serverVersion;
    };

    if (options.useDefault) {
        // As the wizard's default: the default set, the device tool and every
        // extra the brand offers.
        InstallSoftware = true;
        bool anyDefault = false;
        bool allCurrent = true;
        for (const AppData &app : Apps) {
            const bool in = *app.isDefault && !app.name->isEmpty();
            *app.chosen = in ? *app.name : QString();
            anyDefault = anyDefault || in;
            allCurrent = allCurrent && (!in || upToDate(app));
        }
        if (anyDefault && allCurrent) {
            Print(QStringLiteral("Nothing to do: the default applications are installed in %1 at the server's "
                                 "versions.")
                      .arg(dir));
            return ExitCodeFor(SetupOutcome::NothingToDo);
        }
        ChosenDeviceTool = NameDeviceTool;
        InstallManuals = HasManuals;
        InstallProfiles = HasProfiles;
        InstallDrivers = HasDrivers;
        InstallMidi = HasMidi;
    } else {
        InstallSoftware = false;
        for (const AppData &app : Apps) {
            app.chosen->clear();
            if (!options.applications.contains(QLatin1String(app.key)))
                continue;
            if (upToDate(app)) {
                Print(QStringLiteral("%1 %2 is already installed.").arg(*app.name, *app.serverVersion));
                continue;
            }
            *app.chosen = *app.name;
            InstallSoftware = true;
        }
        ChosenDeviceTool = InstallSoftware ? NameDeviceTool : QString();
        InstallManuals = options.manuals;
        InstallProfiles = options.profiles;
        InstallDrivers = options.drivers;
        InstallMidi = options.midi;
        if (!InstallSoftware && !InstallManuals && !InstallProfiles && !InstallDrivers && !InstallMidi) {
            Print(QStringLiteral("Nothing to do."));
            return ExitCodeFor(SetupOutcome::NothingToDo);
        }
    }
    engine.SetInstallDir(dir);
    Print(QStringLiteral("Installing into %1").arg(dir));
    engine.Install();
    return -1;
}

int UnattendedRun::Run(CSetupConfig &config)
{
    LoadTranslationTables(QStringLiteral(":/Setup/Resources/"));
    SetLanguage(options.language >= 0 ? options.language : Setup::LanguageForLocale(QLocale::system().language()));

    activeConfig = &config;
    // The engine is ours from here on (the wizard would own it otherwise).
    std::unique_ptr<CSetupManager> engine(config.m_setupManager);
    engine->parentWidget = nullptr;
#ifdef Q_OS_UNIX
    if (auto *unixEngine = qobject_cast<CUnixSetupManager *>(engine.get())) {
        const auto source = passwordSource;
        unixEngine->passwordSource = [source](QString &password) {
            if (source)
                return source(password);
            password.clear();
            return true;
        };
    }
#endif
    // A window that is never shown: it collects the download's figures.
    CDlProgressBarWnd progress;
    engine->downloader.progressWnd = &progress;
    SetupLog::Attach(engine.get());

    Print(QStringLiteral("%1 setup: reading the configuration from %2").arg(OemFolderName, ServerBaseUrl));
    config.Start();
    WaitForConfiguration(config);
    activeConfig = nullptr;
    auto finish = [&](int code) {
        SetupLog::Outcome(code, ExitCodeText(code));
        if (config.m_tempDirReady)
            engine->RemoveTempDir();
        return code;
    };
    if (cancelled)
        return finish(ExitCodeFor(SetupOutcome::Cancelled));
    if (!config.m_online) {
        Print(!config.m_refusal.isEmpty()
                  ? config.m_refusal
                  : QStringLiteral("No connection to the download server %1, or its data could not be verified.")
                        .arg(ServerBaseUrl));
        return finish(ExitCode::NoConnection);
    }

    bool done = false;
    QEventLoop loop;
    // Tenths of the current unpacking already printed as plain lines.
    int unpackTenths = 0;
    QObject::connect(engine.get(), &CSetupManager::message, &loop, [&](const QString &text) {
        unpackTenths = 0;
        Print(text, false); // the log has it as the engine's message
    });
    // A terminal's progress line follows every percent; other output gets a
    // line at most once a tenth.
    QObject::connect(engine.get(), &CSetupManager::unpackProgress, &loop, [&](int percent) {
        if (!out)
            return;
        const QString line = QStringLiteral("  unpacked %1%").arg(percent);
        if (progressLine) {
            *out << "\r\033[K" << line;
            out->flush();
            progressShown = true;
        } else if (percent / 10 > unpackTenths) {
            unpackTenths = percent / 10;
            Print(line, false);
        }
    });
    QObject::connect(engine.get(), &CSetupManager::done, &loop, [&] {
        done = true;
        loop.quit();
    });
    QTimer progressTimer;
    if (progressLine && out) {
        QObject::connect(&progressTimer, &QTimer::timeout, &loop, [&] {
            if (engine->downloader.idle || progress.receivedBytes <= 0)
                return;
            QString line = QStringLiteral("  %1").arg(sizeText(progress.receivedBytes));
            if (progress.totalBytes > 0)
                line += QStringLiteral(" of %1 (%2%)")
                            .arg(sizeText(progress.totalBytes))
                            .arg(progress.receivedBytes * 100 / progress.totalBytes);
            if (!progress.statusText.isEmpty())
                line += QStringLiteral(", ") + progress.statusText;
            *out << "\r\033[K" << line;
            out->flush();
            progressShown = true;
        });
        progressTimer.start(250);
    }

    activeEngine = engine.get();
    const int early = cancelled ? ExitCodeFor(SetupOutcome::Cancelled) : ChooseAndStart(*engine);
    if (early >= 0) {
        activeEngine = nullptr;
        return finish(early);
    }
    if (!done)
        loop.exec();
    activeEngine = nullptr;
    progressTimer.stop();

    // A Ctrl-C counts even when the run ended before the engine saw it.
    const SetupOutcome outcome = cancelled ? SetupOutcome::Cancelled : engine->Outcome();
    const int code = ExitCodeFor(outcome);
    if (outcome == SetupOutcome::WrongPassword && !options.passwordStdin)
        Print(QStringLiteral("The administrator password is needed: give it with --password-stdin."));
    if (!options.uninstall && (outcome == SetupOutcome::Succeeded || outcome == SetupOutcome::MissingFiles)) {
        SetupLog::Outcome(code, ExitCodeText(code));
        const QString copy = SetupLog::KeepCopy(engine.get());
        if (!copy.isEmpty())
            Print(QStringLiteral("Log copied to %1").arg(copy));
        engine->RemoveTempDir();
        return code;
    }
    return finish(code);
}

QString ReadPasswordLine()
{
#ifdef Q_OS_UNIX
    termios saved {};
    const bool terminal = ::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        std::fputs("Password: ", stderr);
    }
#endif
    std::string line;
    std::getline(std::cin, line);
#ifdef Q_OS_UNIX
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputs("\n", stderr);
    }
#endif
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    QString password = QString::fromLocal8Bit(line.data(), int(line.size()));
    std::fill(line.begin(), line.end(), '\0');
    return password;
}

int RunUnattendedProgram(QApplication &app, const CommandLine &options)
{
    Q_UNUSED(app);
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (!DetectProgramBrand()) {
        err << "ERROR: no brand. Start the installer under its brand's name (setup_win_<brand>) or beside its "
               "marker file.\n";
        return ExitCode::Failed;
    }
    QString password;
    if (options.passwordStdin)
        password = ReadPasswordLine();

    const QString logPath = options.logFile.isEmpty() ? SetupLog::DefaultPath() : options.logFile;
    if (SetupLog::Open(logPath))
        out << "Log: " << logPath << '\n';
    else
        err << "Cannot write the log " << logPath << '\n';
    UseSystemProxies();

    UnattendedRun run;
    run.options = options;
    run.out = &out;
    run.progressLine = stdoutIsTerminal();
    bool given = false;
    run.passwordSource = [&password, &given](QString &answer) {
        // One attempt: a refused password is not tried again.
        if (given)
            return false;
        given = true;
        answer = password;
        return true;
    };

    interruptRequested = 0;
    std::signal(SIGINT, onInterrupt);
    QTimer interruptWatch;
    QObject::connect(&interruptWatch, &QTimer::timeout, [&run] {
        if (interruptRequested)
            run.Cancel();
    });
    interruptWatch.start(100);

    int code;
    {
        CSetupConfig config;
        code = run.Run(config);
    }
    interruptWatch.stop();
    std::signal(SIGINT, SIG_DFL);
    password.fill(QLatin1Char(' '));
    out << "Exit code " << code << ": " << ExitCodeText(code) << '\n';
    out.flush();
    SetupLog::Close();
    return code;
}
