/*
 * A small HTTP server on the loopback address that plays prepared replies to a client under test,
 * among them cut, stalled, reset and slow ones. Each accepted socket gets one connection object,
 * which parses a request head, takes a copy of the reply registered for its path and sends it
 * piece by piece as the socket drains or a timer fires. How the reply ends decides whether the
 * connection serves another request. Connections share the server's replies, request log and byte
 * count without locks, since they run in its event loop.
 */
#include "HttpTestServer.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

#include <cstring>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

namespace {

// The largest piece of an unchunked body given to the socket at once.
const qint64 PieceSize = 256 * 1024;
// pump() adds no piece while this much waits in the socket, so a huge body is never held in memory
// whole. The last piece may go past the mark.
const qint64 WriteAhead = 1024 * 1024;

// A word of the generated body depends on its index alone, so a part can be made or checked
// without the bytes before it. Index 0 gives the multiplier itself.
quint64 generatedWord(quint64 index)
{
    return (index + 1) * Q_UINT64_C(0x9E3779B97F4A7C15) ^ (index >> 13);
}

} // namespace

// One accepted connection: reads requests and plays the registered replies.
class HttpTestConnection : public QObject
{
public:
    // The socket is the parent: deleting it deletes this object too, and nobody needs to keep a
    // pointer to it.
    HttpTestConnection(HttpTestServer *server, QTcpSocket *socket)
        : QObject(socket), server(server), socket(socket)
    {
        trickleTimer.setSingleShot(true);
        connect(&trickleTimer, &QTimer::timeout, this, &HttpTestConnection::pump);
        connect(socket, &QTcpSocket::readyRead, this, &HttpTestConnection::readRequest);
        connect(socket, &QTcpSocket::bytesWritten, this, &HttpTestConnection::written);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    // Runs on new data and again from finish(). Nothing happens until the blank line that ends the
    // head has arrived. Request bodies are not handled: what follows the blank line is taken for
    // the next request.
    void readRequest()
    {
        pending += socket->readAll();
        // One reply at a time. A request sent early waits in pending until finish() calls again.
        if (busy)
            return;
        const int end = pending.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = pending.left(end).split('\n');
        pending.remove(0, end + 4);

        HttpTestServer::Request request;
        // "GET /a%20b HTTP/1.1" gives the method "GET" and the path "/a b". value() returns an
        // empty string for a part that is not there.
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = QUrl::fromPercentEncoding(first.value(1));
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const int colon = line.indexOf(':');
            if (colon > 0)
                request.headers.append(HttpTestServer::Header(line.left(colon).trimmed(), line.mid(colon + 1).trimmed()));
        }
        // A copy, so applyRange() can change it freely. It is taken before record() announces the
        // request: a slot that registers another reply affects later requests, not this one.
        reply = server->replyFor(request.path);
        server->record(request);
        if (reply.ranges)
            applyRange(request);
        begin();
    }

