#pragma once
// HTTP/1.1 connections of our own inside libnorbrel_network.so, for the
// requests that allow them (NetworkHttpRequest::ownConnection). Qt 6.4 reads
// a plain-http answer's status line, every header line and every chunk-size
// line one byte per read() call (its socket is unbuffered there), which for
// small answers on a fast peer costs more than the exchange itself. These
// connections read what the socket holds at once and parse it in place.
//
// They stand in for Qt only where they behave as it does: http and https
// without a proxy, cache or per-request transfer limit, GET and DELETE
// without a body and POST, no credentials in the URL. Anything else, and a
// redirect Qt would follow, goes Qt's way. A reply keeps the engine's
// promises (network_http_engine.h): it is a QIODevice of the caller's
// thread, its signals come from the event loop, never from the call that
// started or aborted it, and an abort raises nothing.

#include "mcp_core/utils/network_http_engine.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace mcp_core::own_http {

// What the engine does with Qt's own replies, for a request that is handed to Qt.
struct QtPath {
    QNetworkReply* (*start)(QNetworkAccessManager& nam, const NetworkHttpRequest& request);
    NetworkHttpHead (*head)(const QNetworkReply* reply);
    void (*abort)(QNetworkReply* reply);
};

// The reply for `request` on a connection of ours, or nullptr when Qt's path must take it.
QIODevice* start(QNetworkAccessManager& nam, const NetworkHttpRequest& request, const QtPath& qt);
// For a reply of ours, the engine's head, abort and events; false for any other device.
bool head(const QIODevice* device, NetworkHttpHead* out);
bool abort(QIODevice* device);
bool onEvents(QIODevice* device, QObject* context, NetworkHttpReplyEvents& events);

} // namespace mcp_core::own_http
