// The server test: against the real reference server in its streamable HTTP
// mode, and against loopback peers that answer each probe as a test needs
// (statuses, an event stream that never ends, a closed port, a hosted server
// that takes its key in the query).
#include "norbrel/services/settings/external_tools_settings_service.h"

#include "mcp_core/utils/json_read.h"
#include "norbrel/config/service_endpoints.h"
#include "tests/norbrel/support/settings_fixtures.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/server_everything.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QTcpServer>

using namespace std::chrono_literals;
using mcp_core::Json;
using norbrel::ExternalToolsSettingsService;
using test_support::await;
using test_support::FakeResponse;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;

namespace {

class Scripts_ExternalToolsProbe : public norbrel_test::CleanKeyringTest {
protected:
    void SetUp() override {
        CleanKeyringTest::SetUp();
        await(svc->load());
    }
    Json test(const QString& url, const QString& endpoint = {}, std::optional<QString> key = std::nullopt,
              std::optional<QString> password = std::nullopt) {
        return await(svc->testMcpServer(url, endpoint, std::move(key), std::move(password)));
    }
    static QString text(const Json& result, const char* key) {
        return mcp_core::toQ(result.at(key).get<std::string>());
    }
    static std::vector<RecordedRequest> byMethod(const LoopbackHttpServer& peer, const QByteArray& method) {
        std::vector<RecordedRequest> out;
        for (const auto& r : peer.requests())
            if (r.method == method) out.push_back(r);
        return out;
    }

    std::shared_ptr<ExternalToolsSettingsService> svc = std::make_shared<ExternalToolsSettingsService>();
};

FakeResponse status(int code) { return FakeResponse::text("", code); }

} // namespace

TEST_F(Scripts_ExternalToolsProbe, TheReferenceServerAnswersItsEndpointAfterTheRootsNotFound) {
    test_support::ServerEverything everything;
    ASSERT_TRUE(everything.start()) << everything.error().toStdString();
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(everything.port());

    const Json result = test(base + "/");
    EXPECT_EQ(result.at("success"), true) << result.dump();
    EXPECT_EQ(result.at("statusCode"), 200) << "GET /mcp without a session is refused with 400; initialize answers";
    EXPECT_EQ(text(result, "url"), base + "/mcp");
    EXPECT_EQ(text(result, "message"), "MCP endpoint reachable via JSON-RPC.");
    EXPECT_EQ(result.begin().key(), "success");
}

TEST_F(Scripts_ExternalToolsProbe, NotFoundGoesOnToTheNextProbe) {
    LoopbackHttpServer peer;
    peer.route("GET", "/", [](const RecordedRequest&) { return status(404); });
    peer.route("GET", "/mcp", [](const RecordedRequest&) { return status(401); });

    const Json result = test(peer.baseUrl());
    EXPECT_EQ(result.dump(), Json({{"success", true},
                                   {"statusCode", 401},
                                   {"url", mcp_core::toStd(peer.baseUrl() + "/mcp")},
                                   {"message", "Server reachable (HTTP 401). Authentication may be required."}})
                                 .dump());
    EXPECT_EQ(peer.lastRequest().header("Accept"), "application/json, text/event-stream");
    EXPECT_EQ(peer.lastRequest().header("Authorization"), "");

    // Only a POST answers.
    LoopbackHttpServer rpc;
    rpc.route("POST", "/rpc", [](const RecordedRequest&) { return FakeResponse::json({{"jsonrpc", "2.0"}}); });
    const Json viaPost = test(rpc.baseUrl(), "rpc");
    EXPECT_EQ(text(viaPost, "message"), "MCP endpoint reachable via JSON-RPC.");
    EXPECT_EQ(text(viaPost, "url"), rpc.baseUrl() + "/rpc");
    const RecordedRequest post = rpc.lastRequest();
    const auto at = [&post](const QByteArray& name) {
        for (size_t i = 0; i < post.headers.size(); ++i)
            if (post.headers[i].first.compare(name, Qt::CaseInsensitive) == 0) return static_cast<int>(i);
        return -1;
    };
    EXPECT_LT(at("Content-Type"), at("Accept")) << "the content type comes first";
    EXPECT_EQ(post.header("Content-Type"), "application/json");
    EXPECT_EQ(post.json().dump(), R"({"jsonrpc":"2.0","id":"health-check","method":"initialize","params":{)"
                                  R"("protocolVersion":"2024-11-05","capabilities":{},)"
                                  R"("clientInfo":{"name":"wistrel","version":"1.0.0"}}})");
}

TEST_F(Scripts_ExternalToolsProbe, EveryProbeFailingNamesTheFirstThreeAndPostsTheEndpointOnce) {
    struct Case {
        const char* path;
        QStringList posts;
    };
    const Case cases[] = {
        {"", {"/mcp"}},
        {"/mcp", {"/mcp", "/mcp/mcp"}},
    };
    for (const Case& c : cases) {
        LoopbackHttpServer peer;
        peer.setFallback([](const RecordedRequest&) { return status(500); });
        const QString base = peer.baseUrl() + c.path;

        const Json result = test(base);
        EXPECT_EQ(result.dump(),
                  Json({{"success", false},
                        {"message",
                         mcp_core::toStd("Could not reach MCP server. Diagnostic: GET " + base + " -> HTTP 500 | GET " +
                                         base + "/mcp -> HTTP 500 | GET " + base + "/.well-known/mcp -> HTTP 500")}})
                      .dump());
        QStringList posts;
        for (const auto& r : byMethod(peer, "POST")) posts << QString::fromUtf8(r.path);
        EXPECT_EQ(posts, c.posts) << c.path;
    }
}

