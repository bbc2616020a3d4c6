#pragma once
// An IPv4 or IPv6 address as a plain value, and the system's name look-up,
// on the C library alone: what the checks that keep requests off the local
// network (address_class.h) and the pinning of a request to the address they
// approved (pinned_address.h) work with. The program links no network module
// for them: QtNetwork is opened only when it first speaks over the network.

#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace mcp_core {

class IpAddress {
public:
    enum class Protocol { None, IPv4, IPv6 };
    using Ipv6Bytes = std::array<std::uint8_t, 16>;

    IpAddress() = default; // the null address
    explicit IpAddress(std::uint32_t ipv4);
    explicit IpAddress(const Ipv6Bytes& ipv6, QString scopeId = {});
    // The usual notations: dotted IPv4 ("10.0.0.7"), IPv6 in any form
    // inet_pton reads ("::ffff:10.0.0.7" included), an IPv6 one with a scope
    // ("fe80::1%eth0"). Anything else, a shortened IPv4 form, brackets or
    // surrounding white space included, gives the null address.
    explicit IpAddress(const QString& text);

    bool isNull() const { return _protocol == Protocol::None; }
    Protocol protocol() const { return _protocol; }
    // The IPv4 address of an IPv4 address or of an IPv4-mapped IPv6 one
    // (::ffff:a.b.c.d); none for any other.
    std::optional<std::uint32_t> toIpv4() const;
    // IPv6: its 16 bytes; IPv4: its IPv4-mapped form.
    Ipv6Bytes toIpv6() const;
    // Empty for IPv4 and for an IPv6 address without one.
    const QString& scopeId() const { return _scopeId; }

    // "10.0.0.7"; IPv6 shortened and in lower case, an IPv4-mapped one as
    // "::ffff:10.0.0.7", a scope as "fe80::1%eth0"; empty for the null address.
    QString toString() const;

    // The same protocol and the same bits (an IPv4 address is not its mapped
    // form); the scope does not count.
    friend bool operator==(const IpAddress& a, const IpAddress& b) {
        return a._protocol == b._protocol && a._bytes == b._bytes;
    }

private:
    Protocol _protocol = Protocol::None;
    Ipv6Bytes _bytes{}; // IPv4: its four bytes first, in network order
    QString _scopeId;
};

// The addresses `host` stands for, in the system's order without repeats:
// the address itself for an IP literal, else getaddrinfo's answer for either
// protocol (for a name in any script, its ASCII form is asked); empty when the
// name resolves to nothing or the look-up fails. Blocks: run it off the
// event loop's thread.
QList<IpAddress> resolveHost(const QString& host);

} // namespace mcp_core
