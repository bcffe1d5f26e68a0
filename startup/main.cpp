#include "startup/Startup.h"

#ifdef Q_OS_UNIX
#include "engine/unix/RootUnpack.h"
#endif

#include <QApplication>

#include <cstring>

int main(int argc, char **argv)
{
#ifdef Q_OS_UNIX
    // The engine's unpacking step, run as root: no window, no brand.
    if (argc > 1 && std::strcmp(argv[1], RootUnpackOption) == 0)
        return RunRootUnpack(argc, argv);
#endif
    PrepareApplication();
    QApplication app(argc, argv);
    return RunSetup(app);
}
