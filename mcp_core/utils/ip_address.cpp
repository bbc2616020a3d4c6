#include "mcp_core/utils/ip_address.h"

#include <QUrl>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <utility>

namespace mcp_core {

namespace {

bool isMapped(const IpAddress::Ipv6Bytes& b) {
    for (int i = 0; i < 10; ++i)
        if (b[i] != 0) return false;
    return b[10] == 0xff && b[11] == 0xff;
}

std::uint32_t ipv4At(const IpAddress::Ipv6Bytes& b, int at) {
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) |
           std::uint32_t(b[at + 3]);
}

QString dotted(std::uint32_t a) {
    return QStringLiteral("%1.%2.%3.%4").arg(a >> 24).arg((a >> 16) & 0xff).arg((a >> 8) & 0xff).arg(a & 0xff);
}

} // namespace

IpAddress::IpAddress(std::uint32_t ipv4) : _protocol(Protocol::IPv4) {
    _bytes[0] = std::uint8_t(ipv4 >> 24);
    _bytes[1] = std::uint8_t(ipv4 >> 16);
    _bytes[2] = std::uint8_t(ipv4 >> 8);
    _bytes[3] = std::uint8_t(ipv4);
}

IpAddress::IpAddress(const Ipv6Bytes& ipv6, QString scopeId)
    : _protocol(Protocol::IPv6), _bytes(ipv6), _scopeId(std::move(scopeId)) {}

IpAddress::IpAddress(const QString& text) {
    if (text.isEmpty()) return;
    QString address = text;
    QString scope;
    const qsizetype percent = text.lastIndexOf(u'%');
    if (percent >= 0) {
        address = text.left(percent);
        scope = text.mid(percent + 1);
    }
    // Characters beyond Latin-1 become '?', which no address holds; a NUL
    // would end the text early for inet_pton.
    const QByteArray latin = address.toLatin1();
    if (latin.contains('\0')) return;
    if (percent < 0) {
        in_addr v4{};
        if (inet_pton(AF_INET, latin.constData(), &v4) == 1) {
            *this = IpAddress(ntohl(v4.s_addr));
            return;
        }
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, latin.constData(), &v6) != 1) return;
    Ipv6Bytes bytes;
    std::memcpy(bytes.data(), v6.s6_addr, bytes.size());
    *this = IpAddress(bytes, scope);
}

std::optional<std::uint32_t> IpAddress::toIpv4() const {
    if (_protocol == Protocol::IPv4) return ipv4At(_bytes, 0);
    if (_protocol == Protocol::IPv6 && isMapped(_bytes)) return ipv4At(_bytes, 12);
    return std::nullopt;
}

IpAddress::Ipv6Bytes IpAddress::toIpv6() const {
    if (_protocol != Protocol::IPv4) return _bytes;
    Ipv6Bytes mapped{};
    mapped[10] = mapped[11] = 0xff;
    std::memcpy(mapped.data() + 12, _bytes.data(), 4);
    return mapped;
}

QString IpAddress::toString() const {
    switch (_protocol) {
    case Protocol::None: return {};
    case Protocol::IPv4: return dotted(ipv4At(_bytes, 0));
    case Protocol::IPv6: break;
    }
    char buffer[INET6_ADDRSTRLEN];
    in6_addr v6{};
    std::memcpy(v6.s6_addr, _bytes.data(), _bytes.size());
    if (!inet_ntop(AF_INET6, &v6, buffer, sizeof buffer)) return {};
    QString text = QString::fromLatin1(buffer);
    if (!_scopeId.isEmpty()) text += u'%' + _scopeId;
    return text;
}

QList<IpAddress> resolveHost(const QString& host) {
    if (const IpAddress literal(host); !literal.isNull()) return {literal};
    const QByteArray ace = QUrl::toAce(host);
    if (ace.isEmpty()) return {};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Only the protocols this machine has an address of, as Qt's look-up
    // asked; a C library that does not know the flag is asked without it.
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* answer = nullptr;
    int result = getaddrinfo(ace.constData(), nullptr, &hints, &answer);
    if (result == EAI_BADFLAGS) {
        hints.ai_flags = 0;
        result = getaddrinfo(ace.constData(), nullptr, &hints, &answer);
    }
    if (result != 0) return {};
    // One entry per socket type: the same address comes once for each.
    QList<IpAddress> addresses;
    for (const addrinfo* node = answer; node; node = node->ai_next) {
        IpAddress address;
        if (node->ai_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(node->ai_addr);
            address = IpAddress(ntohl(v4->sin_addr.s_addr));
        } else if (node->ai_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(node->ai_addr);
            IpAddress::Ipv6Bytes bytes;
            std::memcpy(bytes.data(), v6->sin6_addr.s6_addr, bytes.size());
            address = IpAddress(bytes, v6->sin6_scope_id ? QString::number(v6->sin6_scope_id) : QString());
        } else {
            continue;
        }
        if (!addresses.contains(address)) addresses.append(address);
    }
    freeaddrinfo(answer);
    return addresses;
}

} // namespace mcp_core
