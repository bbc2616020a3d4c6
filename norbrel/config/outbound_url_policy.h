#pragma once
// The one rule for addresses that a model chose or that came out of fetched
// content (a tool's URL argument, each redirect hop, a search result that is
// probed, a JavaScript tool's fetch): only http and https, and only hosts
// whose every resolved address is public. A page or a mail that steers a
// model must not make it read the router, the task server, a home automation
// hub or a local model server and pass the answer on.
//
// A verdict that allows a host name carries the addresses it checked, and the
// request connects to one of them (HttpRequest::pinTo, pinned_address.h): the
// name is not resolved a second time between the check and the connection.
//
// The user may open the local network to agents with the preference
// "app_pref_allow_private_network_fetch"; then only the scheme is checked
// (the name is still resolved once, and the request pinned to its answer).
// Endpoints the user configured (providers, the custom search endpoint) are
// not model-chosen and do not come here.
//
// A policy is a small value: it captures the preference and the resolver
// when it is made, so it can be handed to another thread. Name resolution is
// asynchronous; checks run on any thread with an event loop.

#include "mcp_core/utils/ip_address.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

namespace norbrel {

class OutboundUrlPolicy {
public:
    // The addresses a host name stands for; an empty list when it cannot be resolved.
    using Resolver = std::function<QCoro::Task<QList<mcp_core::IpAddress>>(QString host)>;

    struct Verdict {
        enum class Kind {
            Allowed,
            NotHttp,        // a scheme other than http and https, or no URL at all
            PrivateAddress, // the host is, or resolves to, a loopback, private or local address
            Unresolved,     // the host name resolves to nothing
        };
        Kind kind = Kind::Allowed;
        QString host; // as an error text names it ("[::1]" for an IPv6 address)
        // Allowed: the addresses the host name resolved to, to connect to one of them.
        // Empty for a host written as an address, and for "localhost" when the local network is open.
        QList<mcp_core::IpAddress> addresses;

        bool allowed() const { return kind == Kind::Allowed; }
        // Empty when allowed; else "<host> is a local or private network address.", "SocketException:
        // Failed host lookup: '<host>'" (the HTTP layer's text) or "only http and https URLs can be fetched".
        QString reason() const;
    };

    // The rule as the preference stands now, with the process-wide resolver.
    static OutboundUrlPolicy current();

    explicit OutboundUrlPolicy(bool allowPrivateNetwork, Resolver resolver = {});

    bool allowsPrivateNetwork() const { return _allowPrivateNetwork; }

    // A host name is resolved and refused when any of its addresses is local;
    // an IP literal (shortened IPv4 forms included) is classified as written.
    QCoro::Task<Verdict> check(QUrl url) const;

    // The resolver that current() captures: the system's unless one was set.
    static Resolver resolver();
    // Tests: answers name look-ups from `resolver` (IP literals never reach it).
    static void setResolver(Resolver resolver);
    static void resetResolver();

private:
    bool _allowPrivateNetwork = false;
    Resolver _resolver;
};

} // namespace norbrel
