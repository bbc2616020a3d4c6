/*
 * Moves a request from its host name to an already checked address and reads the name back from
 * such a request. pinToAddress leaves the name in the Host header, where pinnedHostName later
 * finds it.
 */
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

QUrl withAddress(QUrl url, const IpAddress& address) {
    url.setHost(address.toString());
    return url;
}

} // namespace

std::optional<IpAddress> pinnedAddress(const QList<IpAddress>& checked) {
    for (const IpAddress& address : checked) {
        if (address.isNull()) continue;
        if (const auto v4 = address.toIpv4()) return IpAddress(*v4);
        // An answer of :: is pinned as 0.0.0.0 (this host over IPv4), where
        // such a request has always gone.
        if (address == IpAddress(IpAddress::Ipv6Bytes{})) return IpAddress(std::uint32_t(0));
        return address;
    }
    return std::nullopt;
}

void pinToAddress(HttpRequest& request, const QList<IpAddress>& checked) {
    const std::optional<IpAddress> address = pinnedAddress(checked);
    if (!address || isIpLiteral(request.url.host())) return;
    // This must come before the URL is changed, since the header is built from its name. A Host
    // header the caller has set is kept.
    if (!hasHeader(request.headers, "Host")) request.headers.emplace_back("Host", hostHeaderOf(request.url));
    request.url = withAddress(request.url, *address);
}

std::optional<QString> pinnedHostName(const QUrl& url, const QByteArray& hostHeader) {
    if (hostHeader.isEmpty() || !isIpLiteral(url.host())) return std::nullopt;
    QString name = QString::fromLatin1(hostHeader).trimmed();
    if (name.startsWith(u'[')) return std::nullopt; // an IPv6 address
    const qsizetype colon = name.lastIndexOf(u':');
    // Drops the port: "example.com:8443" becomes "example.com". QUrl::fromAce then turns a
    // punycode name back into Unicode.
    if (colon >= 0) name.truncate(colon);
    if (name.isEmpty() || isIpLiteral(name)) return std::nullopt;
    return QUrl::fromAce(name.toLatin1());
}

QUrl namedUrl(QUrl url, const QString& name) {
    url.setHost(name);
    return url;
}

} // namespace mcp_core
