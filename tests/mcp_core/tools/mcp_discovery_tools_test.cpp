#include "mcp_core/tools/mcp_discovery_tools.h"
#include "mcp_core/tools/tool_arguments.h"
#include "tests/mcp_core/mcp/mcp_fixtures.h"
#include "tests/support/fake_mcp_http_server.h"

#include <gtest/gtest.h>

using mcp_core::McpCallToolTool;
using mcp_core::MCPClientDef;
using mcp_core::McpListToolsTool;
using mcp_core::McpLocalTool;
using mcp_core::McpLocalToolList;
using mcp_core::MCPTool;
using mcp_core::MCPToolResult;
using mcp_core::MultiMCPManager;
using mcp_core::ToolRiskLevel;
using test_support::FakeMcpHttpServer;
using Json = nlohmann::ordered_json;
using namespace mcp_test;

namespace {

class ScriptedLocalTool : public McpLocalTool {
public:
    using Run = std::function<MCPToolResult(const Json&)>;
    ScriptedLocalTool(QString name, QString description, Json schema, Run run, ToolRiskLevel risk = ToolRiskLevel::read)
        : _name(std::move(name)),
          _description(std::move(description)),
          _schema(std::move(schema)),
          _run(std::move(run)),
          _risk(risk) {}
    QString name() const override { return _name; }
    QString description() const override { return _description; }
    Json inputSchema() const override { return _schema; }
    ToolRiskLevel riskLevel() const override { return _risk; }
    QCoro::Task<MCPToolResult> execute(Json arguments) override { co_return _run(arguments); }

private:
    QString _name, _description;
    Json _schema;
    Run _run;
    ToolRiskLevel _risk;
};

std::shared_ptr<McpLocalTool> localTool(const QString& name, const QString& description,
                                        Json properties = Json::object(), ScriptedLocalTool::Run run = {}) {
    if (!run) run = [name](const Json&) { return MCPToolResult::text("local " + name); };
    return std::make_shared<ScriptedLocalTool>(name, description, Json{{"type", "object"}, {"properties", properties}},
                                               run);
}

QString textOf(QCoro::Task<MCPToolResult>&& task) { return test_support::await(std::move(task)).text(); }

// A connected weather server, a disconnected archive with cached tools, a
// disconnected server with nothing, and two local tools.
struct Fixture {
    FakeMcpHttpServer weather;
    std::shared_ptr<MultiMCPManager> manager = std::make_shared<MultiMCPManager>();
    McpLocalToolList locals;

    Fixture() {
        weather.addTool(
            {{"name", "get_weather"},
             {"description", "Current conditions for a city"},
             {"inputSchema",
              {{"type", "object"}, {"properties", {{"city", {{"type", "string"}}}, {"units", {{"type", "string"}}}}}}}},
            [](const Json& a) {
                return FakeMcpHttpServer::textResult("sunny in " + a.value("city", std::string("?")));
            });
        weather.addTool({{"name", "search"}, {"inputSchema", {{"type", "object"}, {"properties", Json::object()}}}});
        weather.addTool({{"name", "mcp_call_tool"}, {"description", "A server tool of that name"}});
        weather.addTool({{"name", "fails"}},
                        [](const Json&) { return FakeMcpHttpServer::textResult("bad input", true); });
        auto client = makeClient(weather.endpointUrl());
        test_support::await(client->connect());
        manager->registerClient(MCPClientDef{"weather-srv", client, "Weather", {}});
        manager->registerClient(MCPClientDef{"archive",
                                             makeClient("http://127.0.0.1:9/mcp"),
                                             "Local Archive",
                                             {MCPTool("archive_find", QString("Finds archived files"))}});
        manager->registerClient(MCPClientDef{"empty-local", makeClient("http://127.0.0.1:9/mcp"), "Nothing", {}});
        locals = {
            localTool("fs_read", "Reads a file", {{"path", {{"type", "string"}}}, {"offset", {{"type", "integer"}}}}),
            localTool("mcp_list_tools", "never listed"), localTool("search", "Local search wins")};
    }
    ~Fixture() { manager->dispose(); }

