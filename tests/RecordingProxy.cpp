/*
 * Pairs every accepted client socket with its own socket to the origin and relays between them. A
 * complete request head has its target recorded and reduced to a path before it goes on, while
 * answer bytes return unchanged. When the origin closes, the client is closed too.
 */
#include "RecordingProxy.h"

#include <QTcpSocket>
#include <QUrl>

#include <memory>

void RecordingProxy::incomingConnection(qintptr descriptor)
{
    auto *client = new QTcpSocket(this);
    client->setSocketDescriptor(descriptor);
    auto *origin = new QTcpSocket(client);
    origin->connectToHost(QHostAddress::LocalHost, originPort);
    // Shared by every run of the readyRead lambda, since a head can arrive in pieces: an
    // unfinished one stays here until its blank line comes.
    auto pending = std::make_shared<QByteArray>();
    connect(client, &QTcpSocket::readyRead, this, [this, client, origin, pending] {
        pending->append(client->readAll());
        // Requests without a body (GET), one after the other.
        for (int end = pending->indexOf("\r\n\r\n"); end >= 0; end = pending->indexOf("\r\n\r\n")) {
            const QByteArray head = pending->left(end);
            pending->remove(0, end + 4);
            const int lineEnd = head.indexOf("\r\n");
            const QList<QByteArray> parts = (lineEnd < 0 ? head : head.left(lineEnd)).split(' ');
            // "GET http://host:port/path HTTP/1.1": the origin gets the path.
            const QUrl target = QUrl::fromEncoded(parts.value(1));
            requests << QString::fromLatin1(parts.value(0)) + QLatin1Char(' ') + target.toString();
            QByteArray forwarded = parts.value(0) + ' ' + target.path(QUrl::FullyEncoded).toLatin1();
            if (target.hasQuery())
                forwarded += '?' + target.query(QUrl::FullyEncoded).toLatin1();
            forwarded += ' ' + parts.value(2) + "\r\n";
            if (lineEnd >= 0) {
                for (const QByteArray &line : head.mid(lineEnd + 2).split('\n')) {
                    const QByteArray trimmed = line.trimmed();
                    // Proxy- headers are meant for this hop only, so they stop here; trimming also
                    // takes off the CR left by splitting at LF.
                    if (!trimmed.isEmpty() && !trimmed.toLower().startsWith("proxy-"))
                        forwarded += trimmed + "\r\n";
                }
            }
            origin->write(forwarded + "\r\n");
        }
    });
    connect(origin, &QTcpSocket::readyRead, client, [client, origin] { client->write(origin->readAll()); });
    connect(origin, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
    // `origin` is a child of `client`, so this deletes both.
    connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
}
