// The HTTP half of libnorbrel_network.so: QNetworkAccessManager's requests
// and replies behind the plain entries of network_http_engine.h.

#include "mcp_core/utils/network_http_engine.h"

#include "mcp_core/utils/network_http_connection.h"

#include <QNetworkAccessManager>
#include <QCoreApplication>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QMetaMethod>
#include <QPointer>

namespace {

using mcp_core::NetworkHttpRequest;
using mcp_core::NetworkRedirects;
using mcp_core::NetworkSend;

QNetworkRequest::RedirectPolicy qtPolicy(NetworkRedirects redirects) {
    switch (redirects) {
    case NetworkRedirects::NoLessSafe: return QNetworkRequest::NoLessSafeRedirectPolicy;
    case NetworkRedirects::Manual: return QNetworkRequest::ManualRedirectPolicy;
    case NetworkRedirects::SameOrigin: break;
    }
    return QNetworkRequest::SameOriginRedirectPolicy;
}

// "Host: name:port" for the URL with its name back in place of the address.
QByteArray hostHeaderFor(QUrl url, const QString& name) {
    url.setHost(name);
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (url.port() != -1) host += ':' + QByteArray::number(url.port());
    return host;
}

QNetworkRequest qtRequest(const NetworkHttpRequest& r) {
    QNetworkRequest q(r.url);
    for (const auto& [name, value] : r.headers) q.setRawHeader(name, value);
    // Qt reads the attribute back as the enum type; a plain int would read as "manual".
    q.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QVariant::fromValue(qtPolicy(r.redirects)));
    if (r.maxRedirects >= 0) q.setMaximumRedirectsAllowed(r.maxRedirects);
    q.setTransferTimeout(r.transferTimeoutMs);
    if (r.isolated) {
        q.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        q.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        q.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    }
    if (!r.pinnedName.isEmpty()) {
        if (!q.hasRawHeader("Host")) q.setRawHeader("Host", hostHeaderFor(r.url, r.pinnedName));
        q.setPeerVerifyName(r.pinnedName);
        q.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        q.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QVariant::fromValue(QNetworkRequest::ManualRedirectPolicy));
    }
    return q;
}

QNetworkReply* send(QNetworkAccessManager& nam, const NetworkHttpRequest& r) {
    const QNetworkRequest q = qtRequest(r);
    switch (r.send) {
    case NetworkSend::Custom: return nam.sendCustomRequest(q, r.method);
    case NetworkSend::CustomWithBody: return nam.sendCustomRequest(q, r.method, r.body);
    case NetworkSend::ByMethod: break;
    }
    if (r.method == "GET" && r.body.isEmpty()) return nam.get(q);
    if (r.method == "HEAD") return nam.head(q);
    if (r.method == "DELETE" && r.body.isEmpty()) return nam.deleteResource(q);
    return nam.sendCustomRequest(q, r.method, r.body);
}

QNetworkReply* qtStart(QNetworkAccessManager& nam, const NetworkHttpRequest& request) {
    QNetworkReply* reply = send(nam, request);
    if (request.readBufferSize > 0) reply->setReadBufferSize(request.readBufferSize);
    return reply;
}

mcp_core::NetworkHttpHead qtHead(const QNetworkReply* reply) {
    mcp_core::NetworkHttpHead head;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    head.hasStatus = status.isValid();
    head.status = status.toInt();
    head.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    head.hasRedirectTarget = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid();
    const QList<QNetworkReply::RawHeaderPair>& pairs = reply->rawHeaderPairs();
    head.headers.reserve(static_cast<std::size_t>(pairs.size()));
    for (const auto& [name, value] : pairs) head.headers.emplace_back(name, value);
    head.url = reply->url();
    head.finished = reply->isFinished();
    head.running = reply->isRunning();
    head.error = static_cast<int>(reply->error());
    head.errorText = reply->errorString();
    // Qt's default words when its transfer failed without a reason of its own.
    if (head.error != 0 && head.errorText == QCoreApplication::translate("QIODevice", "Unknown error"))
        head.errorText =
            QStringLiteral("the transfer failed (QNetworkReply error %1) and Qt named no cause").arg(head.error);
    return head;
}