    QString list(const Json& args) { return textOf(McpListToolsTool(manager, locals).execute(args)); }
    MCPToolResult call(const Json& args) { return test_support::await(McpCallToolTool(manager, locals).execute(args)); }
};

} // namespace

TEST(Mcp_OnDemandTools, ListingShowsLocalToolsFirstThenServersOncePerName) {
    Fixture f;
    EXPECT_EQ(f.list(Json::object()),
              "Available tools (6):\n"
              "\n"
              "• fs_read: Reads a file\n"
              "  Parameters: path, offset\n"
              "• search: Local search wins\n"
              "• get_weather: Current conditions for a city\n"
              "  Parameters: city, units\n"
              "• mcp_call_tool: A server tool of that name\n"
              "• fails: No description\n"
              "• archive_find: Finds archived files");
}

TEST(Mcp_OnDemandTools, ServerAndQueryFilters) {
    Fixture f;
    struct Row {
        Json args;
        std::vector<QString> listed; // tool names in the listing
    };
    const std::vector<Row> rows = {
        {{{"server_name", " LOCAL "}}, {"fs_read", "search", "archive_find"}},
        {{{"server_name", "weather"}}, {"get_weather", "search", "mcp_call_tool", "fails"}},
        {{{"server_name", "ARCH"}}, {"archive_find"}},
        {{{"query", "CITY"}}, {"get_weather"}}, // found by its description
        {{{"query", "   "}}, {"fs_read", "search", "get_weather", "mcp_call_tool", "fails", "archive_find"}},
        {{{"server_name", ""}, {"query", "find"}}, {"archive_find"}},
        {{{"server_name", nullptr}, {"query", nullptr}},
         {"fs_read", "search", "get_weather", "mcp_call_tool", "fails", "archive_find"}},
    };
    for (const auto& row : rows) {
        const QString text = f.list(row.args);
        std::vector<QString> names;
        for (const QString& line : text.split('\n'))
            if (line.startsWith("• ")) names.push_back(line.mid(2, line.indexOf(':') - 2));
        EXPECT_EQ(names, row.listed) << row.args.dump() << "\n" << text.toStdString();
    }
    EXPECT_EQ(
        f.list({{"query", " Nothing-Like-This "}}),
        "No tools matched query \"nothing-like-this\". Total available tools: 6 (call without query to view all).");
    // A query is written back as it was given, placeholder-like text included.
    EXPECT_EQ(f.list({{"query", "%1 %2"}}),
              "No tools matched query \"%1 %2\". Total available tools: 6 (call without query to view all).");
    EXPECT_EQ(f.list({{"server_name", "nowhere"}}), "No MCP tools are currently available.");
    EXPECT_THROW(f.list({{"query", 5}}), mcp_core::ToolArgumentError);
}

TEST(Mcp_OnDemandTools, EmptyRegistryAndNoLocalToolsListNothing) {
    auto manager = std::make_shared<MultiMCPManager>();
    EXPECT_EQ(textOf(McpListToolsTool(manager, {localTool("mcp_call_tool", "hidden")}).execute(Json::object())),
              "No MCP tools are currently available.");
}

TEST(Mcp_OnDemandTools, CallRunsLocalToolsFirstAndServerToolsThroughTheRegistry) {
    Fixture f;
    auto local = f.call({{"tool_name", "search"}, {"arguments", {{"q", 1}}}});
    EXPECT_EQ(local.text(), "local search");
    EXPECT_EQ(f.weather.count("tools/call"), 0);

    auto remote = f.call({{"tool_name", "get_weather"}, {"arguments", {{"city", "Bonn"}}}});
    EXPECT_EQ(remote.text(), "sunny in Bonn");
    EXPECT_FALSE(remote.isError());

    // A result the tool itself marks as an error passes through.
    auto failed = f.call({{"tool_name", "fails"}, {"arguments", Json::object()}});
    EXPECT_TRUE(failed.isError());
    EXPECT_EQ(failed.text(), "bad input");

    // Arguments that are not an object become an empty object.
    f.call({{"tool_name", "mcp_call_tool"}, {"arguments", "city=Bonn"}});
    const auto calls = f.weather.messagesFor("tools/call");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2]["params"], Json({{"name", "mcp_call_tool"}, {"arguments", Json::object()}}));
}

