// The rule for addresses that models choose: the address table with a
// resolver of the test's own, and, with the preference off, that neither the
// fetch server nor a JavaScript tool's fetch sends anything to a local
// address. Public hosts are reached through a loopback HTTP proxy, so a
// redirect from a public page to an intranet name can be followed up to the
// point where the rule stops it; the proxy also shows which address each
// request was sent to. "rebind.test" answers a public address the first time
// it is looked up and loopback afterwards, as a rebinding DNS server does:
// only a second look-up between check and connection would reach the
// loopback listener.
#include "norbrel/config/outbound_url_policy.h"

#include "norbrel/config/app_preferences_service.h"
#include "norbrel/mcp/servers/fetch_mcp_server.h"
#include "norbrel/services/scripts/js_tool_runtime_service.h"
#include "tests/support/coro.h"
#include "tests/support/counting_listener.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QNetworkProxy>
#include <QSet>

#include <map>

namespace {

using mcp_core::IpAddress;
using mcp_core::Json;
using norbrel::OutboundUrlPolicy;
using test_support::await;
using test_support::FakeResponse;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;
using Kind = OutboundUrlPolicy::Verdict::Kind;

// Names the test's resolver knows, and the names it was asked for.
struct FakeDns {
    std::map<QString, QList<IpAddress>> names = {
        {"public.test", {IpAddress("93.184.216.34")}},
        {"intranet.test", {IpAddress("10.0.0.7")}},
        {"mixed.test", {IpAddress("93.184.216.34"), IpAddress("127.0.0.1")}},
        {"v6.test", {IpAddress("2606:2800:220:1::1")}},
        {"lan.test", {IpAddress("127.0.0.1")}},
    };
    std::shared_ptr<QStringList> asked = std::make_shared<QStringList>();

    OutboundUrlPolicy::Resolver resolver() const {
        return [names = names, asked = asked](QString host) -> QCoro::Task<QList<IpAddress>> {
            asked->append(host);
            if (host == u"rebind.test")
                co_return QList<IpAddress>{IpAddress(asked->count(host) == 1 ? "203.0.113.9" : "127.0.0.1")};
            const auto it = names.find(host);
            co_return it == names.end() ? QList<IpAddress>() : it->second;
        };
    }
};

class Web_OutboundRule : public ::testing::Test {
protected:
    void SetUp() override { OutboundUrlPolicy::setResolver(dns.resolver()); }

    test_support::TempHome home;
    FakeDns dns;
};

} // namespace

TEST_F(Web_OutboundRule, TheAddressTable) {
    struct Case {
        const char* url;
        Kind kind;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1/", Kind::PrivateAddress, "127.0.0.1 is a local or private network address."},
        {"http://localhost:8123/api", Kind::PrivateAddress, "localhost is a local or private network address."},
        {"http://[::1]:11434/", Kind::PrivateAddress, "[::1] is a local or private network address."},
        {"http://2130706433/", Kind::PrivateAddress, nullptr},
        {"http://[::ffff:127.0.0.1]/", Kind::PrivateAddress, nullptr},
        {"http://169.254.169.254/latest/meta-data/", Kind::PrivateAddress, nullptr},
        {"http://10.1.2.3/", Kind::PrivateAddress, nullptr},
        {"http://[fd00::1]/", Kind::PrivateAddress, nullptr},
        {"http://0.0.0.0:8080/", Kind::PrivateAddress, nullptr},
        {"http://intranet.test/", Kind::PrivateAddress, "intranet.test is a local or private network address."},
        {"https://mixed.test/", Kind::PrivateAddress, nullptr},
        {"https://public.test/page", Kind::Allowed, ""},
        {"https://93.184.216.34/", Kind::Allowed, ""},
        {"https://v6.test/", Kind::Allowed, ""},
        {"https://nowhere.test/", Kind::Unresolved, "SocketException: Failed host lookup: 'nowhere.test'"},
        {"ftp://public.test/", Kind::NotHttp, "only http and https URLs can be fetched"},
        {"file:///etc/passwd", Kind::NotHttp, nullptr},
    };
    const OutboundUrlPolicy closed(false, dns.resolver());
    for (const auto& c : cases) {
        const OutboundUrlPolicy::Verdict v = await(closed.check(QUrl(c.url)));
        EXPECT_EQ(v.kind, c.kind) << c.url;
        if (c.reason) {
            EXPECT_EQ(v.reason().toStdString(), c.reason) << c.url;
        }
    }
    // Addresses written as addresses are classified as written, never looked up.
    EXPECT_EQ(*dns.asked, (QStringList{"intranet.test", "mixed.test", "public.test", "v6.test", "nowhere.test"}));

    // The user's preference opens the local network, and only the scheme is checked then.
    // An allowed name carries the addresses it was checked at; an address is its own.
    EXPECT_EQ(await(closed.check(QUrl("https://v6.test/"))).addresses,
              QList<IpAddress>{IpAddress("2606:2800:220:1::1")});
    EXPECT_TRUE(await(closed.check(QUrl("https://93.184.216.34/"))).addresses.isEmpty());

    const OutboundUrlPolicy open(true, dns.resolver());
    EXPECT_TRUE(await(open.check(QUrl("http://127.0.0.1:8123/"))).allowed());
    EXPECT_EQ(await(open.check(QUrl("http://intranet.test/"))).addresses, QList<IpAddress>{IpAddress("10.0.0.7")});
    EXPECT_EQ(await(open.check(QUrl("file:///etc/passwd"))).kind, Kind::NotHttp);

    EXPECT_FALSE(OutboundUrlPolicy::current().allowsPrivateNetwork()) << "off unless the user says so";
    await(norbrel::AppPreferencesService::instance().setAllowPrivateNetworkFetch(true));
    EXPECT_TRUE(OutboundUrlPolicy::current().allowsPrivateNetwork());
}

