#include "download/DownloadManager.h"

#include "download/DlProgressBarDlg.h"
#include "download/DlProgressBarWnd.h"
#include "startup/Log.h"

#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QUrl>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// Bounds what Qt queues for us; without it the whole body piles up in memory.
// Qt's network thread runs ahead of us by this much, enough to ride out a
// few milliseconds of scheduling delay (bench_download).
const qint64 ReadBufferSize = 4 * 1024 * 1024;
// Copied and written in small pieces: measured cheaper than 256 KiB ones.
const int ChunkSize = 64 * 1024;

QString failedText(const QString &encodedUrl, const QString &reason)
{
    return QStringLiteral("Download of %1 failed: %2\n").arg(encodedUrl, reason);
}

QString openFailedText(const QString &fileName, const QString &reason)
{
    return QStringLiteral("Could not open %1 for writing: %2\n").arg(fileName, reason);
}

QString writeFailedText(const QString &fileName, const QString &reason)
{
    return QStringLiteral("Could not write %1: %2\n").arg(fileName, reason);
}

// Qt's network thread allocates a new buffer for each read from the socket.
// With glibc's defaults these blocks are mapped and unmapped, or trimmed,
// every time, and the page faults cost about a quarter of a download's CPU
// time (bench_download). Freed memory up to 16 MiB is kept for reuse instead.
void keepFreedMemory()
{
#ifdef __GLIBC__
    static const bool done = [] {
        mallopt(M_MMAP_THRESHOLD, 8 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
        return true;
    }();
    Q_UNUSED(done);
#endif
}

bool existsOrLink(const QString &name)
{
    const QFileInfo info(name);
    return info.exists() || info.isSymLink();
}

// Copies everything `from` holds into `to`. A short count is retried so that
// the device reports the reason (a full disk first accepts part of a block).
// With a hash, the bytes copied are added to it. With a limit >= 0, copying
// stops (and `copied` goes past the limit) before a block that would pass it.
bool copyAvailable(QIODevice *from, QIODevice *to, QByteArray &buffer, qint64 &copied, QString &error,
                   CSha256 *hash = nullptr, qint64 limit = -1)
{
    if (buffer.size() < ChunkSize)
        buffer.resize(ChunkSize);
    while (from->bytesAvailable() > 0) {
        const qint64 count = from->read(buffer.data(), buffer.size());
        if (count <= 0)
            break;
        if (limit >= 0 && copied + count > limit) {
            copied += count;
            return true;
        }
        if (hash)
            hash->Add(buffer.constData(), count);
        const char *data = buffer.constData();
        qint64 left = count;
        while (left > 0) {
            const qint64 written = to->write(data, left);
            if (written <= 0) {
                error = to->errorString();
                return false;
            }
            data += written;
            left -= written;
        }
        copied += count;
    }
    return true;
}

} // namespace

CDownloadManager::CDownloadManager(QObject *parent)
    : QObject(parent)
{
    keepFreedMemory();
    startTimer.setSingleShot(true);
    startTimer.setInterval(0);
    connect(&startTimer, &QTimer::timeout, this, &CDownloadManager::execute);

    stallTimer.setSingleShot(true);
    connect(&stallTimer, &QTimer::timeout, this, [this] {
        if (idle || completing || !reply)
            return;
        fault = Fault::Stalled;
        reply->abort();
    });
}

CDownloadManager::~CDownloadManager()
{
    if (reply) {
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
    }
    discardPartFile();
    dropResume();
    delete progressDlg;
}

void CDownloadManager::schedule()
{
    startTimer.start();
}

void CDownloadManager::execute()
{
    if (!idle)
        return;
    startTimer.stop();
    const QUrl source(url, QUrl::TolerantMode);

    idle = false;
    succeeded = false;
    finishPending = true;
    fault = Fault::None;
    faultText.clear();
    storedBytes = 0;
    verifying = false;
    refetched = false;

    if (checkManifest && !TrustedRepositoryKeys.isEmpty()) {
        if (!RepositoryManifest.IsLoaded()) {
            failEarly(QStringLiteral("the repository's signed manifest is not loaded"));
            return;
        }
        if (!RepositoryManifest.Lookup(source, &expected)) {
            failEarly(QStringLiteral("the repository's signed manifest does not list this file"));
            return;
        }
        verifying = true;
    }
    if (resume.url != url)
        dropResume();

    if (showProgress)
        openProgressDialog();
    startRequest(true);
}

