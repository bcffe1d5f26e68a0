#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "download/RepositoryManifest.h"

class CDlProgressBarDlg;
class CDlProgressBarWnd;
class QIODevice;
class QNetworkReply;
class QUrl;
class QWidget;

// Fetches one file at a time over HTTP into targetDir. Set url, call
// schedule() and wait for finished() (then read succeeded and url, which
// holds the stored file's path on success) or canceled().
//
// The body is streamed into a hidden part file beside the target while it
// arrives; the final name is chosen and given to it when the transfer ends.
//
// While TrustedRepositoryKeys is set, a file is only stored when the
// repository's signed manifest (RepositoryManifest) lists its URL with the
// same size and SHA-256; the hash is taken as the body arrives. Anything else
// is a failed download, and a file the manifest does not list is not even
// requested.
//
// A transfer that breaks off keeps its part file when the server named a
// validator (ETag or Last-Modified); the next download of the same URL asks
// only for the rest (Range, If-Range) and appends it. Should the whole then
// not match the manifest, the part is thrown away and the file fetched whole.
class CDownloadManager : public QObject
{
    Q_OBJECT

public:
    explicit CDownloadManager(QObject *parent = nullptr);
    ~CDownloadManager() override;

    QNetworkAccessManager networkManager;
    // The request in flight or the last one; null once that one is deleted.
    QPointer<QNetworkReply> reply;
    bool idle = true;
    bool finishPending = true;
    bool showProgress = false;
    QString resultText;
    QString url;
    QString targetDir;
    QElapsedTimer downloadTime;
    QWidget *parentWidget = nullptr;
    CDlProgressBarWnd *progressWnd = nullptr;
    CDlProgressBarDlg *progressDlg = nullptr;
    bool succeeded = false;
    // A transfer that receives nothing for this long fails.
    int stallTimeoutMs = 30000;
    // Largest body accepted, in bytes as stored; -1: no limit. Larger ones
    // fail as soon as they pass it.
    qint64 sizeLimit = -1;
    // Check every file against the repository's manifest while keys are
    // trusted. Off only for the manifest and its signature themselves.
    bool checkManifest = true;

    void schedule();
    QString targetFileName(const QUrl &url) const;
    // Writes everything `reply` holds into fileName (created or truncated).
    // On failure resultText says why; the file may hold part of the data.
    bool writeToFile(const QString &fileName, QIODevice *reply);
    void openProgressDialog();
    void closeProgressDialog();

    // "%1 %2": the speed with one decimal and its unit; empty before a whole
    // millisecond has passed.
    static QString speedText(qint64 bytes, qint64 milliseconds);

signals:
    void finished();
    void canceled();

public slots:
    void execute();
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void downloadFinished();
    void downloadCanceled();

private:
    enum class Fault { None, Stalled, OpenFailed, WriteFailed, Refused };

    void storeAvailable();
    bool openPartFile();
    void failStore(Fault fault, const QString &fileName, const QString &error);
    void discardPartFile();
    bool statusAccepted() const;
    QString statusFailure() const;
    void storeRest(QNetworkReply *finishedReply, const QString &encodedUrl);
    void startRequest(bool allowResume);
    bool checkHead();
    void refuse(const QString &reason);
    bool copyBody(QIODevice *from, QString &error);
    void keepForResume(QNetworkReply *brokenReply);
    void dropResume();
    void failEarly(const QString &reason);

    QTimer startTimer;
    QTimer stallTimer;
    QFile partFile;
    QByteArray chunk;
    qint64 storedBytes = 0;
    Fault fault = Fault::None;
    QString faultFileName;
    QString faultText;
    bool completing = false;
    CDlProgressBarWnd *windowBeforeDialog = nullptr;

    // Checking against the manifest
    bool verifying = false;
    ManifestEntry expected;
    CSha256 hash;
    bool headChecked = false;
    // This transfer continues a part file from byte resumeOffset on.
    bool resuming = false;
    qint64 resumeOffset = 0;
    bool refetched = false;
    bool refetchPending = false;

    // What a broken transfer left for the next attempt at the same URL.
    struct ResumePoint
    {
        QString url;
        QString partName;
        QByteArray validator;
        qint64 bytes = 0;
        CSha256 hash;
    };
    ResumePoint resume;
};
