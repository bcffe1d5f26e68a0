#include "config/PlatformEngine.h"

#include <QtGlobal>

#if defined(Q_OS_WIN)
#include "engine/win/WinSetupManager.h"
#elif defined(Q_OS_MACOS)
#include "engine/unix/MacSetupManager.h"
#else
#include "engine/unix/LinuxSetupManager.h"
#endif

CSetupManager *CreatePlatformEngine()
{
#if defined(Q_OS_WIN)
    return new CWinSetupManager;
#elif defined(Q_OS_MACOS)
    return new CMacSetupManager;
#else
    return new CLinuxSetupManager;
#endif
}
