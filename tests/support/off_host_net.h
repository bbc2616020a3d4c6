#pragma once
// Catches on loopback every request the program sends to a host off this
// computer. While it lives, Qt's application proxy is a loopback HTTP server
// that records what reaches it and answers every request with an empty JSON
// object, so a test sees what would have left the machine and nothing leaves.
//
//   test_support::OffHostNet net;
//   ServerApiClient remote("http://203.0.113.5:8000", "k");
//   ... net.http().requests(), net.requestsHolding("sk-test-CANARY-7731") ...
//
// Given a loopback server (a task server's fake), the net is that server: a
// request for any host off this computer reaches it with its own path, so the
// fake answers as the server at that address would.
//
//   test_support::FakeTaskServer server;
//   test_support::OffHostNet net(server.http());
//   ServerApiClient remote("http://203.0.113.5:8000");   // served by `server`

#include "tests/support/loopback_http_server.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QNetworkProxy>

namespace test_support {

class OffHostNet {
public:
    OffHostNet() {
        // A tunnel for https is recorded (its CONNECT names the address) and refused.
        _own.setFallback([](const RecordedRequest& r) {
            if (r.method == "CONNECT") return FakeResponse::text("no tunnels", 403);
            return FakeResponse::json(nlohmann::ordered_json::object());
        });
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), _own.port()));
    }
    // `answering` must outlive the net.
    explicit OffHostNet(LoopbackHttpServer& answering) : _server(&answering) {
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), answering.port()));
    }
    ~OffHostNet() { QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy)); }
    OffHostNet(const OffHostNet&) = delete;
    OffHostNet& operator=(const OffHostNet&) = delete;

    LoopbackHttpServer& http() { return *_server; }

    // The requests that reached the net with `text` in their target, headers or body.
    int requestsHolding(const QByteArray& text) const { return holding(*_server, text); }
    // The same count for the requests any loopback server recorded.
    static int holding(const LoopbackHttpServer& server, const QByteArray& text) {
        int n = 0;
        for (const RecordedRequest& r : server.requests()) {
            bool holds = r.target.contains(text) || r.body.contains(text);
            for (const auto& [name, value] : r.headers) holds = holds || value.contains(text);
            n += holds ? 1 : 0;
        }
        return n;
    }

private:
    LoopbackHttpServer _own;
    LoopbackHttpServer* _server = &_own;
};

} // namespace test_support
