// What the file-producing servers share: their places in the registry, the
// file-name rules, how a tool name and argument kinds are checked, and what
// their result maps become in the tool hub's adapter.
#include "norbrel/mcp/internal_mcp_client_adapter.h"
#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel/mcp/servers/excel_mcp_server.h"
#include "norbrel/mcp/servers/file_mcp_server.h"
#include "norbrel/mcp/servers/mermaid_mcp_server.h"

#include "mcp_core/utils/clock.h"
#include "norbrel/config/service_endpoints.h"
#include "tests/norbrel/mcp/servers/files_fixtures.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/process_wide_services.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

using files_test::call;
using files_test::Json;
using norbrel::InternalMcpClientAdapter;
using norbrel::InternalMcpRegistry;
using norbrel_api::MCPContent;
using norbrel_api::MCPToolResult;
using test_support::await;
using test_support::FakeResponse;
using test_support::LoopbackHttpServer;
using test_support::ScopedEnv;

namespace {

struct ServerUnderTest {
    const char* type;
    const char* tool;
    const char* payloadKey; // the argument that carries the input
    const char* input;
    Json more = Json::object(); // further arguments a call needs
};

const std::vector<ServerUnderTest> kServers = {
    {"file", "create_text_file", "source", "plain words"},
    {"excel", "convert_to_excel", "data", "a,b"},
    {"mermaid", "create_mermaid_png", "md", "graph TD; A-->B;"},
    {"chart", "create_chart_png", "chartType", "pie", {{"series", {{{"name", "s"}, {"data", {1, 2}}}}}}},
    {"pdf", "create_pdf", "source", "plain words"},
};

Json argumentsOf(const ServerUnderTest& s) {
    Json arguments = s.more;
    arguments[s.payloadKey] = s.input;
    return arguments;
}

} // namespace

class Files_OutputServers : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::resetProcessWideServices();
        renderer.setFallback([](const auto&) { return FakeResponse::text("\x89PNG-image", 200, "image/png"); });
    }
    void TearDown() override { test_support::resetProcessWideServices(); }

    norbrel::InternalMcpServerPtr make(const char* type) { return InternalMcpRegistry::instance().create(type); }

    LoopbackHttpServer renderer;
    QTemporaryDir tmp;
    ScopedEnv tmpDir{"TMPDIR", tmp.path()};
    ScopedEnv endpoint{norbrel::ServiceEndpoints::kMermaidRendererEnv, renderer.baseUrl()};
};

TEST_F(Files_OutputServers, TheRegistryMakesTheRealServersInTheirPlaces) {
    struct Expected {
        const char* type;
        const char* displayName;
        const char* iconName;
        QStringList tools;
    };
    const std::vector<Expected> expected = {
        {"file", "File output", "description", {"create_text_file"}},
        {"excel", "Excel Export", "table_chart", {"convert_to_excel"}},
        {"mermaid", "Mermaid diagram", "schema", {"create_mermaid_png"}},
        {"chart", "Chart generator", "insert_chart", {"create_chart_png"}},
        {"pdf", "Pdf generator", "picture_as_pdf", {"create_pdf", "generate_pdf"}},
    };
    const auto catalogue = InternalMcpRegistry::instance().availableServers();
    for (const auto& e : expected) {
        SCOPED_TRACE(e.type);
        auto found =
            std::find_if(catalogue.begin(), catalogue.end(), [&](const auto& info) { return info.type == e.type; });
        ASSERT_NE(found, catalogue.end());
        EXPECT_EQ(found->displayName, e.displayName);
        EXPECT_EQ(found->iconName, e.iconName);
        EXPECT_EQ(found->toolNames, e.tools);
        EXPECT_FALSE(found->defaultSystemPrompt.isEmpty());
    }
    const Json empty = {{"type", "object"}, {"properties", Json::object()}, {"required", Json::array()}};
    EXPECT_EQ(make("file")->initParamSchema(), empty);
    EXPECT_EQ(make("excel")->initParamSchema(), empty);
    EXPECT_EQ(make("chart")->initParamSchema(), empty);
    EXPECT_EQ(make("pdf")->initParamSchema(), empty);
    EXPECT_EQ(make("mermaid")->defaultInitParams(),
              Json({{"renderUrl", (renderer.baseUrl() + "/mermaid/png").toStdString()},
                    {"filePrefix", "generated_mermaid"}}));
}

