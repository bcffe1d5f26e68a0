/*
 * Reads, writes and deletes registry values through the WinPlatform calls, converting between
 * QString and the UTF-16 bytes the registry holds. RegSet first reads through RegGet, so an
 * unreadable or already matching value ends it before a key is created or opened. The functions
 * share no state, and the key handle lives only inside RegSet.
 */
#include "engine/win/WinRegistry.h"

#include "startup/Log.h"

#include <QDebug>

using namespace WinPlatform;

namespace {

constexpr std::uint32_t ValueBufferSize = 1000;

QString ErrorText(Status code)
{
    return QString::fromStdWString(SystemMessage(code));
}

void Log(const QString &line)
{
    qCDebug(lcSetup).noquote() << line;
}

} // namespace

bool RegGet(RegRoot root, const QString &key, QString &value, const QString &valueName)
{
    char buffer[ValueBufferSize];
    std::uint32_t size = ValueBufferSize;
    std::uint32_t type = RegNone;
    // Any type is accepted here so that the check below can log the type it found.
    const Status rc = RegistryGetValue(root, key.toStdWString(), valueName.toStdWString(), RrfRtAny,
                                       &type, buffer, &size);
    if (rc == ErrorFileNotFound)
        return true;
    if (rc != ErrorSuccess) {
        Log(QStringLiteral("RegGetValue( %1 ) : %2").arg(key, ErrorText(rc)));
        return false;
    }
    if (type != RegSz) {
        Log(QStringLiteral("RegGetValue( %1 ) found type unhandled %2").arg(key, QString::number(type)));
        return false;
    }
    // size counts bytes: "AB" with its terminating zero is 6 bytes, so 3 units, which the loop
    // trims to 2.
    int units = int(qMin(size, ValueBufferSize) / 2);
    const auto *text = reinterpret_cast<const ushort *>(buffer);
    while (units > 0 && text[units - 1] == 0)
        --units;
    value = QString::fromUtf16(text, units);
    return true;
}

bool RegSet(RegRoot root, const QString &key, const QString &valueName, const QString &text)
{
    // Compared with the value being written (not the key's default value), so
    // that a named value is never skipped as "already correct" by mistake.
    QString current;
    if (!RegGet(root, key, current, valueName))
        return false;
    // A missing value and a stored empty string both leave current empty, so an empty text is
    // still written and the value then exists.
    if (!current.isEmpty() && current == text) {
        Log(QStringLiteral("RegSet( \"%1\" \"%2\" ): already correct").arg(key, text));
        return true;
    }
    RegKey handle = 0;
    Status rc = RegistryCreateKey(root, key.toStdWString(), &handle, nullptr);
    if (rc != ErrorSuccess) {
        Log(QStringLiteral("RegCreateKeyEx( %1 ): %2").arg(key, ErrorText(rc)));
        return false;
    }
    // REG_SZ data: UTF-16 with its terminating zero.
    QByteArray data(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    // Both zero bytes must count in data.size(): "AB" gives 4 + 2 = 6.
    data.append(2, '\0');
    rc = RegistrySetValue(handle, valueName.toStdWString(), RegSz, data.constData(),
                          std::uint32_t(data.size()));
    if (rc != ErrorSuccess)
        Log(QStringLiteral("RegSetValueEx( %1 ): %2").arg(key, ErrorText(rc)));
    else if (!current.isEmpty())
        Log(QStringLiteral("RegSet( %1 ): changed \"%2\" to \"%3\"").arg(key, current, text));
    else
        Log(QStringLiteral("RegSet( %1 ): set to \"%2\"").arg(key, text));
    // Reached after a failed write too; rc keeps the write's status for the result.
    RegistryCloseKey(handle);
    return rc == ErrorSuccess;
}

void RegDelete(RegRoot root, const QString &key)
{
    // Unlike in RegGet, a missing key is logged like other errors.
    const Status rc = RegistryDeleteTree(root, key.toStdWString());
    if (rc != ErrorSuccess)
        Log(QStringLiteral("RegDeleteTree( %1 ): %2").arg(key, ErrorText(rc)));
}
