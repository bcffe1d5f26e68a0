#include "startup/Startup.h"

#include <QApplication>

int main(int argc, char **argv)
{
    PrepareApplication();
    QApplication app(argc, argv);
    return RunSetup(app);
}