    // The first header of that name in any case, empty when there is none.
    static QByteArray header(const HttpTestServer::Request &request, const QByteArray &name)
    {
        for (const HttpTestServer::Header &h : request.headers) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        }
        return QByteArray();
    }

    // Turns the reply into a 206 with the rest of the body, as a server with
    // byte ranges does.
    void applyRange(const HttpTestServer::Request &request)
    {
        // Only the open form "bytes=N-" is served, the one a resumed download sends. Others, such
        // as "bytes=0-99", leave the full reply as it is.
        const QByteArray range = header(request, "Range");
        if (!range.startsWith("bytes=") || !range.endsWith('-'))
            return;
        const QByteArray ifRange = header(request, "If-Range");
        QByteArray etag;
        for (const HttpTestServer::Header &h : qAsConst(reply.headers)) {
            if (h.first.compare("ETag", Qt::CaseInsensitive) == 0)
                etag = h.second;
        }
        if (!ifRange.isEmpty() && ifRange != etag)
            return; // changed: the whole file
        bool ok = false;
        // "bytes=100-" has 10 characters: from the 6th on, 10 - 7 = 3 are taken, "100".
        const qint64 first = range.mid(6, range.size() - 7).toLongLong(&ok);
        const qint64 total = reply.bodySize();
        if (!ok || first < 0 || first >= total)
            return;
        // The last position is inclusive: from byte 100 of 1000 the value is "bytes 100-999/1000".
        // total was taken before the body is cut below.
        reply.headers.append(HttpTestServer::Header(
            "Content-Range", "bytes " + QByteArray::number(first) + '-' + QByteArray::number(total - 1) + '/'
                + QByteArray::number(total)));
        // A rangeBody replaces the rest of the original, so a test can resume into different
        // content. The size of -1 makes bodyPart() read from body.
        if (!reply.rangeBody.isEmpty()) {
            reply.body = reply.rangeBody.mid(int(first));
            reply.generatedSize = -1;
        } else if (reply.generatedSize >= 0) {
            // Nothing to cut in a generated body: bodyPart() adds this start to its offsets.
            reply.rangeStart = first;
        } else {
            reply.body = reply.body.mid(int(first));
        }
        reply.status = 206;
        reply.reason = "Partial Content";
        // A reply that breaks off at the first request is sent to its end when the client resumes.
        reply.sendLimit = -1;
        reply.ending = HttpTestServer::Reply::Ending::Complete;
    }

    void begin()
    {
        busy = true;
        sent = 0;
        // busy stays set, so the connection remains open and silent, and further requests only
        // collect in pending.
        if (!reply.answer)
            return;
        // Without a length or chunks the close marks the end of the body, and a reply that does
        // not end normally leaves no usable connection.
        const bool closes = reply.framing == HttpTestServer::Reply::Framing::CloseDelimited
            || reply.ending != HttpTestServer::Reply::Ending::Complete;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reply.reason + "\r\n";
        bool hasType = false;
        for (const HttpTestServer::Header &header : qAsConst(reply.headers)) {
            head += header.first + ": " + header.second + "\r\n";
            hasType = hasType || header.first.compare("Content-Type", Qt::CaseInsensitive) == 0;
        }
        if (!hasType)
            head += "Content-Type: application/octet-stream\r\n";
        switch (reply.framing) {
        case HttpTestServer::Reply::Framing::ContentLength:
            // announcedLength may differ from the real size on purpose: 10 bytes announced as 100
            // make the client wait for 90 more.
            head += "Content-Length: "
                + QByteArray::number(reply.announcedLength >= 0 ? reply.announcedLength : reply.bodySize()) + "\r\n";
            break;
        case HttpTestServer::Reply::Framing::Chunked:
            head += "Transfer-Encoding: chunked\r\n";
            break;
        case HttpTestServer::Reply::Framing::CloseDelimited:
            break;
        }
        if (closes)
            head += "Connection: close\r\n";
        socket->write(head + "\r\n");
        pump();
    }

    // Body bytes to send before finish(). A negative sendLimit means all; with a size of 1000, a
    // limit of 300 gives 300 and one of 5000 gives 1000.
    qint64 limit() const
    {
        const qint64 size = reply.bodySize();
        return reply.sendLimit >= 0 ? qMin(reply.sendLimit, size) : size;
    }

    void writePiece(qint64 size)
    {
        // A chunk is preceded by its size in hexadecimal, so 4096 bytes start with "1000". sent
        // counts body bytes only, without this framing, because it is also the offset of the next
        // piece.
        const QByteArray data = reply.bodyPart(sent, size);
        if (reply.framing == HttpTestServer::Reply::Framing::Chunked)
            socket->write(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
        else
            socket->write(data);
        sent += data.size();
        server->sentTotal += data.size();
    }

    // Sends as much as is allowed now and returns; the timer or bytesWritten calls again until the
    // limit is reached. An empty body goes straight to finish().
    void pump()
    {
        // bytesWritten also arrives between requests and after the last piece, when there is
        // nothing to do.
        if (!busy || done)
            return;
        const qint64 end = limit();
        const bool chunked = reply.framing == HttpTestServer::Reply::Framing::Chunked;
        if (reply.trickleBytes > 0) {
            if (sent < end) {
                // One piece per tick: 10 bytes at 4 per tick go out as 4, 4 and 2. After the last
                // one the reply finishes without another wait.
                writePiece(qMin<qint64>(reply.trickleBytes, end - sent));
                if (sent < end) {
                    trickleTimer.start(reply.trickleIntervalMs);
                    return;
                }
            }
        } else {
            while (sent < end && socket->bytesToWrite() < WriteAhead)
                writePiece(qMin(chunked ? qint64(reply.chunkSize) : PieceSize, end - sent));
            if (sent < end)
                return; // more once bytesWritten arrives
        }
        finish();
    }

    void finish()
    {
        // Set first, so a later bytesWritten cannot send or finish again. Only a kept-alive
        // connection clears it.
        done = true;
        switch (reply.ending) {
        case HttpTestServer::Reply::Ending::Complete:
            // A chunk of size zero ends a chunked body.
            if (reply.framing == HttpTestServer::Reply::Framing::Chunked)
                socket->write("0\r\n\r\n");
            if (reply.framing == HttpTestServer::Reply::Framing::CloseDelimited) {
                socket->disconnectFromHost();
            } else {
                // Keep-alive: ready for the next request.
                busy = false;
                done = false;
                // These bytes were read earlier and will cause no new readyRead. Going through the
                // event loop keeps a series of waiting requests from nesting calls ever deeper.
                if (!pending.isEmpty())
                    QTimer::singleShot(0, this, &HttpTestConnection::readRequest);
            }
            break;
        case HttpTestServer::Reply::Ending::Close:
            // Data still waiting in the socket is sent before the connection closes.
            socket->disconnectFromHost();
            break;
        case HttpTestServer::Reply::Ending::Reset:
            resetPending = true;
            // Called directly, because the buffer may be empty already and no further bytesWritten
            // would come.
            written();
            break;
        // The connection stays open with nothing more sent; it is up to the client to give up.
        case HttpTestServer::Reply::Ending::Hang:
            break;
        }
    }

    void written()
    {
        if (resetPending) {
            // abort() throws away unsent data, so the reset waits until the system has taken all
            // of it.
            if (socket->bytesToWrite() > 0)
                return;
            resetPending = false;
#ifdef Q_OS_UNIX
            // Linger 0: the close sends a reset instead of a normal end.
            const struct linger noLinger = {1, 0};
            ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
#endif
            socket->abort();
            socket->deleteLater();
            return;
        }
        if (reply.trickleBytes == 0) // a trickle is paced by its timer
            pump();
    }

    HttpTestServer *server;
    QTcpSocket *socket;
    QTimer trickleTimer;
    // Bytes received and not yet parsed; may hold the beginning of a head or several requests.
    QByteArray pending;
    HttpTestServer::Reply reply;
    qint64 sent = 0;
    // Set from a parsed request until its reply is complete; stays set when the reply ends the
    // connection.
    bool busy = false;
    bool done = false;
    bool resetPending = false;
};

