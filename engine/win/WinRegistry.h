#pragma once

#include "engine/win/WinPlatform.h"

#include <QString>

// Thin registry helpers of the Windows engine. Every outcome other than a
// plain success goes to the debug output as one line; nothing is shown to
// the user. Key paths are relative to root and use backslashes.

// Reads a value (the default value when valueName is empty) as text.
// A missing key or value is not an error: true, value unchanged. Other
// errors, a value over 1000 bytes and a value that is not REG_SZ give false.
bool RegGet(WinPlatform::RegRoot root, const QString &key, QString &value,
            const QString &valueName = QString());

// Writes one REG_SZ value (empty valueName: the default value) unless it
// already holds text. Nothing is written when the value cannot be read.
// Whether the value holds text afterwards.
bool RegSet(WinPlatform::RegRoot root, const QString &key, const QString &valueName,
            const QString &text);

// Deletes key with all its subkeys and values.
void RegDelete(WinPlatform::RegRoot root, const QString &key);
