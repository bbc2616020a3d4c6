#include "mcp_core/tools/fetch_web_tool.h"
#include "mcp_core/tools/tool_arguments.h"

#include "tests/mcp_core/tools/tool_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/loopback_http_server.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

using agent_test::isToolText;
using mcp_core::FetchWebTool;
using mcp_core::Json;
using test_support::FakeResponse;
using test_support::LoopbackHttpServer;

namespace {

mcp_core::MCPToolResult fetch(FetchWebTool& tool, const Json& args) { return test_support::await(tool.execute(args)); }

} // namespace

TEST(Agent_FetchWeb, AnswersStatusLineAndBody) {
    LoopbackHttpServer server;
    server.route("GET", "/ok", [](const auto&) { return FakeResponse::text("hello <b>web</b>"); });
    server.route("GET", "/missing", [](const auto&) { return FakeResponse::text("no such page", 404); });
    server.route("GET", "/long", [](const auto&) { return FakeResponse::text("0123456789abcdefghijklmno"); });
    server.route("GET", "/empty", [](const auto&) { return FakeResponse::text("", 204); });
    server.route("GET", "/umlaut", [](const auto&) {
        return FakeResponse::text(
            "Gr\xc3\xbc\xc3\x9f"
            "e");
    });
    server.route("GET", "/broken", [](const auto&) { return FakeResponse::text("caf\xe9"); });
    server.route("GET", "/chunks", [](const auto&) {
        return FakeResponse::stream({{"part one, "}, {"part two", 20}}, "text/plain");
    });
    FetchWebTool tool("/unused");
    const std::string base = server.baseUrl().toStdString();

    struct Row {
        Json args;
        QString text;
        bool isError;
    };
    const Row rows[] = {
        {{{"url", base + "/ok"}}, "HTTP 200 (OK)\n\nhello <b>web</b>", false},
        {{{"url", "  " + base + "/ok  "}}, "HTTP 200 (OK)\n\nhello <b>web</b>", false},
        {{{"url", "HTTP" + base.substr(4) + "/ok"}}, "HTTP 200 (OK)\n\nhello <b>web</b>", false},
        {{{"url", base + "/missing"}}, "HTTP 404 (Not Found)\n\nno such page", true},
        {{{"url", base + "/long"}, {"maxChars", 10}},
         "HTTP 200 (OK)\n\n0123456789\n\n[... truncated 15 additional characters ...]",
         false},
        {{{"url", base + "/long"}, {"maxChars", 25}}, "HTTP 200 (OK)\n\n0123456789abcdefghijklmno", false},
        {{{"url", base + "/long"}, {"maxChars", 0}},
         "HTTP 200 (OK)\n\n\n\n[... truncated 25 additional characters ...]",
         false},
        {{{"url", base + "/umlaut"}, {"maxChars", 3}},
         QString::fromUtf8("HTTP 200 (OK)\n\nGrü\n\n[... truncated 2 additional characters ...]"),
         false},
        {{{"url", base + "/empty"}}, "HTTP 204 (No Content)\n\n", false},
        {{{"url", base + "/chunks"}}, "HTTP 200 (OK)\n\npart one, part two", false},
        {{{"url", base + "/broken"}},
         "Failed to fetch \"" + QString::fromStdString(base) +
             "/broken\": FormatException: Invalid UTF-8 in the "
             "response body",
         true},
    };
    for (const auto& row : rows)
        EXPECT_TRUE(isToolText(fetch(tool, row.args), row.text, row.isError)) << row.args.dump();

    const auto request = server.requests().front();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/ok");
    EXPECT_TRUE(request.header("User-Agent").startsWith("Norbrel-Agent/1.1.1 ("))
        << request.header("User-Agent").toStdString();
    EXPECT_EQ(request.header("Accept"), "application/json, text/plain, text/html, */*");
}

TEST(Agent_FetchWeb, RefusesBadAddressesWithoutSending) {
    LoopbackHttpServer server;
    FetchWebTool tool("/unused");
    const std::string host = server.baseUrl().mid(7).toStdString(); // "127.0.0.1:<port>"
    const QString badScheme = "Invalid URL scheme. Only http:// and https:// are supported.";

    struct Row {
        Json args;
        QString text;
    };
    const Row rows[] = {
        {{{"url", "ftp://" + host + "/file"}}, badScheme},
        {{{"url", "file:///etc/passwd"}}, badScheme},
        {{{"url", "not a url"}}, badScheme},
        {{{"url", host + "/x"}}, badScheme},
        {{{"url", "  "}}, "URL parameter cannot be empty."},
        {Json::object(), "URL parameter cannot be empty."},
        {{{"url", "http://" + host + "/x"}, {"maxChars", -1}},
         "Failed to fetch \"http://" + QString::fromStdString(host) + "/x\": Exception: maxChars must not be negative"},
    };
    for (const auto& row : rows) EXPECT_TRUE(isToolText(fetch(tool, row.args), row.text, true)) << row.args.dump();
    EXPECT_EQ(server.requestCount(), 0);

    EXPECT_THROW(fetch(tool, {{"url", 5}}), mcp_core::ToolArgumentError);
    EXPECT_THROW(fetch(tool, {{"url", "http://" + host}, {"maxChars", "10"}}), mcp_core::ToolArgumentError);
}

TEST(Agent_FetchWeb, TransportFailuresAreErrorResults) {
    FetchWebTool tool("/unused");

    QString closedUrl;
    {
        LoopbackHttpServer gone;
        closedUrl = gone.baseUrl() + "/x";
    }
    const auto refused = fetch(tool, {{"url", closedUrl.toStdString()}});
    EXPECT_TRUE(refused.isError());
    EXPECT_TRUE(refused.text().startsWith("Failed to fetch \"" + closedUrl + "\": SocketException: Connection refused"))
        << refused.text().toStdString();

    LoopbackHttpServer hung;
    hung.setFallback([](const auto&) {
        FakeResponse r;
        r.noResponse = true;
        return r;
    });
    tool.setResponseTimeout(std::chrono::milliseconds(300));
    QElapsedTimer clock;
    clock.start();
    const auto late = fetch(tool, {{"url", (hung.baseUrl() + "/slow").toStdString()}});
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_TRUE(late.isError());
    EXPECT_TRUE(late.text().startsWith("Failed to fetch \"" + hung.baseUrl() + "/slow\": TimeoutException"))
        << late.text().toStdString();
}

TEST(Agent_FetchWeb, AHugeBodyIsReadOnlyUpToTheCap) {
    const QByteArray big(FetchWebTool::bodyCapBytes + 4096, 'z');
    LoopbackHttpServer server; // after what its handler reads, so it stops first
    server.route("GET", "/huge", [&](const auto&) { return FakeResponse::text(big); });
    FetchWebTool tool("/unused");

    const auto result = fetch(tool, {{"url", (server.baseUrl() + "/huge").toStdString()}, {"maxChars", 5}});
    EXPECT_TRUE(isToolText(result,
                           "HTTP 200 (OK)\n\nzzzzz\n\n[... truncated more than " +
                               QString::number(FetchWebTool::bodyCapBytes - 5) + " additional characters ...]",
                           false));
}
