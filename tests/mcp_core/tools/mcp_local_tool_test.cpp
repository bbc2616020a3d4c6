#include "mcp_core/tools/mcp_local_tool.h"
#include "mcp_core/tools/tool_arguments.h"

#include "tests/support/coro.h"

#include <gtest/gtest.h>

using mcp_core::Json;
using mcp_core::MCPToolResult;
using mcp_core::ToolRiskLevel;

namespace {

// A tool that keeps every default and whose schema follows a counter, to show
// that the descriptive properties are read anew each time.
class EchoTool : public mcp_core::McpLocalTool {
public:
    int generation = 0;
    QString name() const override { return QStringLiteral("echo"); }
    QString description() const override { return QStringLiteral("Echo v%1.").arg(generation); }
    Json inputSchema() const override {
        Json props = Json::object();
        props["text"] = mcp_core::tool_schema::property("string", QStringLiteral("v%1").arg(generation));
        return mcp_core::tool_schema::object(std::move(props), {QStringLiteral("text")});
    }
    QCoro::Task<MCPToolResult> execute(Json arguments) override {
        co_return MCPToolResult::text(mcp_core::tool_args::textOr(arguments, "text"));
    }
};

TEST(Agent_McpLocalTool, DefaultsAndLiveToolRecord) {
    EchoTool tool;
    EXPECT_EQ(tool.riskLevel(), ToolRiskLevel::read);

    tool.generation = 2;
    const mcp_core::MCPTool record = tool.toMCPTool();
    EXPECT_EQ(record.toJson().dump(),
              R"({"name":"echo","description":"Echo v2.","inputSchema":{"type":"object","properties":)"
              R"({"text":{"type":"string","description":"v2"}},"required":["text"]}})");
}

TEST(Agent_McpLocalTool, WrongArgumentKindIsRaisedToTheCaller) {
    EchoTool tool;
    EXPECT_EQ(test_support::await(tool.execute(Json{{"text", "hi"}})).text(), QString("hi"));
    EXPECT_THROW(test_support::await(tool.execute(Json{{"text", 5}})), mcp_core::ToolArgumentError);
}

TEST(Agent_McpLocalTool, LookupTakesTheFirstExactName) {
    auto first = std::make_shared<EchoTool>();
    auto second = std::make_shared<EchoTool>();
    second->generation = 1;
    const mcp_core::McpLocalToolList tools{first, nullptr, second};
    EXPECT_EQ(mcp_core::findLocalTool(tools, "echo"), first);
    EXPECT_EQ(mcp_core::findLocalTool(tools, "Echo"), nullptr);
    const auto records = mcp_core::toMCPTools(tools);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].description(), QString("Echo v1."));
}

TEST(Agent_McpLocalTool, SchemaBuilders) {
    EXPECT_EQ(mcp_core::tool_schema::object(Json::object()).dump(), R"({"type":"object","properties":{}})");
    EXPECT_EQ(mcp_core::tool_schema::stringArray("names").dump(),
              R"({"type":"array","items":{"type":"string"},"description":"names"})");
}

} // namespace
