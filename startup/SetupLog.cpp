/*
 * Keeps the one installation log of the process. Open moves an older file aside, opens the new
 * one, then installs a Qt message handler and a category filter; Close puts the earlier pair back
 * before it closes the file. Qt messages arrive through the handler, direct entries through Write,
 * and both end in writeLine, where a mutex guards the shared file. The handler passes on to the
 * terminal just what the logging rules would have shown there without a log.
 */
#include "startup/SetupLog.h"

#include "startup/Log.h"
#include "startup/Startup.h"

#include "branding/OemBrand.h"
#include "config/InstallData.h"
#include "engine/SetupManager.h"
#ifdef Q_OS_UNIX
#include "engine/unix/UnixSetupManager.h"
#endif

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>
#include <QTextStream>

namespace {

// The filter and the handler recognise the category by this text, so the definition of lcSetup
// must use the same constant.
const char CategoryName[] = "setup";
// Guards logFile. It is not recursive: code that holds it must not call writeLine, IsOpen or Path.
QMutex logMutex;
QFile logFile;
QtMessageHandler previousHandler = nullptr;
QLoggingCategory::CategoryFilter previousFilter = nullptr;
// What QT_LOGGING_RULES (and the category's default) let through to the
// terminal; the log itself takes everything.
bool printDebug = false;
bool printInfo = false;

QString oneLine(QString text)
{
    // The pair goes first so that a Windows line break gives one separator: "a\r\nb" becomes "a |
    // b", not "a |  | b".
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" | "));
    text.replace(QLatin1Char('\n'), QStringLiteral(" | "));
    text.replace(QLatin1Char('\r'), QStringLiteral(" | "));
    return text;
}

// Without an open log the text is dropped, so callers need not ask first. The flush after each
// line hands it to the system, so a crash of the program loses no finished line and KeepCopy
// copies a complete file.
void writeLine(const QString &kind, const QString &text)
{
    QMutexLocker lock(&logMutex);
    if (!logFile.isOpen())
        return;
    const QString line = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) + QLatin1Char(' ') + kind
        + QStringLiteral(": ") + oneLine(text) + QLatin1Char('\n');
    logFile.write(line.toUtf8());
    logFile.flush();
}

// Qt runs this for each category. The earlier filter goes first because it applies the rules whose
// result is read below.
void categoryFilter(QLoggingCategory *category)
{
    if (previousFilter)
        previousFilter(category);
    // Called with the registry locked: lcSetup() must not be asked here.
    if (qstrcmp(category->categoryName(), CategoryName) == 0) {
        // Read before the category is opened up: the other way round both flags would be true and
        // all diagnostics would reach the terminal.
        printDebug = category->isDebugEnabled();
        printInfo = category->isInfoEnabled();
        category->setEnabled(QtDebugMsg, true);
        category->setEnabled(QtInfoMsg, true);
    }
}

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    const bool own = context.category && qstrcmp(context.category, CategoryName) == 0;
    // In the order of QtMsgType's values, where info (4) comes after fatal (3).
    static const char *const kinds[] = {"debug", "warning", "critical", "fatal", "info"};
    const QString kind = QLatin1String(own ? "setup " : "qt ") + QLatin1String(kinds[qBound(0, int(type), 4)]);
    writeLine(kind, text);
    // A debug message of "setup" is in the file by now, but is printed only if the rules asked for
    // it. Messages of other categories have passed their own rules before they get here.
    const bool print = !own || type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg
        || (type == QtDebugMsg && printDebug) || (type == QtInfoMsg && printInfo);
    if (print && previousHandler)
        previousHandler(type, context, text);
}

QString stateDir()
{
#if defined(Q_OS_WIN)
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation); // %LOCALAPPDATA%
#elif defined(Q_OS_MACOS)
    return QDir::homePath() + QStringLiteral("/Library/Logs");
#else
    // A relative or unset value is ignored and the usual folder is taken.
    const QString xdg = qEnvironmentVariable("XDG_STATE_HOME");
    if (QDir::isAbsolutePath(xdg))
        return xdg;
    return QDir::homePath() + QStringLiteral("/.local/state");
#endif
}

} // namespace

Q_LOGGING_CATEGORY(lcSetup, CategoryName, QtWarningMsg)

