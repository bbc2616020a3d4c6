#pragma once
// The socket entries of libnorbrel_network.so: the TLS client sockets that
// SMTP and IMAP speak over (socket_session.h) and the loopback server of the
// HTML preview. The program opens the library when it first needs a socket
// instead of linking QtNetwork, which brings Kerberos and libproxy into
// every start. A socket crosses over as the QIODevice it is, so reading,
// writing and readyRead are used directly; what only QtNetwork knows about it
// goes through an entry. Qt's types cross over: both sides use the same Qt
// libraries.

#include <QByteArray>
#include <QList>
#include <QMetaObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QIODevice;
class QObject;

// Where a client socket stands; opening covers the name lookup and the
// connection under way.
enum class NorbrelSocketState { unconnected, opening, connected, closing };

// An address of a connection: empty text when there is none. An IPv4
// address mapped into IPv6 is given as the IPv4 address it stands for.
struct NorbrelSocketAddress {
    QString text;
    bool ipv6 = false;
};

// What a socket reports, each called on the socket's own signal; an empty
// function is not connected. `failed` gets the QAbstractSocket::SocketError
// as its number; `tlsFailed` the texts of the certificate errors, before the
// handshake fails with them.
struct NorbrelSocketEvents {
    std::function<void()> connected;
    std::function<void()> encrypted;
    std::function<void()> disconnected;
    std::function<void(int error)> failed;
    std::function<void(const QStringList& texts)> tlsFailed;
};

extern "C" {

// A TLS-capable client socket (a QSslSocket) that always verifies the
// peer's certificate and host name, against the system's trusted roots and,
// when given, the PEM certificates of `extraCas` too. The caller owns it.
QIODevice* norbrel_network_socket_make(const std::optional<QList<QByteArray>>& extraCas);
// Starts connecting; with `tls`, the handshake follows at once.
void norbrel_network_socket_connect(QIODevice* socket, const QString& host, quint16 port, bool tls);
// Starts the handshake on a connected plain socket (STARTTLS).
void norbrel_network_socket_start_tls(QIODevice* socket);
NorbrelSocketState norbrel_network_socket_state(const QIODevice* socket);
// Our end of the connection.
NorbrelSocketAddress norbrel_network_socket_local_address(const QIODevice* socket);
// Closes at once, dropping what is not yet written.
void norbrel_network_socket_abort(QIODevice* socket);
// Hands what is buffered to the system without waiting.
void norbrel_network_socket_flush(QIODevice* socket);
// Closes once what is written has gone out.
void norbrel_network_socket_disconnect(QIODevice* socket);
// Connects `events` to `socket`'s signals while `context` lives; the
// connections, for a caller that cuts them sooner.
QList<QMetaObject::Connection> norbrel_network_socket_on_events(QIODevice* socket, QObject* context,
                                                                NorbrelSocketEvents events);

// A server (a QTcpServer, a child of `parent`) listening on 127.0.0.1 on a
// port the system chooses; each connection it accepts goes to `accepted`,
// a socket that is a child of the server. Null, with `*error` set to why,
// when it cannot listen.
QObject* norbrel_network_socket_listen_loopback(QObject* parent, std::function<void(QIODevice*)> accepted,
                                                QString* error);
bool norbrel_network_socket_server_listening(const QObject* server);
quint16 norbrel_network_socket_server_port(const QObject* server);
}

// Every entry, for the program's table of them.
#define NORBREL_NETWORK_SOCKET_FUNCTIONS(X)    \
    X(norbrel_network_socket_make)             \
    X(norbrel_network_socket_connect)          \
    X(norbrel_network_socket_start_tls)        \
    X(norbrel_network_socket_state)            \
    X(norbrel_network_socket_local_address)    \
    X(norbrel_network_socket_abort)            \
    X(norbrel_network_socket_flush)            \
    X(norbrel_network_socket_disconnect)       \
    X(norbrel_network_socket_on_events)        \
    X(norbrel_network_socket_listen_loopback)  \
    X(norbrel_network_socket_server_listening) \
    X(norbrel_network_socket_server_port)
