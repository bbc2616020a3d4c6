/*
 * Turns the signals of one socket and one timer into waits for a coroutine. The handlers record an
 * error, a time-out or the encrypted state and call wake; waitUntil then tests its condition again
 * and either returns, throws or suspends once more. The session holds a single waiter, so two
 * waits must not overlap.
 */
#include "mcp_core/utils/socket_session.h"

#include "mcp_core/utils/socket_error.h"

#include <QIODevice>
#include <QTimer>
#include <QUrl>

#include <utility>

namespace mcp_core {

SocketSession::SocketSession(QString scheme, QString host, quint16 port, std::optional<QList<QByteArray>> extraCas)
    : _scheme(std::move(scheme)),
      _host(std::move(host)),
      _port(port),
      _api(networkSockets()),
      _socket(_api.norbrel_network_socket_make(extraCas)),
      _deadline(new QTimer) {
    QIODevice* s = _socket.get();
    NorbrelSocketEvents events;
    events.connected = [this] { wake(); };
    events.encrypted = [this] {
        _encrypted = true;
        wake();
    };
    events.disconnected = [this] { wake(); };
    events.tlsFailed = [this](const QStringList& texts) { _tlsErrors = texts.join(QStringLiteral("; ")); };
    // Only the first error is kept. Certificate texts, reported before the handshake fails, take
    // precedence over the socket's general message.
    events.failed = [this](int e) {
        if (!_error) {
            _error = e;
            _errorText = _tlsErrors.isEmpty() ? _socket->errorString() : _tlsErrors;
        }
        wake();
    };
    _connections = _api.norbrel_network_socket_on_events(s, s, std::move(events));
    _connections << QObject::connect(s, &QIODevice::readyRead, [this] { wake(); });
    _deadline->setSingleShot(true);
    _connections << QObject::connect(_deadline.get(), &QTimer::timeout, [this] {
        _timedOut = true;
        wake();
    });
}

SocketSession::~SocketSession() {
    // The handlers capture this, and the socket and timer outlive the session until deleteLater
    // runs. The connections are therefore cut first, so that signals raised by the abort below
    // cannot reach a session being destroyed.
    for (const auto& c : _connections) QObject::disconnect(c);
    _deadline->stop();
    if (!_closing) _api.norbrel_network_socket_abort(_socket.get());
}

bool SocketSession::connected() const {
    return _api.norbrel_network_socket_state(_socket.get()) == NorbrelSocketState::connected;
}

NorbrelSocketAddress SocketSession::localAddress() const {
    return _api.norbrel_network_socket_local_address(_socket.get());
}

// The deadline is not stopped when a wait succeeds, so one call can cover several waits in a row.
void SocketSession::arm(std::chrono::milliseconds limit) {
    _limit = limit;
    _timedOut = false;
    _deadline->start(limit);
}

QCoro::Task<void> SocketSession::waitUntil(std::function<bool()> ready) {
    // A wake-up is only a hint, so everything is checked again on each pass, with ready ahead of
    // the failures.
    while (!ready()) {
        if (_timedOut) {
            _failed = true;
            _api.norbrel_network_socket_abort(_socket.get());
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
        // On the first wait an unconnected socket is no failure yet; once _started is set, it
        // means the connection has ended.
        if (_api.norbrel_network_socket_state(_socket.get()) == NorbrelSocketState::unconnected && _started) {
            _failed = true;
            throw socketError(QAbstractSocket::RemoteHostClosedError, {}, _host, _port);
        }
        _started = true;
        Suspend suspend{this};
        co_await suspend;
    }
}

QCoro::Task<void> SocketSession::open(bool tls) {
    _api.norbrel_network_socket_connect(_socket.get(), _host, _port, tls);
    // With tls, the connected signal wakes the wait without ending it; only _encrypted does.
    auto waiting = tls ? waitUntil([this] { return _encrypted; }) : waitUntil([this] { return connected(); });
    co_await waiting;
}

QCoro::Task<void> SocketSession::startTls() {
    _api.norbrel_network_socket_start_tls(_socket.get());
    auto waiting = waitUntil([this] { return _encrypted; });
    co_await waiting;
}

void SocketSession::abort() { _api.norbrel_network_socket_abort(_socket.get()); }

void SocketSession::closeGracefully() {
    _closing = true;
    _deadline->stop();
    _api.norbrel_network_socket_flush(_socket.get());
    _api.norbrel_network_socket_disconnect(_socket.get());
}

void SocketSession::wake() {
    // The handle is cleared before resuming, because the coroutine may suspend again and store a
    // new one. Nothing of the session is touched after resume, which may have ended it.
    if (auto h = std::exchange(_waiter, {})) h.resume();
}

} // namespace mcp_core