TEST_F(Scripts_ExternalToolsProbe, AStreamThatNeverEndsTimesOutAndTheNextProbeRuns) {
    LoopbackHttpServer peer;
    // The second event comes long after the test has ended.
    peer.route("GET", "/", [](const RecordedRequest&) {
        return FakeResponse::stream({{"event: ping\ndata: {}\n\n", 0}, {"event: ping\ndata: {}\n\n", 3600000}});
    });
    peer.setFallback([](const RecordedRequest&) { return status(500); });
    auto limits = svc->limits();
    limits.getProbe = 2s;
    svc->setLimits(limits);

    const Json result = test(peer.baseUrl());
    const QString timedOut = "Connection timed out. Check network reachability, firewall, and server availability.";
    EXPECT_EQ(text(result, "message"), timedOut + " Diagnostic: GET " + peer.baseUrl() + " -> " + timedOut + " | GET " +
                                           peer.baseUrl() + "/mcp -> HTTP 500 | GET " + peer.baseUrl() +
                                           "/.well-known/mcp -> HTTP 500");
    EXPECT_EQ(byMethod(peer, "POST").size(), 1u) << "probing went on to the end";
}

TEST_F(Scripts_ExternalToolsProbe, TheBearerTokenBeatsThePassword) {
    struct Case {
        std::optional<QString> key;
        std::optional<QString> password;
        QByteArray authorization;
    };
    const Case cases[] = {
        {" sk-1 ", "pw", "Bearer sk-1"},
        {"  ", " pw ", "Basic " + QByteArray(":pw").toBase64()},
        {std::nullopt, "   ", ""},
    };
    for (const Case& c : cases) {
        LoopbackHttpServer peer;
        peer.setFallback([](const RecordedRequest&) { return status(200); });
        EXPECT_EQ(text(test(peer.baseUrl(), "", c.key, c.password), "message"), "Server reachable.");
        EXPECT_EQ(peer.lastRequest().header("Authorization"), c.authorization) << c.authorization.toStdString();
    }
}

TEST_F(Scripts_ExternalToolsProbe, AClosedPortIsReportedAsRefused) {
    quint16 port = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    const QString refused = "Connection refused. Server is reachable but not accepting connections on this URL/port.";

    const QString message = text(test(base), "message");
    EXPECT_TRUE(message.startsWith(refused + " Diagnostic: GET " + base + " -> " + refused + " | "))
        << message.toStdString();
}

TEST_F(Scripts_ExternalToolsProbe, AHostedServerGetsItsKeyInTheQueryButNoResultOrLogShowsIt) {
    LoopbackHttpServer hosted;
    test_support::ScopedEnv root(norbrel::ServiceEndpoints::kSmitheryServersEnv, hosted.baseUrl());
    hosted.route("GET", "/@me/srv/mcp", [](const RecordedRequest&) { return status(401); });
    test_support::LogCapture lines;

    const Json found = test(hosted.baseUrl() + "/@me/srv", "/mcp", " sk-secret-7 ");
    EXPECT_EQ(text(found, "url"), hosted.baseUrl() + "/@me/srv/mcp?api_key=***");
    EXPECT_EQ(found.at("statusCode"), 401);
    for (const auto& r : hosted.requests()) {
        EXPECT_EQ(r.queryValue("api_key"), "sk-secret-7") << r.target.toStdString();
        EXPECT_EQ(r.header("Authorization"), "") << "the key travels in the query only";
    }

    // Nothing answers: every diagnostic shows the key hidden.
    hosted.setFallback([](const RecordedRequest&) { return status(503); });
    const Json failed = test(hosted.baseUrl() + "/@me/other", "", " sk-secret-7 ");
    EXPECT_EQ(failed.at("success"), false);
    const QString message = text(failed, "message");
    EXPECT_TRUE(message.contains("/@me/other?api_key=*** -> HTTP 503")) << message.toStdString();
    EXPECT_FALSE(QString::fromStdString(found.dump() + failed.dump()).contains("sk-secret"));
    EXPECT_FALSE(lines.contains("sk-secret")) << lines.lines().join('\n').toStdString();
}

TEST_F(Scripts_ExternalToolsProbe, FriendlyMessages) {
    const std::pair<std::optional<QString>, QString> cases[] = {
        {"HandshakeException: TLS handshake with h:443 failed",
         "TLS certificate verification failed. The server certificate chain is not trusted by Android. Fix server "
         "SSL (install full chain/intermediate certs) or use a certificate from a public CA."},
        {"SocketException: Failed host lookup: 'nowhere.invalid'",
         "Host could not be resolved. Check the server URL and DNS."},
        {"TimeoutException after 8s: No response from 127.0.0.1:4013",
         "Connection timed out. Check network reachability, firewall, and server availability."},
        {"HttpException: HTTP 403 Forbidden",
         "Server responded but denied/invalid request. Check MCP endpoint path and authentication."},
        // A port that holds the digits of a status is no answer of the server.
        {"SocketException: Connection closed by the server (127.0.0.1:40123)",
         "Could not reach MCP server: SocketException: Connection closed by the server (127.0.0.1:40123)"},
        {std::nullopt, "Could not reach MCP server."},
    };
    for (const auto& [error, message] : cases)
        EXPECT_EQ(ExternalToolsSettingsService::_friendlyTestError(error), message)
            << error.value_or("none").toStdString();
}

TEST_F(Scripts_ExternalToolsProbe, ABlankAddressFailsWithAMessage) {
    const Json result = test("   ", "");
    EXPECT_EQ(result.at("success"), false);
    EXPECT_TRUE(text(result, "message").startsWith("Could not reach MCP server")) << result.dump();
}
