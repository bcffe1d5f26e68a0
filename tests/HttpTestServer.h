#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QUrl>

// A small HTTP/1.1 server on 127.0.0.1 whose answers are data set by the
// test: register a path with setReply() and fetch server.url(path). Unknown
// paths get a 404. Every request is logged. Lives in one thread (the one it
// was started in).
class HttpTestServer : public QTcpServer
{
    Q_OBJECT

public:
    using Header = QPair<QByteArray, QByteArray>;

    struct Reply
    {
        enum class Framing { ContentLength, Chunked, CloseDelimited };
        // What happens once `sendLimit` body bytes (or all) are sent.
        enum class Ending { Complete, Close, Reset, Hang };

        int status = 200;
        QByteArray reason = "OK";
        QList<Header> headers;
        QByteArray body;
        qint64 generatedSize = -1; // >= 0: the body is generated(0, generatedSize)
        Framing framing = Framing::ContentLength;
        qint64 announcedLength = -1; // Content-Length sent instead of the body's size
        qint64 sendLimit = -1;       // body bytes sent before `ending`; -1 all
        Ending ending = Ending::Complete;
        bool answer = true;          // false: read the request, never answer
        int trickleBytes = 0;        // > 0: this many body bytes every trickleIntervalMs
        int trickleIntervalMs = 0;
        int chunkSize = 4096;        // chunked framing
        // Answer "Range: bytes=N-" with 206 and the rest, unless an
        // If-Range differs from the ETag header among `headers`.
        bool ranges = false;
        QByteArray rangeBody;        // non-empty: the rest is taken from this instead

        qint64 rangeStart = 0;       // a generated body sent from this offset on (206)

        qint64 bodySize() const { return generatedSize >= 0 ? generatedSize - rangeStart : body.size(); }
        QByteArray bodyPart(qint64 offset, qint64 size) const;

        static Reply file(const QByteArray &body);
        static Reply chunked(const QByteArray &body, int chunkSize = 4096);
        static Reply closeDelimited(const QByteArray &body);
        static Reply error(int status, const QByteArray &reason);
        static Reply redirect(const QByteArray &location, const QByteArray &body);
        // Announces `announcedLength`, sends `body` and closes.
        static Reply shortBody(const QByteArray &body, qint64 announcedLength);
        // Sends `after` bytes of the body, then resets the connection.
        static Reply resetAfter(const QByteArray &body, qint64 after);
        // Sends `after` bytes of the body, then nothing, keeping the connection.
        static Reply hangAfter(const QByteArray &body, qint64 after);
        static Reply noAnswer();
        static Reply trickle(const QByteArray &body, int bytesPerTick, int intervalMs);
        static Reply large(qint64 size);
    };

    struct Request
    {
        QByteArray method;
        QString path; // decoded, with the query
        QList<Header> headers;
    };

    // The bytes of a generated body, at any offset; cheap to produce.
    static QByteArray generated(qint64 offset, qint64 size);

    // One started server per process, owned by the application object.
    static HttpTestServer &shared();

    explicit HttpTestServer(QObject *parent = nullptr);
    ~HttpTestServer() override;

    bool start(); // listens on 127.0.0.1, a free port
    QUrl url(const QString &path) const;
    QUrl urlWithHost(const QString &host, const QString &path) const;

    void setReply(const QString &path, const Reply &reply);
    void removeReply(const QString &path);
    void clearReplies();
    Reply replyFor(const QString &path) const;

    QList<Request> requests() const { return log; }
    // Body bytes written to all connections so far.
    qint64 bodyBytesSent() const { return sentTotal; }
    // Serve over TLS with this certificate chain and key from now on.
    void useTls(const QList<QSslCertificate> &chain, const QSslKey &key);
    QString scheme() const { return tlsChain.isEmpty() ? QStringLiteral("http") : QStringLiteral("https"); }
    QStringList requestedPaths() const;
    void clearLog() { log.clear(); }
    // Closes every open connection (for example those left hanging).
    void dropConnections();

signals:
    void requestReceived(const QString &path);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    friend class HttpTestConnection;
    void record(const Request &request);

    QHash<QString, Reply> replies;
    QList<Request> log;
    qint64 sentTotal = 0;
    QList<QSslCertificate> tlsChain;
    QSslKey tlsKey;
};