// Offsets count from the start of the part being sent. With a generated size of 1000 and a range
// from 900, offset 60 and size 100 give the 40 bytes from 960 to 999.
QByteArray HttpTestServer::Reply::bodyPart(qint64 offset, qint64 size) const
{
    if (generatedSize >= 0)
        return HttpTestServer::generated(rangeStart + offset, qMin(size, generatedSize - rangeStart - offset));
    return body.mid(int(offset), int(size));
}

HttpTestServer::Reply HttpTestServer::Reply::file(const QByteArray &body)
{
    Reply reply;
    reply.body = body;
    return reply;
}

HttpTestServer::Reply HttpTestServer::Reply::chunked(const QByteArray &body, int chunkSize)
{
    Reply reply = file(body);
    reply.framing = Framing::Chunked;
    reply.chunkSize = chunkSize;
    return reply;
}

HttpTestServer::Reply HttpTestServer::Reply::closeDelimited(const QByteArray &body)
{
    Reply reply = file(body);
    reply.framing = Framing::CloseDelimited;
    return reply;
}

HttpTestServer::Reply HttpTestServer::Reply::error(int status, const QByteArray &reason)
{
    Reply reply = file("<html><body>" + reason + "</body></html>\n");
    reply.status = status;
    reply.reason = reason;
    // Given here so that begin() does not add its default type.
    reply.headers.append(Header("Content-Type", "text/html"));
    return reply;
}