// Ends a download that was refused before any request.
void CDownloadManager::failEarly(const QString &reason)
{
    dropResume();
    resultText = failedText(QUrl(url, QUrl::TolerantMode).toString(QUrl::FullyEncoded), reason);
    qWarning("%s", qUtf8Printable(resultText.trimmed()));
    idle = true;
    if (finishPending) {
        finishPending = false;
        emit finished();
    }
}

void CDownloadManager::startRequest(bool allowResume)
{
    const QUrl source(url, QUrl::TolerantMode);
    storedBytes = 0;
    hash.Reset();
    headChecked = false;
    resuming = false;
    resumeOffset = 0;

    QNetworkRequest request(source);
    // A redirect's body is not the file; any status outside 2xx fails.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Bodies arrive as they are stored: the network library would inflate a
    // compressed body in one piece, however large it grows.
    request.setRawHeader("Accept-Encoding", "identity");

    if (allowResume && resume.url == url && !resume.partName.isEmpty()
        && QFileInfo(resume.partName).size() == resume.bytes) {
        partFile.setFileName(resume.partName);
        if (partFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            resuming = true;
            resumeOffset = resume.bytes;
            storedBytes = resume.bytes;
            hash = resume.hash;
            request.setRawHeader("Range", "bytes=" + QByteArray::number(resume.bytes) + '-');
            request.setRawHeader("If-Range", resume.validator);
        }
    }
    if (!resuming)
        dropResume();
    resume = ResumePoint();

    QNetworkReply *r = networkManager.get(request);
    r->setReadBufferSize(ReadBufferSize);
    reply = r;

    connect(r, &QNetworkReply::readyRead, this, [this, r] {
        if (r == reply && !idle && !completing)
            storeAvailable();
    });
    connect(r, &QNetworkReply::metaDataChanged, this, [this, r] {
        if (r == reply && !idle && !completing) {
            stallTimer.start();
            checkHead();
        }
    });
    connect(r, &QNetworkReply::downloadProgress, this, &CDownloadManager::downloadProgress);
    connect(r, &QNetworkReply::finished, this, &CDownloadManager::downloadFinished);

    downloadTime.start();
    stallTimer.start(stallTimeoutMs);
}

// Looks at the reply's head once: a resumed transfer must get the rest it
// asked for (or the whole file again), the body must not be encoded, and an
// announced size must fit.
bool CDownloadManager::checkHead()
{
    if (headChecked || fault != Fault::None)
        return fault == Fault::None;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return true;
    headChecked = true;
    if (!statusAccepted())
        return true; // reported at the end
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity") {
        refuse(QStringLiteral("the server sent an encoded body (%1)").arg(QString::fromLatin1(encoding)));
        return false;
    }
    if (resuming) {
        if (status.toInt() == 206) {
            // "bytes FIRST-LAST/TOTAL": it must go on where the part ends.
            const QByteArray range = reply->rawHeader("Content-Range").trimmed();
            const QByteArray first = range.startsWith("bytes ") ? range.mid(6).split('-').value(0) : QByteArray();
            bool ok = false;
            if (first.toLongLong(&ok) != resumeOffset || !ok) {
                refuse(QStringLiteral("the server sent another range than the one asked for (%1)")
                           .arg(QString::fromLatin1(range)));
                return false;
            }
        } else {
            // The server sends the whole file: start the part over.
            resuming = false;
            resumeOffset = 0;
            storedBytes = 0;
            hash.Reset();
            if (!partFile.resize(0)) {
                failStore(Fault::WriteFailed, targetFileName(reply->url()), partFile.errorString());
                return false;
            }
        }
    } else if (status.toInt() == 206) {
        refuse(QStringLiteral("the server sent part of the file unasked"));
        return false;
    }
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid()) {
        const qint64 total = resumeOffset + length.toLongLong();
        if (verifying && total != expected.size) {
            refuse(QStringLiteral("the server announces %1 bytes, the repository's signed manifest %2")
                       .arg(total)
                       .arg(expected.size));
            return false;
        }
        if (sizeLimit >= 0 && total > sizeLimit) {
            refuse(QStringLiteral("the file is larger than the %1 bytes allowed").arg(sizeLimit));
            return false;
        }
    }
    return true;
}

