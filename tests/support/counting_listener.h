#pragma once
// A listener on a free port of 127.0.0.1 that only counts the connections it
// is offered and closes each at once: the proof that nothing reached a port.
// It lives on the thread that made it, whose event loop must run (await does).

#include <QTcpServer>
#include <QTcpSocket>

namespace test_support {

class CountingListener {
public:
    CountingListener() {
        _server.listen(QHostAddress::LocalHost);
        QObject::connect(&_server, &QTcpServer::newConnection, &_server, [this] {
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                ++_accepted;
                socket->close();
                socket->deleteLater();
            }
        });
    }
    quint16 port() const { return _server.serverPort(); }
    int accepted() const { return _accepted; }

private:
    QTcpServer _server;
    int _accepted = 0;
};

} // namespace test_support
