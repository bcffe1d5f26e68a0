#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QStringList>
#include <QTcpServer>

// A small forwarding HTTP proxy on 127.0.0.1: records the target of every
// request it receives ("GET http://host:port/path") and passes the request
// on to `origin` (one request per connection; the answer ends with the
// connection).
class RecordingProxy : public QTcpServer
{
    Q_OBJECT

public:
    quint16 originPort = 0; // where requests go, on 127.0.0.1
    QStringList requests;

    bool start() { return listen(QHostAddress::LocalHost); }

protected:
    void incomingConnection(qintptr descriptor) override;
};