// Ends the transfer: what arrives is not to be used. Queued, as this may run
// inside one of the reply's signals.
void CDownloadManager::refuse(const QString &reason)
{
    if (fault != Fault::None)
        return;
    fault = Fault::Refused;
    faultText = failedText(reply->url().toString(QUrl::FullyEncoded), reason);
    QMetaObject::invokeMethod(reply.data(), &QNetworkReply::abort, Qt::QueuedConnection);
}

// Stores what the reply holds, hashing it on the way; stops at the limits.
bool CDownloadManager::copyBody(QIODevice *from, QString &error)
{
    qint64 limit = -1;
    if (verifying)
        limit = expected.size;
    if (sizeLimit >= 0 && (limit < 0 || sizeLimit < limit))
        limit = sizeLimit;
    const bool ok = copyAvailable(from, &partFile, chunk, storedBytes, error, &hash, limit);
    if (ok && limit >= 0 && storedBytes > limit) {
        refuse(verifying && limit == expected.size
                   ? QStringLiteral("the file is larger than the %1 bytes in the repository's signed manifest").arg(limit)
                   : QStringLiteral("the file is larger than the %1 bytes allowed").arg(limit));
    }
    return ok;
}

void CDownloadManager::storeAvailable()
{
    stallTimer.start();
    if (fault != Fault::None || !statusAccepted() || !checkHead()) {
        reply->readAll(); // not stored; read so the transfer is not held up
        return;
    }
    if (!partFile.isOpen() && !openPartFile()) {
        failStore(Fault::OpenFailed, targetFileName(reply->url()), partFile.errorString());
        return;
    }
    QString error;
    if (!copyBody(reply, error))
        failStore(Fault::WriteFailed, targetFileName(reply->url()), error);
}

bool CDownloadManager::openPartFile()
{
    // Beside the target, so that the final rename stays on one file system.
    const QString dir = QFileInfo(targetDir + QStringLiteral("download")).absolutePath();
    for (int attempt = 0; attempt < 8; ++attempt) {
        partFile.setFileName(QStringLiteral("%1/.download-%2.part")
                                 .arg(dir)
                                 .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
        if (partFile.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
            return true;
        if (!existsOrLink(partFile.fileName()))
            break;
    }
    return false;
}

// Ends the transfer because the body cannot be stored; the reply's end
// reports it. Queued, as this runs inside the reply's readyRead.
void CDownloadManager::failStore(Fault what, const QString &fileName, const QString &error)
{
    fault = what;
    faultFileName = fileName;
    faultText = what == Fault::OpenFailed ? openFailedText(fileName, error) : writeFailedText(fileName, error);
    QMetaObject::invokeMethod(reply.data(), &QNetworkReply::abort, Qt::QueuedConnection);
}

// A transfer broke off: keep what arrived for the next attempt at the same
// URL, if the server named a validator that a Range request can refer to.
void CDownloadManager::keepForResume(QNetworkReply *r)
{
    QByteArray validator = r->rawHeader("ETag").trimmed();
    if (validator.isEmpty() || validator.startsWith("W/"))
        validator = r->rawHeader("Last-Modified").trimmed();
    if (validator.isEmpty() || !partFile.isOpen() || !statusAccepted())
        return;
    QString error;
    if (!copyBody(r, error) || fault != Fault::None || storedBytes <= 0)
        return;
    partFile.close();
    if (partFile.error() != QFileDevice::NoError)
        return;
    resume.url = url;
    resume.partName = partFile.fileName();
    resume.validator = validator;
    resume.bytes = storedBytes;
    resume.hash = hash;
    partFile.setFileName(QString()); // kept
}

void CDownloadManager::dropResume()
{
    if (!resume.partName.isEmpty() && resume.partName != partFile.fileName())
        QFile::remove(resume.partName);
    resume = ResumePoint();
}

void CDownloadManager::discardPartFile()
{
    if (partFile.isOpen())
        partFile.close();
    if (!partFile.fileName().isEmpty())
        QFile::remove(partFile.fileName());
    partFile.setFileName(QString());
}

bool CDownloadManager::statusAccepted() const
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return true; // not HTTP, or no answer yet
    const int code = status.toInt();
    return code >= 200 && code <= 299;
}

QString CDownloadManager::statusFailure() const
{
    return QStringLiteral("server replied with HTTP status %1 %2")
        .arg(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt())
        .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString())
        .trimmed();
}

