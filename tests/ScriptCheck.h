#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Helpers for tests of generated files.

// The file's bytes, or "<missing>" when it cannot be read.
QByteArray readAll(const QString &path);

// The permission bits of `path` itself (a link is not followed); -1 when it
// does not exist.
int unixMode(const QString &path);

// Runs a checker program; "" when it exits with 0, else its output and status.
QString runCheck(const QString &program, const QStringList &arguments);

// "" when the script passes sh -n and shellcheck -S error.
QString checkScript(const QString &path);
