#pragma once
// The HTTP entries of libnorbrel_network.so, the library that holds the
// program's QtNetwork. The program opens it when it first speaks HTTP (the
// HTTP client, http_client.cpp, and the script engine's fetch) instead of
// linking QtNetwork, which with Kerberos and libproxy beneath it would be
// loaded and relocated before main at every start. Qt's core types cross
// over: both sides use the same Qt libraries. A reply is handed over as the
// QIODevice it is: its body is read, and its readyRead connected, directly;
// whatever is QtNetwork's own goes through an entry.
//
// Ownership: the caller owns the manager it makes (a QObject of the thread
// that made it, deleted there) and every reply it starts (deleteLater once
// done with it); a manager must outlive its replies. Use both on the
// manager's thread.

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <utility>
#include <vector>

class QIODevice;
class QObject;

namespace mcp_core {

// Which redirects Qt follows by itself.
enum class NetworkRedirects {
    SameOrigin, // to the same scheme, host and port only
    NoLessSafe, // to any host, but never from https to http
    Manual,     // none: a 3xx answer is the reply
};

// How a request is handed to Qt, which treats its own GET, HEAD and DELETE
// apart from a custom verb (a HEAD answer's body, an empty body's length).
enum class NetworkSend {
    ByMethod,       // GET and DELETE without a body, and HEAD, as Qt's own; any other method with the body
    Custom,         // the method as a custom verb, without a body
    CustomWithBody, // the method as a custom verb with the body, an empty one included
};

struct NetworkHttpRequest {
    QByteArray method = "GET";
    QUrl url;
    std::vector<std::pair<QByteArray, QByteArray>> headers; // sent as given, in this order
    QByteArray body;
    NetworkSend send = NetworkSend::ByMethod;
    NetworkRedirects redirects = NetworkRedirects::SameOrigin;
    int maxRedirects = -1; // negative: Qt's default
    // Set: the URL holds the address a check approved for this name
    // (pinned_address.h). The certificate is checked against the name, the
    // request speaks HTTP/1.1 (Qt's HTTP/2 takes the authority from the URL),
    // it follows no redirect, and a Host header with the name goes out when
    // `headers` hold none.
    QString pinnedName;
    int transferTimeoutMs = 0; // Qt ends a transfer quiet this long with a time-out error; 0: never
    bool isolated = false;     // no cookie is loaded or saved, no cached login reused
    qint64 readBufferSize = 0; // the most Qt reads ahead of the caller; 0: no bound
    // The request may go over a connection of our own instead of Qt's
    // (network_http_connection.h), where that behaves as Qt would.
    bool ownConnection = false;
};

// What a reply knows so far.
struct NetworkHttpHead {
    bool hasStatus = false; // the status line has arrived
    int status = 0;
    QByteArray reason;
    bool hasRedirectTarget = false; // Qt has taken a redirect target from the answer
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QUrl url; // after the redirects Qt followed
    bool finished = false;
    bool running = false;
    int error = 0; // a QNetworkReply::NetworkError; 0: none
    QString errorText;
    // On a connection of ours (network_http_connection.h): the bytes of the
    // answer the reply holds besides the body it has to hand, its unparsed input
    // and what its socket has read ahead; 0 for Qt's replies.
    qint64 heldBytes = 0;
};

// A reply's own signals; an empty function is not connected.
struct NetworkHttpReplyEvents {
    std::function<void()> metaDataChanged;
    std::function<void()> finished;
    std::function<void(qint64 received, qint64 total)> downloadProgress;
};

} // namespace mcp_core

extern "C" {

// A QNetworkAccessManager of the calling thread, a child of `parent` (none:
// the caller deletes it).
QObject* norbrel_network_http_make_manager(QObject* parent);
// Starts `request` on `manager` (one of make_manager's); the reply, a
// QNetworkReply, owned by the caller.
QIODevice* norbrel_network_http_start(QObject* manager, const mcp_core::NetworkHttpRequest& request);
// The reply's status, headers and error as they stand; a default head for
// anything that is no reply.
mcp_core::NetworkHttpHead norbrel_network_http_head(const QIODevice* reply);
// Stops the transfer: what the transfer's thread has queued for the reply is
// delivered first, then its thread is told to close the connection. The reply
// raises no error of its own for it and need not finish: the caller keeps its
// own record of the end and drops the reply (what the thread still sends on it
// meanwhile is ignored). Nothing for a reply that has finished or failed by
// then (its finish is on its way with its own error).
void norbrel_network_http_abort(QIODevice* reply);
// Calls `events` on the reply's signals while `context` lives, on
// `context`'s thread.
void norbrel_network_http_on_events(QIODevice* reply, QObject* context, mcp_core::NetworkHttpReplyEvents events);
}

// Every entry, for the program's table of them (network_library.h).
#define NORBREL_NETWORK_HTTP_FUNCTIONS(X) \
    X(norbrel_network_http_make_manager)  \
    X(norbrel_network_http_start)         \
    X(norbrel_network_http_head)          \
    X(norbrel_network_http_abort)         \
    X(norbrel_network_http_on_events)
