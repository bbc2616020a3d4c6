#include "mcp_core/utils/pinned_address.h"

#include "mcp_core/utils/address_class.h"

namespace mcp_core {

namespace {

// "Host: name:port" for a URL that names its host.
QByteArray hostHeaderOf(const QUrl& url) {
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (url.port() != -1) host += ':' + QByteArray::number(url.port());
    return host;
}

QUrl withAddress(QUrl url, const QHostAddress& address) {
    url.setHost(address.toString());
    return url;
}

} // namespace

std::optional<QHostAddress> pinnedAddress(const QList<QHostAddress>& checked) {
    for (const QHostAddress& address : checked) {
        if (address.isNull()) continue;
        bool mapped = false;
        const quint32 v4 = address.toIPv4Address(&mapped);
        return mapped ? QHostAddress(v4) : address;
    }
    return std::nullopt;
}

void pinToAddress(HttpRequest& request, const QList<QHostAddress>& checked) {
    const std::optional<QHostAddress> address = pinnedAddress(checked);
    if (!address || isIpLiteral(request.url.host())) return;
    if (!hasHeader(request.headers, "Host")) request.headers.emplace_back("Host", hostHeaderOf(request.url));
    request.url = withAddress(request.url, *address);
}

std::optional<QString> pinnedHostName(const QUrl& url, const QByteArray& hostHeader) {
    if (hostHeader.isEmpty() || !isIpLiteral(url.host())) return std::nullopt;
    QString name = QString::fromLatin1(hostHeader).trimmed();
    if (name.startsWith(u'[')) return std::nullopt; // an IPv6 address
    const qsizetype colon = name.lastIndexOf(u':');
    if (colon >= 0) name.truncate(colon);
    if (name.isEmpty() || isIpLiteral(name)) return std::nullopt;
    return QUrl::fromAce(name.toLatin1());
}

QUrl namedUrl(QUrl url, const QString& name) {
    url.setHost(name);
    return url;
}

} // namespace mcp_core