HttpTestServer::Reply HttpTestServer::Reply::redirect(const QByteArray &location, const QByteArray &body)
{
    Reply reply = file(body);
    reply.status = 302;
    reply.reason = "Found";
    reply.headers.append(Header("Location", location));
    return reply;
}

// With announcedLength above the body's size, the client sees the connection close before it has
// all it was promised.
HttpTestServer::Reply HttpTestServer::Reply::shortBody(const QByteArray &body, qint64 announcedLength)
{
    Reply reply = file(body);
    reply.announcedLength = announcedLength;
    reply.ending = Ending::Close;
    return reply;
}

// A value of `after` beyond the body is cut to its size by limit(), so the reset then follows the
// whole body.
HttpTestServer::Reply HttpTestServer::Reply::resetAfter(const QByteArray &body, qint64 after)
{
    Reply reply = file(body);
    reply.sendLimit = after;
    reply.ending = Ending::Reset;
    return reply;
}

HttpTestServer::Reply HttpTestServer::Reply::hangAfter(const QByteArray &body, qint64 after)
{
    Reply reply = file(body);
    reply.sendLimit = after;
    reply.ending = Ending::Hang;
    return reply;
}

HttpTestServer::Reply HttpTestServer::Reply::noAnswer()
{
    Reply reply;
    reply.answer = false;
    return reply;
}

// The first piece goes at once: 1000 bytes at 100 per tick and 50 ms take 10 pieces and 9 pauses,
// about 450 ms.
HttpTestServer::Reply HttpTestServer::Reply::trickle(const QByteArray &body, int bytesPerTick, int intervalMs)
{
    Reply reply = file(body);
    reply.trickleBytes = bytesPerTick;
    reply.trickleIntervalMs = intervalMs;
    return reply;
}

// No body is stored; the bytes are computed as they are sent, so sizes of gigabytes cost no
// memory.
HttpTestServer::Reply HttpTestServer::Reply::large(qint64 size)
{
    Reply reply;
    reply.generatedSize = size;
    return reply;
}

// Single bytes up to a multiple of 8, then whole words, then the remaining bytes. Offset 5 and
// size 12 take bytes 5 to 7 from word 0, 8 to 15 from word 1 and 16 from word 2. A negative size
// gives an empty array.
QByteArray HttpTestServer::generated(qint64 offset, qint64 size)
{
    QByteArray data(int(qMax<qint64>(size, 0)), Qt::Uninitialized);
    char *out = data.data();
    qint64 pos = offset;
    const qint64 end = offset + data.size();
    while (pos < end && (pos & 7)) {
        *out++ = char(generatedWord(quint64(pos) >> 3) >> ((pos & 7) * 8));
        ++pos;
    }
    while (end - pos >= 8) {
        // The byte loops take the lowest byte first; little-endian order makes the copied words
        // agree with them on every machine. memcpy is used as `out` need not be aligned.
        const quint64 word = qToLittleEndian(generatedWord(quint64(pos) >> 3));
        std::memcpy(out, &word, 8);
        out += 8;
        pos += 8;
    }
    while (pos < end) {
        *out++ = char(generatedWord(quint64(pos) >> 3) >> ((pos & 7) * 8));
        ++pos;
    }
    return data;
}

