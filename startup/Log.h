#pragma once

#include <QLoggingCategory>
#include <QString>

// The installer's own diagnostics (commands run, files placed and removed,
// downloads, low-level failures). While the installation log is open they
// all go into it; they reach the terminal only when QT_LOGGING_RULES enables
// them, e.g. QT_LOGGING_RULES="setup.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcSetup)

// One finished or cancelled download. `sha256` is the digest of the received
// file, taken while it streamed in, when the download succeeded; empty when
// it failed, and `result` says why.
void LogDownload(const QString &url, int httpStatus, qint64 bytes, qint64 milliseconds,
                 const QByteArray &sha256, const QString &result);
