// A built-in server as a tool-manager source and as local tools: the result
// maps turned into tool results, the website-search tools a model never
// sees, tool refreshes, and errors on both paths.
#include "norbrel/mcp/internal_mcp_client_adapter.h"

#include "norbrel/mcp/internal_server_local_tool.h"
#include "tests/norbrel/mcp/hub_fixtures.h"
#include "tests/support/coro.h"

#include <gtest/gtest.h>

using hub_test::FakeServer;
using hub_test::Json;
using hub_test::MCPContent;
using hub_test::MCPToolResult;
using norbrel::InternalMcpClientAdapter;
using norbrel::InternalServerLocalTool;
using norbrel::toolResultFromMap;
using test_support::await;

TEST(Hub_Adapter, ResultMapsBecomeToolResults) {
    const Json fileNote = {{"fileName", "chart.png"}, {"message", ""}};
    struct Case {
        const char* label;
        Json map;
        MCPToolResult expected;
    };
    auto text = [](const QString& t) { return MCPContent::textBlock(t); };
    auto json = [&](const Json& j) { return text(QString::fromStdString(j.dump())); };
    const Json success = {{"success", true}, {"message", "Saved"}};
    const Json failure = {{"error", "no such city"}};
    const Json blank = {{"content", "   "}, {"size", 3}};
    const Json file = {{"success", true},
                       {"mimeType", "image/png"},
                       {"encoding", "BASE64 "},
                       {"data", " iVBOR "},
                       {"fileName", " chart.png "}};
    Json fileWithError = file;
    fileWithError["error"] = "render failed";
    const Json nullError = {{"error", nullptr}, {"content", "fine"}};
    const Json unnamedFile = {{"mimeType", "application/pdf"},
                              {"encoding", "base64"},
                              {"content", "JVBER"},
                              {"message", "ignored without a name"}};
    const Json notBase64 = {{"mimeType", "text/csv"}, {"encoding", "utf-8"}, {"content", "a,b"}};
    const Json mixedList = {{"content", Json::array({"loose text", {{"text", "kept"}, {"mimeType", "text/plain"}}})}};
    const Json emptyList = {{"content", Json::array({1, 2})}, {"isError", "true"}};

    const std::vector<Case> cases = {
        {"success map as JSON", success, MCPToolResult({json(success)}, false)},
        {"error map as JSON", failure, MCPToolResult({json(failure)}, true)},
        {"content text as it is", Json{{"content", "Done"}, {"extra", 1}}, MCPToolResult({text("Done")}, false)},
        {"blank content gives the JSON", blank, MCPToolResult({json(blank)}, false)},
        {"content items with the error flag", Json{{"isError", true}, {"content", Json::array({{{"text", "boom"}}})}},
         MCPToolResult({text("boom")}, true)},
        {"base64 file with a name", file,
         MCPToolResult({json(fileNote), MCPContent("file", std::nullopt, QString("iVBOR"), QString("image/png"))},
                       false)},
        {"a file with an error is text", fileWithError, MCPToolResult({json(fileWithError)}, true)},
        {"null error is no error", nullError, MCPToolResult({text("fine")}, false)},
        {"file without a name", unnamedFile,
         MCPToolResult({MCPContent("file", std::nullopt, QString("JVBER"), QString("application/pdf"))}, false)},
        {"not base64 is text", notBase64, MCPToolResult({text("a,b")}, false)},
        {"only map items count", mixedList,
         MCPToolResult({MCPContent("text", QString("kept"), std::nullopt, QString("text/plain"))}, false)},
        {"a list without maps falls through", emptyList, MCPToolResult({json(emptyList)}, false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(toolResultFromMap(c.map), c.expected);
    }

    EXPECT_THROW(toolResultFromMap(Json{{"mimeType", 7}, {"content", "x"}}), mcp_core::JsonReadError);
    EXPECT_THROW(toolResultFromMap(Json{{"content", Json::array({{{"type", 1}}})}}), mcp_core::JsonReadError);
}

TEST(Hub_Adapter, ConnectsFiltersAndForwardsCalls) {
    auto server = std::make_shared<FakeServer>(
        "website_search", QStringList{"index_websites", "search_indexed_websites", "reindex_websites",
                                      "list_indexed_pages", "purge_stale_index", "get_indexed_page"});
    server->answer = {{"content", "3 pages"}};
    InternalMcpClientAdapter adapter(server);
    int notified = 0;
    adapter.addListener([&] { ++notified; });

    EXPECT_TRUE(adapter.availableTools().empty());
    EXPECT_FALSE(adapter.isConnected());
    // Calls go through whether connected or not.
    EXPECT_EQ(hub_test::textOf(await(adapter.callTool("search_indexed_websites", Json{{"query", "q"}}))), "3 pages");

    await(adapter.connect());
    EXPECT_TRUE(adapter.isConnected());
    EXPECT_EQ(notified, 1);
    QStringList names;
    for (const auto& tool : adapter.availableTools()) names << tool.name();
    EXPECT_EQ(names, (QStringList{"search_indexed_websites", "list_indexed_pages", "get_indexed_page"}));
    // The local-tool path leaves nothing out.
    EXPECT_EQ(InternalServerLocalTool::adaptServer(server).size(), adapter.availableTools().size() + 3);

    await(adapter.disconnect());
    EXPECT_FALSE(adapter.isConnected());
    EXPECT_EQ(notified, 2);

    server->raise = true;
    EXPECT_THROW(await(adapter.callTool("get_indexed_page", Json::object())), std::runtime_error);

    adapter.dispose();
    EXPECT_EQ(server->disposals, 1);
    adapter.refreshTools();
    EXPECT_EQ(notified, 2); // nothing after dispose
}

TEST(Hub_Adapter, RefreshNotifiesWhenAToolChangesEvenAtTheSameCount) {
    auto server = std::make_shared<FakeServer>("py_bridge", QStringList{"py_a", "py_b"});
    InternalMcpClientAdapter adapter(server);
    await(adapter.connect());
    int notified = 0;
    adapter.addListener([&] { ++notified; });

    adapter.refreshTools();
    EXPECT_EQ(notified, 0);

    server->descriptors[1].name = "py_renamed";
    adapter.refreshTools();
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(adapter.availableTools()[1].name(), "py_renamed");

    server->descriptors[0].inputSchema = {{"type", "object"}, {"properties", {{"x", {{"type", "string"}}}}}};
    adapter.refreshTools();
    EXPECT_EQ(notified, 2);
}

TEST(Hub_Adapter, LocalToolsGiveJsonTextAndNeverRaise) {
    auto server = std::make_shared<FakeServer>("chart", QStringList{"create_chart_png"});
    const auto tools = InternalServerLocalTool::adaptServer(server);
    ASSERT_EQ(tools.size(), 1u);
    const auto& tool = tools.front();
    EXPECT_EQ(tool->name(), "create_chart_png");
    EXPECT_EQ(tool->riskLevel(), mcp_core::ToolRiskLevel::read);

    struct Case {
        const char* label;
        Json answer;
        bool raise;
        QString text;
        bool isError;
    };
    const std::vector<Case> cases = {
        {"map as JSON",
         {{"success", true}, {"mimeType", "image/png"}, {"encoding", "base64"}, {"content", "iVB"}},
         false,
         R"({"success":true,"mimeType":"image/png","encoding":"base64","content":"iVB"})",
         false},
        {"error text", {{"error", "too many points"}}, false, "too many points", true},
        {"error of another kind as its text", {{"error", 42}}, false, "42", true},
        {"isError alone is not consulted", {{"isError", true}}, false, R"({"isError":true})", false},
        {"raised", Json::object(), true, "Error executing create_chart_png: Exception: server broke", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server->answer = c.answer;
        server->raise = c.raise;
        const auto result = await(tool->execute(Json{{"title", "t"}}));
        ASSERT_EQ(result.content().size(), 1u);
        EXPECT_EQ(result.content()[0].type(), "text");
        EXPECT_EQ(result.content()[0].text(), c.text);
        EXPECT_EQ(result.isError(), c.isError);
        EXPECT_FALSE(result.requestStop());
    }
    EXPECT_EQ(server->calls.back().arguments, Json({{"title", "t"}}));
}