TEST_F(Web_OutboundRule, TheFetchServerSendsNothingToALocalAddress) {
    LoopbackHttpServer local;
    local.setFallback([](const RecordedRequest&) { return FakeResponse::text("router admin page"); });
    norbrel::FetchMcpServer server;
    const auto fetch = [&](const QString& url) {
        return await(server.executeTool("fetch", Json{{"url", url.toStdString()}}));
    };

    const QString direct = local.baseUrl() + "/";
    EXPECT_EQ(fetch(direct), (Json{{"error", "Failed to fetch " + direct.toStdString() +
                                                 ": 127.0.0.1 is a local or private network address."},
                                   {"url", direct.toStdString()}}));
    const QString named = "http://intranet.test:" + QString::number(local.port()) + "/";
    EXPECT_EQ(fetch(named)["error"],
              "Failed to fetch " + named.toStdString() + ": intranet.test is a local or private network address.");
    EXPECT_EQ(local.requestCount(), 0);

    // A public page that redirects to an intranet name: the hop is checked before it is requested.
    LoopbackHttpServer proxy;
    proxy.setFallback([](const RecordedRequest& r) {
        // Requests reach the proxy at the checked address, with the name as the Host header.
        if (r.header("Host") == "public.test" && r.target.endsWith("/start"))
            return FakeResponse::text("", 302).withHeader("Location", "http://intranet.test/secret");
        if (r.header("Host") == "public.test" && r.target.endsWith("/page"))
            return FakeResponse::text("<p>public</p>", 200, "text/html");
        return FakeResponse::text("leaked", 200);
    });
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", proxy.port()));
    const Json page = fetch("http://public.test/page");
    const Json hop = fetch("http://public.test/start");
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));

    EXPECT_EQ(page["contents"], "public") << page.dump();
    EXPECT_EQ(hop["error"],
              "Failed to fetch http://public.test/start: intranet.test is a local or private network "
              "address.");
    // Sent to the address the name was checked at; the name goes along as the Host header.
    QByteArrayList targets;
    for (const auto& r : proxy.requests()) targets << r.target + " " + r.header("Host");
    EXPECT_EQ(targets,
              (QByteArrayList{"http://93.184.216.34/page public.test", "http://93.184.216.34/start public.test"}));
}

