#pragma once

#include <QString>
#include <QStringList>

// Checks of generated files: that checker programs accept them.

// Runs a checker program; "" when it exits with 0, else its output and status.
QString runCheck(const QString &program, const QStringList &arguments);

// "" when the script passes sh -n and shellcheck -S error.
QString checkScript(const QString &path);
