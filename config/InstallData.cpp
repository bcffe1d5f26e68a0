#include "config/InstallData.h"

#include "BuildConfig.h"

const QString ServerBaseUrl = QStringLiteral(SETUP_SERVER_BASE_URL);