TEST_F(Files_OutputServers, FileNamesFollowEachServersRule) {
    mcp_core::Clock::setInstance(
        std::make_shared<mcp_core::ManualClock>(mcp_core::DateTime::fromMillisSinceEpoch(1767600000000)));
    struct Case {
        const char* given;
        const char* file;
        const char* excel;
        const char* mermaid;
        const char* chart;
        const char* pdf;
    };
    const std::vector<Case> cases = {
        {"a/b:c", "a_b_c.txt", "a_b_c.xlsx", "a_b_c.png", "a/b:c.png", "a/b:c.pdf"},
        {"Report.PNG", "Report.txt", "Report.PNG.xlsx", "Report.PNG", "Report.PNG", "Report.PNG.pdf"},
        {"  x*y?.md  ", "x_y_.md", "x_y_.md.xlsx", "x_y_.md.png", "x*y?.md.png", "x*y?.md.pdf"},
        {"   ", "generated_file.txt", "export.xlsx", "generated_mermaid-1767600000000.png", "generated_chart.png",
         "generated_document.pdf"},
        {nullptr, "generated_file.txt", "export.xlsx", "generated_mermaid-1767600000000.png", "generated_chart.png",
         "generated_document.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given ? c.given : "(absent)");
        const std::vector<const char*> expected = {c.file, c.excel, c.mermaid, c.chart, c.pdf};
        for (size_t i = 0; i < kServers.size(); ++i) {
            const auto& s = kServers[i];
            Json arguments = argumentsOf(s);
            if (c.given) arguments["fileName"] = c.given;
            const Json result = call(*make(s.type), s.tool, arguments);
            EXPECT_EQ(result.value("fileName", ""), expected[i]) << s.type << ": " << result.dump();
        }
    }
}

TEST_F(Files_OutputServers, ToolNamesAreExactAndArgumentKindsAreNotConverted) {
    for (const auto& s : kServers) {
        SCOPED_TRACE(s.type);
        auto server = make(s.type);
        const QString shouting =
            QString::fromLatin1(s.tool).replace(0, 1, QString::fromLatin1(s.tool).left(1).toUpper());
        EXPECT_EQ(call(*server, shouting, argumentsOf(s)),
                  Json({{"error", "Unknown tool: " + shouting.toStdString()}}));
        Json wrongKind = argumentsOf(s);
        wrongKind[s.payloadKey] = 5;
        EXPECT_THROW(call(*server, s.tool, wrongKind), mcp_core::JsonReadError);
        Json wrongName = argumentsOf(s);
        wrongName["fileName"] = 7;
        EXPECT_THROW(call(*server, s.tool, wrongName), mcp_core::JsonReadError);
    }
    EXPECT_EQ(call(*make("file"), "Create_Text_File", {{"source", "x"}}),
              Json({{"error", "Unknown tool: Create_Text_File"}}));
    EXPECT_THROW(call(*make("file"), "create_text_file", {{"source", "x"}, {"typeHint", true}}),
                 mcp_core::JsonReadError);
    EXPECT_THROW(call(*make("excel"), "convert_to_excel", {{"data", "a"}, {"sheetName", 1}}), mcp_core::JsonReadError);
    EXPECT_THROW(call(*make("excel"), "convert_to_excel", {{"data", "a"}, {"hasHeader", "false"}}),
                 mcp_core::JsonReadError);
}

TEST_F(Files_OutputServers, TheAdapterHandsOnTheFileAndTheErrors) {
    InternalMcpClientAdapter adapter(make("file"));
    await(adapter.connect());
    const MCPToolResult file = await(adapter.callTool("create_text_file", {{"source", "# Notes"}, {"fileName", "n"}}));
    EXPECT_EQ(file,
              MCPToolResult({MCPContent::textBlock(R"({"fileName":"n.md","message":"File created successfully."})"),
                             MCPContent("file", std::nullopt, QString("IyBOb3Rlcw=="), QString("text/markdown"))},
                            false));

    InternalMcpClientAdapter spreadsheet(make("excel"));
    const MCPToolResult workbook = await(spreadsheet.callTool("convert_to_excel", {{"data", "a,b"}}));
    ASSERT_EQ(workbook.content().size(), 2u);
    EXPECT_EQ(workbook.content()[1].mimeType(),
              QString("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"));
    EXPECT_FALSE(workbook.isError());

    const MCPToolResult refused = await(adapter.callTool("create_text_file", {{"source", " "}}));
    EXPECT_EQ(refused,
              MCPToolResult({MCPContent::textBlock(R"({"error":"Parameter \"source\" is required."})")}, true));

    EXPECT_THROW(await(adapter.callTool("create_text_file", {{"source", 1}})), mcp_core::JsonReadError)
        << "a wrong argument kind reaches the adapter's caller";
}
