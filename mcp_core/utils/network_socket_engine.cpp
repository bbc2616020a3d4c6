// The sockets of SMTP, IMAP and the HTML preview, with QtNetwork. Built into
// libnorbrel_network.so, which the program opens on first use
// (network_socket_engine.h).

#include "mcp_core/utils/network_socket_engine.h"

#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <utility>

#define NORBREL_ENTRY extern "C" __attribute__((visibility("default")))

namespace {

// Null for a device that is no socket, so the entries below do nothing or return a default for
// one.
QAbstractSocket* asSocket(QIODevice* device) { return qobject_cast<QAbstractSocket*>(device); }
const QAbstractSocket* asSocket(const QIODevice* device) { return qobject_cast<const QAbstractSocket*>(device); }
// Narrower than asSocket: a plain QTcpSocket, such as one accepted by the loopback server below,
// gives null here and so cannot connect or start TLS through these entries.
QSslSocket* asTlsSocket(QIODevice* device) { return qobject_cast<QSslSocket*>(device); }

} // namespace

NORBREL_ENTRY QIODevice* norbrel_network_socket_make(const std::optional<QList<QByteArray>>& extraCas) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Added even when nothing in it parses: Qt's CA store is then set by the
    // caller (the roots and these) either way, never left to its defaults.
    if (extraCas) {
        QList<QSslCertificate> cas;
        // One PEM block may hold several certificates, and fromData returns them all; for
        // unreadable data it returns an empty list, which adds nothing.
        for (const QByteArray& pem : *extraCas) cas << QSslCertificate::fromData(pem, QSsl::Pem);
        tls.addCaCertificates(cas);
    }
    // With this mode a certificate that does not verify ends the handshake, unless the errors are
    // ignored on the socket, which no entry here does.
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // Made without a parent, so the caller has to delete it.
    auto* socket = new QSslSocket;
    socket->setSslConfiguration(tls);
    return socket;
}

NORBREL_ENTRY void norbrel_network_socket_connect(QIODevice* socket, const QString& host, quint16 port, bool tls) {
    if (QSslSocket* s = asTlsSocket(socket)) {
        // With tls the handshake follows the TCP connection by itself; without it the socket stays
        // plain until norbrel_network_socket_start_tls upgrades it.
        if (tls) s->connectToHostEncrypted(host, port);
        else s->connectToHost(host, port);
    }
}

NORBREL_ENTRY void norbrel_network_socket_start_tls(QIODevice* socket) {
    if (QSslSocket* s = asTlsSocket(socket)) s->startClientEncryption();
}

NORBREL_ENTRY NorbrelSocketState norbrel_network_socket_state(const QIODevice* socket) {
    const QAbstractSocket* s = asSocket(socket);
    if (!s) return NorbrelSocketState::unconnected;
    switch (s->state()) {
    case QAbstractSocket::UnconnectedState: return NorbrelSocketState::unconnected;
    // Reached once TCP is up, which on a TLS socket is before the handshake ends; the encrypted
    // event tells when that is done.
    case QAbstractSocket::ConnectedState: return NorbrelSocketState::connected;
    case QAbstractSocket::ClosingState: return NorbrelSocketState::closing;
    // Host lookup and connecting land here.
    default: return NorbrelSocketState::opening;
    }
}

NORBREL_ENTRY NorbrelSocketAddress norbrel_network_socket_local_address(const QIODevice* socket) {
    const QAbstractSocket* s = asSocket(socket);
    if (!s) return {};
    QHostAddress local = s->localAddress();
    bool isV4 = false;
    // A dual-stack socket can report an IPv4 peer's connection as ::ffff:a.b.c.d; this turns it
    // into a.b.c.d with the IPv6 flag false. A genuine IPv6 address leaves isV4 false and passes
    // unchanged, flag true.
    const quint32 v4 = local.toIPv4Address(&isV4);
    if (isV4) local = QHostAddress(v4);
    return {local.toString(), local.protocol() == QAbstractSocket::IPv6Protocol};
}

