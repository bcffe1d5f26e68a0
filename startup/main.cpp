#include "startup/Startup.h"

#ifdef Q_OS_UNIX
#include "engine/unix/RootSteps.h"
#endif

#include <QApplication>

#include <cstring>

int main(int argc, char **argv)
{
#ifdef Q_OS_UNIX
    // The engine's steps run as root (unpacking, placing, removing): no
    // window, no brand.
    if (const int status = RunRootStep(argc, argv); status >= 0)
        return status;
#endif
    PrepareApplication();
    PrepareCommandLine(argc, argv);
    QApplication app(argc, argv);
    return RunProgram(app);
}
