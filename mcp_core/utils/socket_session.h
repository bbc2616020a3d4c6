#pragma once
// One client socket of a line protocol spoken outside the HTTP layer (SMTP,
// IMAP) and the one coroutine waiting on it. Socket and timer signals only
// record what happened and wake the waiter; the coroutine looks at the state
// when it resumes, so nothing runs inside a signal of the object it would
// destroy. Socket and timer go through the event loop when the session ends.
//
// The socket lives in libnorbrel_network.so (network_socket_engine.h), opened
// when the first session is made; the session reads and writes it as the
// QIODevice it is.

#include "mcp_core/utils/network_library.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

class QIODevice;
class QTimer;

namespace mcp_core {

class SocketSession {
public:
    // `scheme` only names the peer in a time-out ("smtp://host:port"). The
    // peer's certificate is always verified against the system's roots and,
    // when given, the PEM certificates of `extraCas`. Throws HttpError when
    // the network library cannot be loaded.
    SocketSession(QString scheme, QString host, quint16 port, std::optional<QList<QByteArray>> extraCas);
    ~SocketSession();

    SocketSession(const SocketSession&) = delete;
    SocketSession& operator=(const SocketSession&) = delete;

    // Reading and writing.
    QIODevice& device() const { return *_socket; }
    const QString& host() const { return _host; }
    quint16 port() const { return _port; }
    bool connected() const;
    bool encrypted() const { return _encrypted; }
    // Our end of the connection.
    NorbrelSocketAddress localAddress() const;
    // A wait has failed; the connection is of no further use.
    bool failed() const { return _failed; }

    // Starts the deadline afresh: a wait still pending when it passes fails
    // with a time-out naming `limit`.
    void arm(std::chrono::milliseconds limit);

    // Resumes once `ready` holds. What is ready is taken first, so an answer
    // that arrived before the peer closed the connection is still read. A
    // time-out aborts the connection; a socket error, a time-out and a
    // connection closed by the peer throw as HttpError.
    QCoro::Task<void> waitUntil(std::function<bool()> ready);

    // Connects to the host and port, with TLS from the first byte when
    // `tls`; resumes once connected (and encrypted).
    QCoro::Task<void> open(bool tls);
    // The TLS handshake on the open connection (STARTTLS); resumes once
    // encrypted.
    QCoro::Task<void> startTls();

    // Closes at once; a pending wait then fails.
    void abort();
    // Lets what was written go out and closes; the end of the session then
    // does not cut it off.
    void closeGracefully();

private:
    struct Suspend {
        SocketSession* session;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) noexcept { session->_waiter = h; }
        void await_resume() const noexcept {}
    };
    struct LaterDelete {
        void operator()(QObject* object) const { object->deleteLater(); }
    };

    void wake();

    QString _scheme;
    QString _host;
    quint16 _port;
    const NetworkSocketApi& _api;
    std::unique_ptr<QIODevice, LaterDelete> _socket;
    std::unique_ptr<QTimer, LaterDelete> _deadline;
    QList<QMetaObject::Connection> _connections;
    std::coroutine_handle<> _waiter;
    std::chrono::milliseconds _limit{0};
    bool _encrypted = false;
    bool _timedOut = false;
    bool _started = false;
    bool _failed = false;
    bool _closing = false;
    std::optional<int> _error; // a QAbstractSocket::SocketError
    QString _errorText;
    QString _tlsErrors;
};

} // namespace mcp_core