NORBREL_ENTRY void norbrel_network_socket_abort(QIODevice* socket) {
    // Closes at once and drops what is still unsent, whereas norbrel_network_socket_disconnect
    // lets pending writes go out first.
    if (QAbstractSocket* s = asSocket(socket)) s->abort();
}

NORBREL_ENTRY void norbrel_network_socket_flush(QIODevice* socket) {
    // Writes what the system takes now without blocking; the rest stays buffered.
    if (QAbstractSocket* s = asSocket(socket)) s->flush();
}

NORBREL_ENTRY void norbrel_network_socket_disconnect(QIODevice* socket) {
    if (QAbstractSocket* s = asSocket(socket)) s->disconnectFromHost();
}

// Returns a handle for each connection made, so the caller can cut them before `context` dies,
// which cuts them too. An empty function adds no handle, so positions in the list do not tell
// which event is which.
NORBREL_ENTRY QList<QMetaObject::Connection> norbrel_network_socket_on_events(QIODevice* socket, QObject* context,
                                                                              NorbrelSocketEvents events) {
    QList<QMetaObject::Connection> out;
    QAbstractSocket* s = asSocket(socket);
    if (!s || !context) return out;
    if (events.connected) out << QObject::connect(s, &QAbstractSocket::connected, context, std::move(events.connected));
    if (events.disconnected)
        out << QObject::connect(s, &QAbstractSocket::disconnected, context, std::move(events.disconnected));
    if (events.failed)
        out << QObject::connect(
            s, &QAbstractSocket::errorOccurred, context,
            [failed = std::move(events.failed)](QAbstractSocket::SocketError e) { failed(static_cast<int>(e)); });
    QSslSocket* tls = asTlsSocket(socket);
    // A plain socket has no TLS signals, so its encrypted and tlsFailed are dropped and only the
    // handles so far go back.
    if (!tls) return out;
    if (events.encrypted) out << QObject::connect(tls, &QSslSocket::encrypted, context, std::move(events.encrypted));
    if (events.tlsFailed)
        out << QObject::connect(tls, &QSslSocket::sslErrors, context,
                                [tlsFailed = std::move(events.tlsFailed)](const QList<QSslError>& errors) {
                                    // Passed on as text, so the caller needs no QtNetwork type.
                                    QStringList texts;
                                    for (const QSslError& e : errors) texts << e.errorString();
                                    tlsFailed(texts);
                                });
    return out;
}

NORBREL_ENTRY QObject* norbrel_network_socket_listen_loopback(QObject* parent, std::function<void(QIODevice*)> accepted,
                                                              QString* error) {
    auto* server = new QTcpServer(parent);
    // Port 0 lets the system pick a free one, which norbrel_network_socket_server_port then
    // reports; LocalHost keeps the server to IPv4 loopback.
    if (!server->listen(QHostAddress::LocalHost, 0)) {
        // Read before the delete below, since the text comes from the server.
        if (error) *error = server->errorString();
        delete server;
        return nullptr;
    }
    // One signal may stand for several waiting connections, hence the loop until none is left. The
    // sockets are children of the server and die with it unless reparented. `accepted` is called
    // unchecked, so it must not be empty.
    QObject::connect(server, &QTcpServer::newConnection, server, [server, accepted = std::move(accepted)] {
        while (QTcpSocket* socket = server->nextPendingConnection()) accepted(socket);
    });
    return server;
}

NORBREL_ENTRY bool norbrel_network_socket_server_listening(const QObject* server) {
    const auto* s = qobject_cast<const QTcpServer*>(server);
    return s && s->isListening();
}

NORBREL_ENTRY quint16 norbrel_network_socket_server_port(const QObject* server) {
    const auto* s = qobject_cast<const QTcpServer*>(server);
    return s ? s->serverPort() : 0;
}
