#include "config/PlatformEngine.h"

#include <QtGlobal>

#if defined(Q_OS_WIN)
#include "engine/WinSetupManager.h"
#elif defined(Q_OS_MACOS)
#include "engine/unix/MacSetupManager.h"
#else
#include "engine/SetupManager.h"
#endif

CSetupManager *CreatePlatformEngine()
{
#if defined(Q_OS_WIN)
    return new CWinSetupManager;
#elif defined(Q_OS_MACOS)
    return new CMacSetupManager;
#else
    // Replaced by the Linux engine once it is part of the build.
    return new CSetupManager;
#endif
}
