// The demo's walk-through for machines without a person at a screen: the
// installer's own start-up (RunSetup, as main() runs it) with an autopilot
// that makes a default installation and saves a picture of each stage.
// Like the installer it must be started under a brand's name (a copy named
// setup_win_<stem>).
//
// Environment:
//   SETUP_AUTOPILOT_SHOTS          folder for the pictures (default ./screenshots)
//   SETUP_AUTOPILOT_FIRST_PAGE=1   only wait for the wizard's first page, print
//                                  the time it took and close the wizard
//   SETUP_AUTOPILOT_PAGES_ONLY=1   close the wizard on the directory page
//                                  instead of installing
//   SETUP_AUTOPILOT_REPORT         file for the page report (window sizes and
//                                  text widgets taller than twice their line
//                                  height; WizardAutopilot::reportPath)
//   SETUP_AUTOPILOT_PASSWORD_FILE  first line: the password to type into the
//   or SANDBOX_PASSWORD_FILE       prompt; without one an empty password is
//                                  typed (enough for sudo when run as root)
// Exit status: 0 the installation reported success; 1 it reported something
// else (printed); 2 the autopilot gave up.

#include "WizardAutopilot.h"

#include "startup/Startup.h"
#include "translation/Translation.h"

#ifdef Q_OS_UNIX
#include "engine/unix/RootSteps.h"
#endif

#include <QApplication>

#include <cstring>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

namespace {

QString readPassword()
{
    for (const char *name : {"SETUP_AUTOPILOT_PASSWORD_FILE", "SANDBOX_PASSWORD_FILE"}) {
        const QString path = qEnvironmentVariable(name);
        if (path.isEmpty())
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            qWarning("Cannot read %s", qPrintable(path));
            continue;
        }
        QByteArray line = file.readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        return QString::fromUtf8(line);
    }
    return QString();
}

} // namespace

int main(int argc, char **argv)
{
#ifdef Q_OS_UNIX
    // The engine's unpacking step, run as root by this very program.
    if (const int status = RunRootStep(argc, argv); status >= 0)
        return status;
#endif
    PrepareApplication();
    QApplication app(argc, argv);

    WizardAutopilot pilot;
    pilot.password = readPassword();
    pilot.shotsDir = qEnvironmentVariable("SETUP_AUTOPILOT_SHOTS", QStringLiteral("screenshots"));
    pilot.stopAtFirstPage = qEnvironmentVariable("SETUP_AUTOPILOT_FIRST_PAGE") == QLatin1String("1");
    pilot.stopAtDirectoryPage = qEnvironmentVariable("SETUP_AUTOPILOT_PAGES_ONLY") == QLatin1String("1");
    pilot.reportPath = qEnvironmentVariable("SETUP_AUTOPILOT_REPORT");
    pilot.start();
    const int status = RunSetup(app);

    QTextStream out(stdout);
    if (pilot.stopAtFirstPage) {
        if (pilot.firstPageMs < 0) {
            out << "The first page did not show: " << pilot.failure << pilot.boxText << '\n';
            return 2;
        }
        out << "First page after " << pilot.firstPageMs << " ms\n";
        return 0;
    }
    // Where the pictures end up when they are copied out of a sandbox.
    const QString shownDir = qEnvironmentVariable("SETUP_AUTOPILOT_SHOTS_SHOWN");
    for (const QString &shot : qAsConst(pilot.shots))
        out << "Picture: " << (shownDir.isEmpty() ? shot : shownDir + QLatin1Char('/') + QFileInfo(shot).fileName())
            << '\n';
    if (!pilot.failure.isEmpty()) {
        out << "The autopilot gave up: " << pilot.failure << '\n';
        return 2;
    }
    if (!pilot.boxTitle.isEmpty()) {
        out << "Message box \"" << pilot.boxTitle << "\": " << pilot.boxText << '\n';
        return 1;
    }
    if (pilot.stopAtDirectoryPage) {
        out << "Closed on the directory page: " << pilot.directoryPath << '\n';
        return pilot.directoryPath.isEmpty() ? 2 : 0;
    }
    out << "Password prompts answered: " << pilot.passwordPrompts << '\n'
        << "Final message: " << pilot.finalMessage << '\n';
    const QString success = Translate(737) + QStringLiteral(" ( %1 ).").arg(pilot.directoryPath);
    return pilot.finalMessage == success && status == 0 ? 0 : 1;
}
