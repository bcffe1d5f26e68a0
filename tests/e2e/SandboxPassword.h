#pragma once

#include <QFile>
#include <QString>

// The sandbox user's password, from the file the sandbox hands to the test.
inline QString readPassword()
{
    QFile file(qEnvironmentVariable("SANDBOX_PASSWORD_FILE"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray line = file.readLine();
    if (line.endsWith('\n'))
        line.chop(1);
    return QString::fromUtf8(line);
}