TEST(Mcp_OnDemandTools, CallFailuresBecomeErrorResults) {
    Fixture f;
    f.locals.push_back(localTool("explodes", "throws", Json::object(),
                                 [](const Json&) -> MCPToolResult { throw std::runtime_error("kaput"); }));
    struct Row {
        Json args;
        const char* text;
    };
    const std::vector<Row> rows = {
        {Json::object(), "tool_name parameter is required."},
        {{{"tool_name", "   "}}, "tool_name parameter is required."},
        {{{"tool_name", "explodes"}}, "Failed to execute local tool \"explodes\": Exception: kaput"},
        {{{"tool_name", "nope"}, {"arguments", Json::object()}},
         "Failed to execute MCP tool \"nope\": Exception: Tool \"nope\" not found on any connected MCP server"},
    };
    for (const auto& row : rows) {
        const auto result = f.call(row.args);
        EXPECT_TRUE(result.isError()) << row.args.dump();
        EXPECT_EQ(result.text(), row.text) << row.args.dump();
    }
    EXPECT_THROW(f.call({{"tool_name", 3}}), mcp_core::ToolArgumentError);
}

TEST(Mcp_OnDemandTools, SchemasDeclareTheirArguments) {
    auto manager = std::make_shared<MultiMCPManager>();
    const Json list = McpListToolsTool(manager, {}).inputSchema();
    EXPECT_FALSE(list.contains("required"));
    EXPECT_EQ(list["properties"]["query"]["type"], "string");
    const Json call = McpCallToolTool(manager, {}).inputSchema();
    EXPECT_EQ(call["required"], Json({"tool_name", "arguments"}));
    EXPECT_EQ(call["properties"]["arguments"]["type"], "object");
    EXPECT_THROW(McpListToolsTool(nullptr, {}), std::invalid_argument);
}

// Through mcp_call_tool a model reaches any tool of any server, so approval
// must never wave it through as a read; once the call's arguments are known,
// it is judged at the level of the local tool it reaches.
TEST(Mcp_OnDemandTools, RiskLevels) {
    Fixture f;
    const McpLocalToolList locals = {
        f.locals[0],
        std::make_shared<ScriptedLocalTool>("terminal", "Runs commands", Json::object(), ScriptedLocalTool::Run{},
                                            ToolRiskLevel::execute),
        std::make_shared<ScriptedLocalTool>("get_weather", "Local weather", Json::object(), ScriptedLocalTool::Run{},
                                            ToolRiskLevel::network)};
    const McpCallToolTool call(f.manager, locals);
    const McpListToolsTool list(f.manager, locals);
    EXPECT_EQ(list.riskLevel(), ToolRiskLevel::read);
    EXPECT_EQ(call.riskLevel(), ToolRiskLevel::execute);

    struct Row {
        Json args;
        ToolRiskLevel level;
    };
    const Row rows[] = {
        {{{"tool_name", "fs_read"}, {"arguments", {{"path", "a"}}}}, ToolRiskLevel::read},
        {{{"tool_name", "terminal"}}, ToolRiskLevel::execute},
        {{{"tool_name", "get_weather"}}, ToolRiskLevel::network}, // the local tool hides the server's
        {{{"tool_name", "search"}}, ToolRiskLevel::execute},      // a server's tool
        {{{"tool_name", "no_such_tool"}}, ToolRiskLevel::execute},
        {{{"tool_name", "  "}}, ToolRiskLevel::execute},
        {Json::object(), ToolRiskLevel::execute},
    };
    for (const auto& row : rows) EXPECT_EQ(call.riskLevelOfCall(row.args), row.level) << row.args.dump();

    const auto target = call.targetOf({{"tool_name", "fs_read"}, {"arguments", "not an object"}});
    EXPECT_EQ(target.toolName, "fs_read");
    EXPECT_EQ(target.arguments, Json::object());
    EXPECT_EQ(target.localTool, locals[0]);
    EXPECT_EQ(call.targetOf({{"tool_name", "search"}, {"arguments", {{"q", 1}}}}).arguments, Json({{"q", 1}}));
    EXPECT_FALSE(call.targetOf({{"tool_name", "search"}}).localTool);
}
