#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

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
    enum class Fault { None, Stalled, OpenFailed, WriteFailed };

    void storeAvailable();
    bool openPartFile();
    void failStore(Fault fault, const QString &fileName, const QString &error);
    void discardPartFile();
    bool statusAccepted() const;
    QString statusFailure() const;
    void storeRest(QNetworkReply *finishedReply, const QString &encodedUrl);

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
};
