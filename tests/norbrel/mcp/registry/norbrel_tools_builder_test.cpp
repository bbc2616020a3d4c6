// The playground's local tool set: coding tools first, the fixed list of
// built-in servers after them, the first tool of a name winning, and which
// servers are initialised.
#include "norbrel/mcp/registry/norbrel_tools_builder.h"

#include "norbrel/mcp/internal_server_local_tool.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "tests/norbrel/mcp/hub_fixtures.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using hub_test::FakeServer;
using hub_test::FreshRegistry;
using norbrel::InternalServerLocalTool;
using norbrel::NorbrelToolsBuilder;

namespace {

// Every built-in id makes a server without tools, so only the servers a test
// registers itself add tools, whichever real servers this build holds.
void withoutBuiltInTools(norbrel::InternalMcpRegistry& registry) {
    for (const auto& type : registry.availableTypes())
        registry.registerServer(type, [type] { return std::make_shared<FakeServer>(type, QStringList{}); });
}

} // namespace

TEST(Hub_ToolsBuilder, EmptyIndexSettingsCreateBothIndexServersUninitialisedAndCodingToolsWinNames) {
    norbrel::DataSourcesSettingsService::resetInstance(); // no roots, no website addresses
    FreshRegistry registry;
    withoutBuiltInTools(*registry);
    QTemporaryDir workspace;

    std::vector<std::shared_ptr<FakeServer>> made;
    auto record = [&](const QString& type, QStringList tools) {
        registry->registerServer(type, [&made, type, tools] {
            auto server = std::make_shared<FakeServer>(type, tools);
            made.push_back(server);
            return server;
        });
    };
    record("document", {"search_documents"});
    record("website_search", {"search_indexed_websites", "index_websites"});
    // A later server offering a coding tool's name, and one that breaks.
    record("chart", {"fs_read_file", "create_chart_png"});
    registry->registerServer("mermaid",
                             []() -> norbrel::InternalMcpServerPtr { throw std::runtime_error("no renderer"); });

    test_support::LogCapture logs;
    const auto tools = NorbrelToolsBuilder::buildAllTools(workspace.path());

    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(made[0]->type(), "document");
    EXPECT_EQ(made[1]->type(), "website_search");
    for (const auto& server : made) EXPECT_TRUE(server->initializedWith.empty()) << server->type().toStdString();

    QStringList names;
    for (const auto& tool : tools) names << tool->name();
    EXPECT_EQ(names.mid(0, 10),
              (QStringList{"fs_find", "fs_list_dir", "fs_read_file", "fs_write_file", "fs_replace_text",
                           "fs_create_dir", "fs_move", "fs_delete", "terminal_exec", "fetch_web"}));
    EXPECT_EQ(names.mid(10),
              (QStringList{"search_documents", "search_indexed_websites", "index_websites", "create_chart_png"}));
    EXPECT_EQ(names.count("fs_read_file"), 1);
    EXPECT_EQ(std::dynamic_pointer_cast<InternalServerLocalTool>(tools[2]), nullptr); // the coding tool's

    EXPECT_TRUE(logs.contains("[NorbrelToolsBuilder] Error adapting server mermaid: Exception: no renderer"));
    EXPECT_TRUE(logs.contains("[NorbrelToolsBuilder] Initialized 14 local tools"));
    norbrel::DataSourcesSettingsService::resetInstance();
}

TEST(Hub_ToolsBuilder, IndexSettingsStartTheIndexServersInitialising) {
    norbrel::DataSourcesSettingsService::resetInstance();
    norbrel::DataSourcesSettingsService::instance().applyRemoteState(
        {{"document_index", {{"root_paths", " /srv/docs;/srv/more "}}},
         {"website_index", {{"urls", "https://example.org\n"}}}});
    FreshRegistry registry;
    withoutBuiltInTools(*registry);
    std::vector<std::shared_ptr<FakeServer>> made;
    for (const QString type : {"document", "website_search", "toolbox"}) {
        registry->registerServer(type, [&made, type] {
            made.push_back(std::make_shared<FakeServer>(type, QStringList{type + "_tool"}));
            return made.back();
        });
    }
    QTemporaryDir workspace;
    const auto tools = NorbrelToolsBuilder::buildAllTools(workspace.path());

    ASSERT_EQ(made.size(), 3u);
    ASSERT_EQ(made[0]->initializedWith.size(), 1u);
    EXPECT_EQ(made[0]->initializedWith[0],
              hub_test::Json({{"rootPath", "/srv/docs;/srv/more"}, {"indexingStrategy", "before_first_run"}}));
    ASSERT_EQ(made[1]->initializedWith.size(), 1u);
    EXPECT_EQ(made[1]->initializedWith[0],
              hub_test::Json({{"websiteUrls", "https://example.org"}, {"indexingStrategy", "before_first_run"}}));
    EXPECT_TRUE(made[2]->initializedWith.empty());
    EXPECT_EQ(tools.size(), 13u);
    norbrel::DataSourcesSettingsService::resetInstance();
}