HttpTestServer &HttpTestServer::shared()
{
    // The application owns the server. When it deletes it the pointer turns null, and the next
    // call makes a new one.
    static QPointer<HttpTestServer> instance;
    if (!instance) {
        instance = new HttpTestServer(QCoreApplication::instance());
        if (!instance->start())
            qFatal("HttpTestServer: cannot listen on 127.0.0.1: %s", qPrintable(instance->errorString()));
    }
    return *instance;
}

HttpTestServer::HttpTestServer(QObject *parent)
    : QTcpServer(parent)
{
}

HttpTestServer::~HttpTestServer() = default;

bool HttpTestServer::start()
{
    // Port 0 lets the system choose a free one, so test programs can run side by side. The address
    // functions need serverPort() and so make sense only after this.
    return listen(QHostAddress::LocalHost, 0);
}

QUrl HttpTestServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme()).arg(serverPort()).arg(path));
}

// Replaces an earlier reply for the path. Write the path decoded, "/a b" and not "/a%20b", as
// readRequest() looks it up that way. Replies already being sent are copies and do not change.
void HttpTestServer::setReply(const QString &path, const Reply &reply)
{
    replies.insert(path, reply);
}

void HttpTestServer::removeReply(const QString &path)
{
    replies.remove(path);
}

void HttpTestServer::clearReplies()
{
    replies.clear();
}

HttpTestServer::Reply HttpTestServer::replyFor(const QString &path) const
{
    // The path with its query comes first, then without: "/f?x=1" falls back to "/f". If neither
    // is registered the answer is a 404.
    auto it = replies.constFind(path);
    if (it == replies.constEnd())
        it = replies.constFind(path.section(QLatin1Char('?'), 0, 0));
    return it != replies.constEnd() ? *it : Reply::error(404, "Not Found");
}

// In order of arrival, with repeats, and including requests that got a 404 or no answer.
QStringList HttpTestServer::requestedPaths() const
{
    QStringList paths;
    for (const Request &request : log)
        paths.append(request.path);
    return paths;
}

void HttpTestServer::dropConnections()
{
    // findChildren returns a finished list, so the sockets can go while it is walked. TLS sockets
    // are found too, being QTcpSockets, and each connection object goes with its socket.
    for (QTcpSocket *socket : findChildren<QTcpSocket *>(QString(), Qt::FindDirectChildrenOnly)) {
        socket->abort();
        socket->deleteLater();
    }
}

// Applies to connections accepted from now on; an empty chain means plain HTTP.
void HttpTestServer::useTls(const QList<QSslCertificate> &chain, const QSslKey &key)
{
    tlsChain = chain;
    tlsKey = key;
}

// The same port under another host name, which must resolve to the loopback address to reach this
// server.
QUrl HttpTestServer::urlWithHost(const QString &host, const QString &path) const
{
    return QUrl(QStringLiteral("%1://%2:%3%4").arg(scheme(), host).arg(serverPort()).arg(path));
}

// Sockets are made here as children of the server, where dropConnections() finds them, and are not
// queued for nextPendingConnection().
void HttpTestServer::incomingConnection(qintptr socketDescriptor)
{
    if (!tlsChain.isEmpty()) {
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(socketDescriptor)) {
            delete socket;
            return;
        }
        socket->setLocalCertificateChain(tlsChain);
        socket->setPrivateKey(tlsKey);
        socket->setPeerVerifyMode(QSslSocket::VerifyNone); // no client certificates
        // A client that refuses the certificate just goes away.
        connect(socket, QOverload<const QList<QSslError> &>::of(&QSslSocket::sslErrors), socket, [] {});
        // Connected before the handshake starts, so no signal is missed; readyRead then delivers
        // decrypted data.
        new HttpTestConnection(this, socket);
        socket->startServerEncryption();
        return;
    }
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    new HttpTestConnection(this, socket);
}

void HttpTestServer::record(const Request &request)
{
    // Logged before the signal, so a slot already finds the request in requestedPaths().
    log.append(request);
    emit requestReceived(request.path);
}