TEST_F(Web_OutboundRule, ANameIsConnectedToAtTheAddressItWasCheckedAt) {
    test_support::CountingListener local;
    const QString rebound = "http://rebind.test:" + QString::number(local.port()) + "/";
    // The public answer leads nowhere on a test machine; this limit covers only that attempt.
    norbrel::FetchMcpServer server(norbrel::FetchMcpServer::Options{.responseTimeout = std::chrono::seconds(3)});
    const auto fetch = [&](const QString& url) {
        return await(server.executeTool("fetch", Json{{"url", url.toStdString()}}));
    };

    const Json direct = fetch(rebound);
    EXPECT_EQ(dns.asked->count("rebind.test"), 1) << "one look-up, for the check and the connection";
    EXPECT_EQ(local.accepted(), 0) << direct.dump();

    // A JavaScript tool's fetch of the same name.
    dns.asked->clear();
    norbrel::JsToolRuntimeService::resetInstance();
    const QString code =
        "const generatedTool = { execute: async (a) => { const r = await fetch(a.url); "
        "return await r.text(); } };";
    const auto sandboxed =
        await(norbrel::JsToolRuntimeService::instance().testExecute(Json{{"url", rebound.toStdString()}}, code, 4000));
    EXPECT_EQ(dns.asked->count("rebind.test"), 1);
    EXPECT_EQ(local.accepted(), 0) << sandboxed.error.value_or("").toStdString();

    // A public page whose redirect names the rebinding host: the hop is checked and pinned too.
    dns.asked->clear();
    LoopbackHttpServer proxy;
    proxy.setFallback([&rebound](const RecordedRequest& r) {
        if (r.target == "http://93.184.216.34/start")
            return FakeResponse::text("", 302).withHeader("Location", rebound.toUtf8() + "secret");
        return FakeResponse::text("the public host", 200);
    });
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", proxy.port()));
    const Json hop = fetch("http://public.test/start");
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    EXPECT_EQ(hop["contents"], "the public host") << hop.dump();
    const QByteArray port = QByteArray::number(local.port());
    QByteArrayList targets;
    for (const auto& r : proxy.requests()) targets << r.target + " " + r.header("Host");
    EXPECT_EQ(targets, (QByteArrayList{"http://93.184.216.34/start public.test",
                                       "http://203.0.113.9:" + port + "/secret rebind.test:" + port}));
    EXPECT_EQ(local.accepted(), 0);
    norbrel::JsToolRuntimeService::resetInstance();
}

TEST_F(Web_OutboundRule, WithTheLocalNetworkOpenANameStillGoesToTheAddressItResolvedTo) {
    // "lan.test" is known to this test's resolver alone: only a connection to its answer reaches the server.
    await(norbrel::AppPreferencesService::instance().setAllowPrivateNetworkFetch(true));
    LoopbackHttpServer local;
    local.setFallback([](const RecordedRequest&) { return FakeResponse::text("the printer's page"); });
    const QString named = "http://lan.test:" + QString::number(local.port()) + "/status";
    norbrel::FetchMcpServer server;
    const Json page = await(server.executeTool("fetch", Json{{"url", named.toStdString()}}));
    EXPECT_EQ(page["contents"], "the printer's page") << page.dump();
    EXPECT_EQ(local.lastRequest().header("Host"), "lan.test:" + QByteArray::number(local.port()));
}

TEST_F(Web_OutboundRule, AJavaScriptToolsFetchSendsNothingToALocalAddress) {
    LoopbackHttpServer local;
    local.setFallback([](const RecordedRequest&) { return FakeResponse::json(Json{{"secret", 1}}); });
    norbrel::JsToolRuntimeService::resetInstance();
    const QString code =
        "const generatedTool = { execute: async (a) => { const r = await fetch(a.url); "
        "return await r.text(); } };";
    const auto run = [&](const QString& url) {
        return await(
            norbrel::JsToolRuntimeService::instance().testExecute(Json{{"url", url.toStdString()}}, code, 8000));
    };

    const auto direct = run(local.baseUrl() + "/state");
    EXPECT_FALSE(direct.success);
    EXPECT_TRUE(direct.error.value_or("").contains("127.0.0.1 is a local or private network address."))
        << direct.error.value_or("").toStdString();
    const auto named = run("http://intranet.test:" + QString::number(local.port()) + "/state");
    EXPECT_FALSE(named.success);
    EXPECT_TRUE(named.error.value_or("").contains("intranet.test is a local or private network address."));
    EXPECT_EQ(local.requestCount(), 0);

    // Opened by the user, the same call goes through; a redirect on the same origin is checked and followed.
    await(norbrel::AppPreferencesService::instance().setAllowPrivateNetworkFetch(true));
    local.route("GET", "/moved",
                [](const RecordedRequest&) { return FakeResponse::text("", 302).withHeader("Location", "/state"); });
    // By name: the first request and the redirect hop each go to the address the name was checked at.
    const auto opened = run("http://lan.test:" + QString::number(local.port()) + "/moved");
    EXPECT_TRUE(opened.success) << opened.error.value_or("").toStdString();
    const std::string body = opened.result.value_or(Json()).dump();
    EXPECT_NE(body.find("secret"), std::string::npos) << body;
    // The two hops and nothing else; the network layer may send a hop again
    // when a kept-alive connection closed under it.
    QSet<QByteArray> targets;
    for (const auto& r : local.requests()) targets.insert(r.target);
    EXPECT_EQ(targets, (QSet<QByteArray>{"/moved", "/state"}));
    EXPECT_EQ(local.lastRequest().header("Host"), "lan.test:" + QByteArray::number(local.port()));
    EXPECT_EQ(dns.asked->count("lan.test"), 2);
    norbrel::JsToolRuntimeService::resetInstance();
}
