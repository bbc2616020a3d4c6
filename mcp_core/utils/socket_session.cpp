#include "mcp_core/utils/socket_session.h"

#include "mcp_core/utils/socket_error.h"

#include <QSslSocket>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <utility>

namespace mcp_core {

SocketSession::SocketSession(QString scheme, QString host, quint16 port, QSslConfiguration tls)
    : _scheme(std::move(scheme)), _host(std::move(host)), _port(port), _socket(new QSslSocket), _deadline(new QTimer) {
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    _socket->setSslConfiguration(tls);
    QSslSocket* s = _socket.get();
    _connections << QObject::connect(s, &QAbstractSocket::connected, [this] { wake(); });
    _connections << QObject::connect(s, &QSslSocket::encrypted, [this] {
        _encrypted = true;
        wake();
    });
    _connections << QObject::connect(s, &QIODevice::readyRead, [this] { wake(); });
    _connections << QObject::connect(s, &QAbstractSocket::disconnected, [this] { wake(); });
    _connections << QObject::connect(s, &QSslSocket::sslErrors, [this](const QList<QSslError>& errors) {
        QStringList texts;
        for (const QSslError& e : errors) texts << e.errorString();
        _tlsErrors = texts.join(QStringLiteral("; "));
    });
    _connections << QObject::connect(s, &QAbstractSocket::errorOccurred, [this](QAbstractSocket::SocketError e) {
        if (!_error) {
            _error = e;
            _errorText = _tlsErrors.isEmpty() ? _socket->errorString() : _tlsErrors;
        }
        wake();
    });
    _deadline->setSingleShot(true);
    _connections << QObject::connect(_deadline.get(), &QTimer::timeout, [this] {
        _timedOut = true;
        wake();
    });
}

SocketSession::~SocketSession() {
    for (const auto& c : _connections) QObject::disconnect(c);
    _deadline->stop();
    if (!_closing) _socket->abort();
}

void SocketSession::arm(std::chrono::milliseconds limit) {
    _limit = limit;
    _timedOut = false;
    _deadline->start(limit);
}

QCoro::Task<void> SocketSession::waitUntil(std::function<bool()> ready) {
    while (!ready()) {
        if (_timedOut) {
            _failed = true;
            _socket->abort();
            QUrl peer;
            peer.setScheme(_scheme);
            peer.setHost(_host);
            peer.setPort(_port);
            throw HttpError::timeout(_limit, peer);
        }
        if (_error) {
            _failed = true;
            throw socketError(*_error, _errorText, _host, _port);
        }
        if (_socket->state() == QAbstractSocket::UnconnectedState && _started) {
            _failed = true;
            throw socketError(QAbstractSocket::RemoteHostClosedError, {}, _host, _port);
        }
        _started = true;
        Suspend suspend{this};
        co_await suspend;
    }
}

void SocketSession::closeGracefully() {
    _closing = true;
    _deadline->stop();
    _socket->flush();
    _socket->disconnectFromHost();
}

void SocketSession::wake() {
    if (auto h = std::exchange(_waiter, {})) h.resume();
}

} // namespace mcp_core
