/*
 * Decides whether a URL may be fetched and, for a host name, with which addresses. current()
 * combines the stored preference with the resolver in a process-wide slot, and check() hands
 * copies of both to checkUrl. That coroutine judges the scheme first, then hosts written as
 * addresses or loopback names, and resolves what is left. The first test that fails settles the
 * verdict.
 */
#include "norbrel/config/outbound_url_policy.h"

#include "mcp_core/utils/address_class.h"
#include "mcp_core/utils/http_error.h"
#include "norbrel/config/app_preferences_service.h"

#include <QCoroFuture>
#include <QtConcurrent>

#include <utility>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;

namespace {

// getaddrinfo blocks, so the system's look-up runs on the thread pool.
QCoro::Task<QList<mcp_core::IpAddress>> systemResolve(QString host) {
    QFuture<QList<mcp_core::IpAddress>> lookup = QtConcurrent::run([host] { return mcp_core::resolveHost(host); });
    co_return co_await lookup;
}

// An empty slot means the system look-up. current() copies the slot, so setting or resetting it
// later leaves policies already made unchanged.
OutboundUrlPolicy::Resolver& resolverSlot() {
    static OutboundUrlPolicy::Resolver slot;
    return slot;
}

QString hostText(const QUrl& url) {
    const QString host = url.host();
    // QUrl::host() returns an IPv6 address without brackets, so "::1" becomes "[::1]" here.
    return host.contains(u':') ? u'[' + host + u']' : host;
}

using Verdict = OutboundUrlPolicy::Verdict;

// Everything it uses is a copy, so the policy it came from may be gone.
QCoro::Task<Verdict> checkUrl(bool allowPrivate, OutboundUrlPolicy::Resolver resolver, QUrl url) {
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http"_s && scheme != u"https"_s))
        co_return Verdict{Verdict::Kind::NotHttp, hostText(url)};
    const QString host = url.host();
    // A URL can have a web scheme and still name no host; it ends here, before an empty name
    // reaches a resolver.
    if (host.isEmpty()) co_return Verdict{Verdict::Kind::Unresolved, host};
    if (mcp_core::isIpLiteral(host) || mcp_core::isLoopbackHost(host)) {
        // These hosts skip the resolver, so their verdict carries no addresses even when it is
        // Allowed.
        const bool local = !allowPrivate && mcp_core::isPrivateOrLocalAddress(host);
        co_return Verdict{local ? Verdict::Kind::PrivateAddress : Verdict::Kind::Allowed, hostText(url)};
    }
    QList<mcp_core::IpAddress> addresses;
    if (resolver) {
        // The resolver is held in this coroutine's frame, so whatever it captured stays alive
        // until the look-up has finished.
        auto resolving = resolver(host);
        addresses = co_await resolving;
    } else {
        auto resolving = systemResolve(host);
        addresses = co_await resolving;
    }
    if (addresses.isEmpty()) co_return Verdict{Verdict::Kind::Unresolved, hostText(url)};
    // One local address is enough: a connection to the name might pick any of them.
    if (!allowPrivate)
        for (const mcp_core::IpAddress& address : addresses)
            if (address.isNull() || mcp_core::isPrivateOrLocalAddress(address))
                co_return Verdict{Verdict::Kind::PrivateAddress, hostText(url)};
    co_return Verdict{Verdict::Kind::Allowed, hostText(url), addresses};
}

} // namespace

QString OutboundUrlPolicy::Verdict::reason() const {
    switch (kind) {
    case Kind::Allowed: return {};
    case Kind::NotHttp: return u"only http and https URLs can be fetched"_s;
    case Kind::PrivateAddress: return host + u" is a local or private network address."_s;
    case Kind::Unresolved: return u"SocketException: Failed host lookup: '"_s + host + u"'"_s;
    }
    // Reached only by a value outside the enumerators; the switch has no default.
    return {};
}

OutboundUrlPolicy::OutboundUrlPolicy(bool allowPrivateNetwork, Resolver resolver)
    : _allowPrivateNetwork(allowPrivateNetwork), _resolver(std::move(resolver)) {}

OutboundUrlPolicy OutboundUrlPolicy::current() {
    return OutboundUrlPolicy(AppPreferencesService::instance().allowPrivateNetworkFetch(), resolver());
}

QCoro::Task<OutboundUrlPolicy::Verdict> OutboundUrlPolicy::check(QUrl url) const {
    return checkUrl(_allowPrivateNetwork, _resolver, std::move(url));
}

OutboundUrlPolicy::Resolver OutboundUrlPolicy::resolver() { return resolverSlot(); }

void OutboundUrlPolicy::setResolver(Resolver resolver) { resolverSlot() = std::move(resolver); }

void OutboundUrlPolicy::resetResolver() { resolverSlot() = {}; }

} // namespace norbrel
