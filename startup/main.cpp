#include "startup/Startup.h"

#include <QApplication>

int main(int argc, char **argv)
{
    PrepareApplication();
    PrepareCommandLine(argc, argv);
    QApplication app(argc, argv);
    return RunProgram(app);
}
