#include "startup/Startup.h"

#include "branding/OemBrand.h"
#ifdef Q_OS_WIN
#include "startup/Console.h"
#endif
#include "download/RepositoryManifest.h"
#include "startup/ExitCode.h"
#include "startup/SetupLog.h"
#include "startup/WizardLaunch.h"
#include "unattended/CommandLine.h"
#include "unattended/Unattended.h"

#include <QApplication>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QMessageBox>
#include <QNetworkProxyFactory>
#include <QTextStream>
#include <QStyle>
#include <QStyleFactory>

void PrepareApplication()
{
    // Taken out of the environment before anything is started.
    LauncherPath();
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
#if defined(Q_OS_WIN) && defined(QT_STATIC)
    // Every plug-in is linked in. No folder is searched for more: the
    // program's own folder is usually the user's downloads, and it runs
    // elevated, so a library placed there would run as administrator.
    QCoreApplication::setLibraryPaths(QStringList());
#endif
}

QString TakeLauncherPath()
{
    const QString value = qEnvironmentVariable("SETUP_LAUNCHER_PATH");
    qunsetenv("SETUP_LAUNCHER_PATH");
    const QFileInfo info(value);
    return !value.isEmpty() && info.isAbsolute() && info.isFile() ? value : QString();
}

QString LauncherPath()
{
    static const QString path = TakeLauncherPath();
    return path;
}

namespace {

// Whether the font database draws `family` as itself.
bool DrawsAsItself(const QString &family)
{
    return !family.isEmpty()
           && QFontInfo(QFont(family, 12)).family().compare(family, Qt::CaseInsensitive) == 0;
}

} // namespace

QString UiFontFamily(const QString &defaultFamily, const QStringList &candidates)
{
    if (DrawsAsItself(defaultFamily))
        return defaultFamily;
    const QStringList known = QFontDatabase().families();
    for (const QString &family : candidates) {
        if (known.contains(family, Qt::CaseInsensitive) && DrawsAsItself(family))
            return family;
    }
    return QString();
}

QStringList UiFontCandidates()
{
    return {QStringLiteral("Segoe UI"),        QStringLiteral("Tahoma"),      QStringLiteral("Microsoft Sans Serif"),
            QStringLiteral("Arial"),           QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans"),
            QStringLiteral("Noto Sans")};
}

void ApplyStartupStyle(QApplication &app)
{
    Q_UNUSED(app);
    if (QStyle *style = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(style);
    QString family = QApplication::font().family();
#ifdef Q_OS_WIN
    // Elsewhere the default family is one the system's font configuration
    // resolves (on Linux "Sans Serif", whatever sans-serif font is there).
    const QString chosen = UiFontFamily(family, UiFontCandidates());
    if (!chosen.isEmpty())
        family = chosen;
#endif
    QFont font(family, 12, QFont::Normal, false);
    font.setStyleHint(QFont::SansSerif);
    QApplication::setFont(font);
}

bool DetectBrand(const QString &executablePath, const QString &executableDir)
{
    if (OemDetectFromCfgIn(executableDir, OemAppSetup))
        return true;
    for (int index = 0; index < OemBrandCount; ++index) {
        if (executablePath.contains(MakeOemSetupName(index), Qt::CaseSensitive)) {
            OemApply(index, OemAppSetup);
            return true;
        }
    }
    return false;
}

bool DetectBrand(const QString &executablePath, const QString &executableDir, const QString &launcherPath)
{
    if (DetectBrand(executablePath, executableDir))
        return true;
    return !launcherPath.isEmpty() && DetectBrand(launcherPath, QFileInfo(launcherPath).absolutePath());
}

bool DetectProgramBrand()
{
    return DetectBrand(QCoreApplication::applicationFilePath(), QCoreApplication::applicationDirPath(), LauncherPath());
}

void ShowNoBrandBox()
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("ERROR"), QStringLiteral("OEM"), QMessageBox::Ok);
    box.exec();
}

void UseSystemProxies()
{
    QNetworkProxyFactory::setUseSystemConfiguration(true);
}

int RunSetup(QApplication &app, const QString &logFile)
{
    ApplyStartupStyle(app);
    if (!DetectProgramBrand()) {
        ShowNoBrandBox();
        return 0;
    }
    TrustedRepositoryKeys = CompiledRepositoryKeys();
    // A run without a log is still a run.
    SetupLog::Open(logFile.isEmpty() ? SetupLog::DefaultPath() : logFile);
    UseSystemProxies();
    const int status = LaunchWizard(app);
    SetupLog::Close();
    return status;
}

void PrepareCommandLine(int argc, char **argv)
{
#ifndef Q_OS_WIN
    // No window opens and no display is needed.
    if (WantsNoDisplay(argc, argv))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#else
    // A program of the GUI subsystem has no console: for an unattended run
    // or the help started from a command prompt, the output goes to that
    // prompt's console, unless it is redirected already.
    if (WantsNoDisplay(argc, argv))
        AttachParentConsole();
#endif
}

int RunProgram(QApplication &app)
{
    QCoreApplication::setApplicationVersion(QStringLiteral(SETUP_VERSION));
    const CommandLine options = ParseCommandLine(QCoreApplication::arguments());
    if (!options.ok) {
        QTextStream err(stderr);
        err << options.error << "\n\n" << CommandLineHelp();
        return ExitCode::BadCommandLine;
    }
    if (options.help || options.version) {
        QTextStream out(stdout);
        if (options.help)
            out << CommandLineHelp();
        else
            out << QCoreApplication::applicationName() << ' ' << QCoreApplication::applicationVersion() << '\n';
        return ExitCode::Success;
    }
    if (!options.unattended)
        return RunSetup(app, options.logFile);
    TrustedRepositoryKeys = CompiledRepositoryKeys();
    return RunUnattendedProgram(app, options);
}