void qtAbort(QNetworkReply* reply) {
    if (reply->isFinished()) return;
    // A reply that has failed already (the peer closed, the connection broke)
    // is only waiting for its queued finish: aborting it now would raise a
    // second error, which Qt refuses with "Internal problem, this method must
    // only be called once". Its finish follows by itself.
    if (reply->error() != QNetworkReply::NoError) return;
    // The transfer's thread may already have queued its own end (an error
    // answer, a refused connection) for this reply while this thread was
    // busy; Qt 6.4 would report that queued error as a second one after an
    // abort. What is queued is delivered first: a reply that has ended by
    // then is left alone. The abort itself stays immediate, so the peer sees
    // the close before anything the caller sends next (a session's farewell).
    // Delivering it also runs a start that is still queued (a request with a
    // body starts from the event loop), so the abort below cannot overtake it.
    const QPointer<QNetworkReply> alive(reply); // a finish handler may delete it
    QCoreApplication::sendPostedEvents(reply, QEvent::MetaCall);
    if (!alive || reply->isFinished() || reply->error() != QNetworkReply::NoError) return;
    // The transfer's thread can still queue its own end after this point (the
    // peer closes just as we abort). abort() would have raised the cancel as
    // the reply's error, and Qt 6.4 then warns about that second one. Asking
    // the transfer's thread to stop, as abort() itself does, raises nothing
    // here: the callers keep their own record of the end and drop the reply.
    const QMetaObject* meta = reply->metaObject();
    const int stop = meta->indexOfSignal("abortHttpRequest()");
    if (stop >= 0 && meta->method(stop).invoke(reply, Qt::DirectConnection)) return;
    reply->abort();
}

const mcp_core::own_http::QtPath kQtPath{qtStart, qtHead, qtAbort};

} // namespace

extern "C" __attribute__((visibility("default"))) QObject* norbrel_network_http_make_manager(QObject* parent) {
    return new QNetworkAccessManager(parent);
}

extern "C" __attribute__((visibility("default"))) QIODevice* norbrel_network_http_start(
    QObject* manager, const mcp_core::NetworkHttpRequest& request) {
    auto* nam = qobject_cast<QNetworkAccessManager*>(manager);
    if (!nam) return nullptr;
    if (QIODevice* own = mcp_core::own_http::start(*nam, request, kQtPath)) return own;
    return qtStart(*nam, request);
}

extern "C" __attribute__((visibility("default"))) mcp_core::NetworkHttpHead norbrel_network_http_head(
    const QIODevice* device) {
    mcp_core::NetworkHttpHead head;
    if (mcp_core::own_http::head(device, &head)) return head;
    const auto* reply = qobject_cast<const QNetworkReply*>(device);
    if (!reply) return head;
    return qtHead(reply);
}

extern "C" __attribute__((visibility("default"))) void norbrel_network_http_abort(QIODevice* device) {
    if (mcp_core::own_http::abort(device)) return;
    if (auto* reply = qobject_cast<QNetworkReply*>(device)) qtAbort(reply);
}

extern "C" __attribute__((visibility("default"))) void norbrel_network_http_on_events(
    QIODevice* device, QObject* context, mcp_core::NetworkHttpReplyEvents events) {
    if (!context || mcp_core::own_http::onEvents(device, context, events)) return;
    auto* reply = qobject_cast<QNetworkReply*>(device);
    if (!reply) return;
    if (events.metaDataChanged)
        QObject::connect(reply, &QNetworkReply::metaDataChanged, context, std::move(events.metaDataChanged));
    if (events.finished) QObject::connect(reply, &QNetworkReply::finished, context, std::move(events.finished));
    if (events.downloadProgress)
        QObject::connect(reply, &QNetworkReply::downloadProgress, context, std::move(events.downloadProgress));
}
