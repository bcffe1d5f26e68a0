#pragma once

#include <QString>

// Base address of the installer's folder on the download server, with the
// trailing slash. Chosen when the project is configured (SERVER_BASE_URL).
extern const QString ServerBaseUrl;