void CDownloadManager::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    if (!progressWnd || idle || completing)
        return;
    if (sender() && sender() != reply.data())
        return;
    progressWnd->receivedBytes = bytesReceived;
    progressWnd->totalBytes = bytesTotal;
    progressWnd->statusText = speedText(bytesReceived, downloadTime.elapsed());
    // Processes events: the transfer may end or be cancelled in here.
    progressWnd->Refresh();
}

QString CDownloadManager::speedText(qint64 bytes, qint64 milliseconds)
{
    if (milliseconds <= 0)
        return QString();
    const double speed = bytes * 1000.0 / milliseconds;
    double value = speed;
    QString unit = QStringLiteral("bytes/sec");
    if (speed >= 1048576) {
        value = speed / 1048576;
        unit = QStringLiteral("MB/s");
    } else if (speed >= 1024) {
        value = speed / 1024;
        unit = QStringLiteral("kB/s");
    }
    return QStringLiteral("%1 %2").arg(value, 3, 'f', 1).arg(unit);
}

void CDownloadManager::downloadFinished()
{
    QNetworkReply *r = reply;
    if (idle || completing || !r || (sender() && sender() != r))
        return;
    completing = true; // a cancel from here on is too late
    stallTimer.stop();
    disconnect(r, nullptr, this, nullptr);

    if (progressWnd)
        progressWnd->Reset();

    const QUrl source = r->url();
    const QString encoded = source.toString(QUrl::FullyEncoded);
    if (fault == Fault::OpenFailed || fault == Fault::WriteFailed) {
        url = faultFileName;
        resultText = faultText;
    } else if (fault == Fault::Refused) {
        resultText = faultText;
        qWarning("%s", qUtf8Printable(resultText.trimmed()));
    } else if (fault == Fault::Stalled) {
        resultText = failedText(encoded, QStringLiteral("no data received for %1 seconds")
                                             .arg(QString::number(stallTimeoutMs / 1000.0)));
        fault = Fault::None;
        keepForResume(r);
    } else if (r->error() != QNetworkReply::NoError) {
        resultText = failedText(encoded, r->errorString());
        if (r->error() < QNetworkReply::ContentAccessDenied) // a transport failure
            keepForResume(r);
    } else if (!statusAccepted()) {
        resultText = failedText(encoded, statusFailure());
    } else {
        storeRest(r, encoded);
    }

    LogDownload(encoded, r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), storedBytes,
                downloadTime.elapsed(), succeeded ? hash.Result() : QByteArray(), resultText);
    if (!succeeded)
        discardPartFile();
    r->deleteLater();
    if (!succeeded && refetchPending) {
        // A resumed file did not match: fetch it whole, in the same attempt.
        refetchPending = false;
        refetched = true;
        fault = Fault::None;
        completing = false;
        startRequest(false);
        return;
    }
    if (progressDlg)
        closeProgressDialog();
    completing = false;
    idle = true;
    if (finishPending) {
        finishPending = false;
        emit finished();
    }
}

// The transfer ended well: store what is still buffered, check the length and
// give the part file its final name.
void CDownloadManager::storeRest(QNetworkReply *r, const QString &encodedUrl)
{
    const QUrl source = r->url();
    QString error;
    if (!partFile.isOpen() && !openPartFile()) {
        url = targetFileName(source);
        resultText = openFailedText(url, partFile.errorString());
        return;
    }
    if (!checkHead() || !copyBody(r, error) || fault != Fault::None) {
        if (fault == Fault::Refused) {
            resultText = faultText;
            qWarning("%s", qUtf8Printable(resultText.trimmed()));
        } else {
            url = targetFileName(source);
            resultText = writeFailedText(url, error);
        }
        return;
    }
    const QVariant length = r->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && storedBytes - resumeOffset != length.toLongLong()) {
        resultText = failedText(encodedUrl, QStringLiteral("the connection ended after %1 of %2 bytes")
                                                .arg(storedBytes - resumeOffset)
                                                .arg(length.toLongLong()));
        keepForResume(r);
        return;
    }
    if (verifying && (storedBytes != expected.size || hash.Result() != expected.sha256)) {
        resultText = failedText(encodedUrl, storedBytes != expected.size
                                    ? QStringLiteral("%1 bytes arrived, the repository's signed manifest says %2")
                                          .arg(storedBytes)
                                          .arg(expected.size)
                                    : QStringLiteral("the file does not match its SHA-256 in the repository's signed manifest"));
        qWarning("%s", qUtf8Printable(resultText.trimmed()));
        if (resuming && !refetched)
            refetchPending = true;
        return;
    }
    partFile.close();
    if (partFile.error() != QFileDevice::NoError) {
        url = targetFileName(source);
        resultText = writeFailedText(url, partFile.errorString());
        return;
    }
    // The name is chosen now; another file may take it before the rename.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = targetFileName(source);
        if (partFile.rename(name)) {
            partFile.setFileName(QString());
            url = name;
            resultText = QStringLiteral("Download of %1 succeded (saved to %2)\n").arg(encodedUrl, name);
            succeeded = true;
            return;
        }
        if (!existsOrLink(name)) {
            url = name;
            resultText = openFailedText(name, partFile.errorString());
            return;
        }
    }
    url = targetFileName(source);
    resultText = openFailedText(url, partFile.errorString());
}