void LogDownload(const QString &url, int httpStatus, qint64 bytes, qint64 milliseconds, const QByteArray &sha256,
                 const QString &result)
{
    if (!lcSetup().isInfoEnabled())
        return;
    QString line = QStringLiteral("GET %1: HTTP %2, %3 bytes, %4 ms")
                       .arg(url, httpStatus > 0 ? QString::number(httpStatus) : QStringLiteral("-"))
                       .arg(bytes)
                       .arg(milliseconds);
    // The digest comes from the download itself: reading a package of a
    // gigabyte again here would stop the window for seconds.
    if (!sha256.isEmpty()) {
        line += QStringLiteral(", sha256 ") + QString::fromLatin1(sha256.toHex());
    } else {
        line += QStringLiteral(", failed: ") + result.trimmed();
    }
    // Without noquote() the line would be written in quotes with its special characters escaped.
    qCInfo(lcSetup).noquote() << line;
}

namespace SetupLog {

// Follows CurrentOemBrand at the time of the call, so the brand must be set before. A stem "acme"
// gives the folder "Acme Setup".
QString DefaultDir()
{
    const QString stem = QLatin1String(OemStems[CurrentOemBrand]);
    return stateDir() + QLatin1Char('/') + stem.left(1).toUpper() + stem.mid(1) + QStringLiteral(" Setup");
}

QString DefaultPath()
{
    return DefaultDir() + QStringLiteral("/setup.log");
}

bool Open(const QString &path)
{
    // With the handler still installed, the install below would return messageHandler itself as
    // the previous one, and it would then call itself without end.
    Close();
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    const QString previous = path + QStringLiteral(".1");
    if (QFileInfo::exists(path)) {
        // QFile::rename does not replace an existing file, so the older ".1" has to go first.
        QFile::remove(previous);
        QFile::rename(path, previous);
    }
    {
        // Held in this block only: the Write calls below take the same mutex.
        QMutexLocker lock(&logMutex);
        logFile.setFileName(path);
        if (!logFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
            return false;
        // It names the user's folders: not for everybody to read.
        logFile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    lcSetup(); // registered before the filter runs
    previousHandler = qInstallMessageHandler(messageHandler);
    // installFilter runs categoryFilter over the registered categories before it returns, while
    // previousFilter is still null. lcSetup then still has the state the earlier filter gave it,
    // which is what printDebug and printInfo need.
    previousFilter = QLoggingCategory::installFilter(categoryFilter);
    Write(QStringLiteral("program"), QCoreApplication::applicationFilePath() + QStringLiteral(" (version ")
                                         + QCoreApplication::applicationVersion() + QLatin1Char(')'));
    if (!LauncherPath().isEmpty())
        Write(QStringLiteral("launcher"), LauncherPath());
    Write(QStringLiteral("brand"), QString::fromLatin1(OemStems[CurrentOemBrand]));
    Write(QStringLiteral("server"), ServerBaseUrl);
    Write(QStringLiteral("arguments"), QCoreApplication::arguments().mid(1).join(QLatin1Char(' ')));
    return true;
}

bool IsOpen()
{
    QMutexLocker lock(&logMutex);
    return logFile.isOpen();
}

QString Path()
{
    QMutexLocker lock(&logMutex);
    return logFile.isOpen() ? logFile.fileName() : QString();
}

void Close()
{
    if (!IsOpen())
        return;
    // Restored before the mutex is taken, so a message raised while the file closes does not come
    // back here and wait for that mutex.
    qInstallMessageHandler(previousHandler);
    QLoggingCategory::installFilter(previousFilter);
    previousHandler = nullptr;
    previousFilter = nullptr;
    QMutexLocker lock(&logMutex);
    logFile.close();
}

void Write(const QString &kind, const QString &text)
{
    writeLine(kind, text);
}

void Attach(CSetupManager *engine)
{
    // The engine is also the context object, so the connection ends with it. A second Attach for
    // the same engine would log each message twice.
    QObject::connect(engine, &CSetupManager::message, engine, [](const QString &text) {
        Write(QStringLiteral("message"), text);
    });
}

void Outcome(int exitCode, const QString &text)
{
    Write(QStringLiteral("outcome"), QStringLiteral("%1 (exit code %2)").arg(text).arg(exitCode));
}

QString KeepCopy(CSetupManager *engine)
{
    const QString source = Path();
    if (source.isEmpty() || engine->installDir.isEmpty() || !QFileInfo(engine->installDir).isDir())
        return QString();
    const QString copy = engine->installDir + QStringLiteral("/Setup.log");
    // Written before copying, so that the copy contains this line too.
    Write(QStringLiteral("copy"), copy);
#ifdef Q_OS_UNIX
    // The installation directory belongs to root.
    if (auto *unixEngine = qobject_cast<CUnixSetupManager *>(engine))
        return unixEngine->Copy(source, copy) ? copy : QString();
#endif
    // QFile::copy refuses to overwrite, so the copy of an earlier installation is removed first.
    QFile::remove(copy);
    return QFile::copy(source, copy) ? copy : QString();
}

} // namespace SetupLog