void CDownloadManager::downloadCanceled()
{
    if (completing)
        return;
    if (idle) {
        // A start that is queued but has not run yet is cancelled too.
        if (startTimer.isActive()) {
            startTimer.stop();
            emit canceled();
        }
        return;
    }
    completing = true;
    startTimer.stop();
    stallTimer.stop();
    if (QNetworkReply *r = reply) {
        LogDownload(r->url().toString(QUrl::FullyEncoded), 0, storedBytes, downloadTime.elapsed(), QByteArray(),
                    QStringLiteral("cancelled"));
        disconnect(r, nullptr, this, nullptr);
        r->abort();
        r->deleteLater();
    }
    discardPartFile();
    dropResume();
    if (progressDlg)
        closeProgressDialog();
    succeeded = false;
    if (progressWnd)
        progressWnd->Reset();
    completing = false;
    idle = true;
    emit canceled();
}

QString CDownloadManager::targetFileName(const QUrl &source) const
{
    QString component = source.path(QUrl::FullyDecoded);
    // A decoded "%2F" or "%5C" must not lead out of targetDir.
    component = component.mid(qMax(component.lastIndexOf(QLatin1Char('/')), component.lastIndexOf(QLatin1Char('\\'))) + 1);

    QString baseName = component;
    QString suffix;
    const int dot = component.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) {
        baseName = component.left(dot);
        suffix = component.mid(dot + 1);
    }
    QString base = targetDir + baseName;
    if (base.isEmpty())
        base = QStringLiteral("download");
    const QString ext = suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;

    if (!existsOrLink(base + ext))
        return base + ext;
    base += QLatin1Char('.');
    for (int n = 1;; ++n) {
        const QString name = base + QString::number(n) + ext;
        if (!existsOrLink(name))
            return name;
    }
}

bool CDownloadManager::writeToFile(const QString &fileName, QIODevice *source)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        resultText = openFailedText(fileName, file.errorString());
        return false;
    }
    QString error;
    qint64 copied = 0;
    bool ok = copyAvailable(source, &file, chunk, copied, error);
    file.close();
    if (ok && file.error() != QFileDevice::NoError) {
        ok = false;
        error = file.errorString();
    }
    if (!ok)
        resultText = writeFailedText(fileName, error);
    return ok;
}

void CDownloadManager::openProgressDialog()
{
    if (progressDlg) {
        progressDlg->show();
        return;
    }
    CDlProgressBarDlg *dlg = new CDlProgressBarDlg(parentWidget);
    progressDlg = dlg;
    connect(dlg, &CDlProgressBarDlg::cancel, this, &CDownloadManager::downloadCanceled);
    // Destroyed with its parent widget: forget it.
    connect(dlg, &QObject::destroyed, this, [this, dlg, wnd = dlg->progressWnd] {
        if (progressDlg == dlg)
            progressDlg = nullptr;
        if (progressWnd == wnd)
            progressWnd = windowBeforeDialog;
        windowBeforeDialog = nullptr;
    });
    windowBeforeDialog = progressWnd;
    progressWnd = dlg->progressWnd;
    dlg->show();
}

void CDownloadManager::closeProgressDialog()
{
    if (!progressDlg)
        return;
    CDlProgressBarDlg *dlg = progressDlg;
    progressDlg = nullptr;
    disconnect(dlg, nullptr, this, nullptr);
    if (dlg->isVisible())
        dlg->close();
    if (progressWnd == dlg->progressWnd)
        progressWnd = windowBeforeDialog;
    windowBeforeDialog = nullptr;
    // Deferred: this may run inside the dialog's own button handler.
    dlg->deleteLater();
}
