// The agent sections in the built program, by keyboard: a new workflow with
// the agents "Collect" and "Report", the route between them, a weekday
// schedule with two retries, web search on DuckDuckGo with seven results, the
// reference MCP server as an installed registry server of "Report" with a
// sub-agent typed while that server is discovered, and a "+ Clone"
// sub-agent; saved, stored as edited and shown again on reopening. Closing
// the window leaves no server process behind.
#include "mcp_core/utils/json_read.h"
#include "mcp_core/utils/uuid.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/database/task_database_service.h"
#include "norbrel/services/scripts/github_mcp_library_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel_api/models/github_mcp_server_definition.h"
#include "tests/support/coro.h"
#include "tests/support/desktop_flow.h"
#include "tests/support/process_gone.h"
#include "tests/support/process_wide_services.h"
#include "tests/support/server_everything.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>

namespace {

using mcp_core::Json;
using test_support::DesktopFlow;

constexpr const char* kTagName = "NORBREL_TEST_TAG";
constexpr const char* kServerName = "server-everything";

// The reference server as npx finds it in a global npm prefix of its own (so
// nothing is fetched). Its start waits until `gate` exists (for at most ten
// seconds, well inside the discovery's limit): the flow types while the
// server is still being discovered, whatever the machine's speed.
::testing::AssertionResult prepareGatedServer(const QString& prefix, const QString& gate) {
    const QString entry = test_support::ServerEverything::entryScript();
    if (!QFileInfo::exists(entry)) return ::testing::AssertionFailure() << "scripts/deps installs server-everything";
    QDir().mkpath(prefix + "/bin");
    QFile bin(prefix + "/bin/mcp-server-everything");
    if (!bin.open(QIODevice::WriteOnly)) return ::testing::AssertionFailure() << bin.fileName().toStdString();
    bin.write("#!/bin/sh\ni=0\nwhile [ ! -e '" + gate.toUtf8() +
              "' ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done\n" + "exec node '" + entry.toUtf8() +
              "' \"$@\"\n");
    bin.close();
    bin.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    norbrel_api::GithubMcpServerDefinition::Options o;
    o.language = "nodejs";
    o.installType = "npm";
    o.entryPoint = "mcp-server-everything";
    o.launchArgs = {"stdio"};
    o.description = "The MCP reference server";
    o.isInstalled = true;
    o.isActive = true;
    test_support::await(norbrel::GithubMcpLibraryService::instance().save(norbrel_api::GithubMcpServerDefinition(
        "everything", kServerName, "Everything", "@modelcontextprotocol/server-everything", mcp_core::DateTime::now(),
        o)));
    return ::testing::AssertionSuccess();
}

// The entry of `type` in an agent's stored list of servers (null when there is none).
const Json* entryOf(const Json& list, const char* type) {
    if (!list.is_array()) return nullptr;
    for (const Json& e : list)
        if (e.is_object() && e.value("mcp_type", "") == type) return &e;
    return nullptr;
}

TEST(Ui_EditorFlow, RoutingScheduleToolsAndASubAgentComeBackAfterReopening) {
    DesktopFlow flow(QStringLiteral(NORBREL_APP_BINARY));
    if (!flow.available()) GTEST_FAIL() << flow.error().toStdString();
    const auto logs = [&flow](const QByteArray& line, int count = 1) -> ::testing::AssertionResult {
        if (flow.waitForLog(line, count)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no \"" << line.toStdString() << "\" (x" << count << ") in:\n"
                                             << flow.log().right(6000).toStdString();
    };
    const auto focusOn = [&flow](const char* name, const char* key = "Tab") -> ::testing::AssertionResult {
        if (flow.focusOn(QString::fromLatin1(name), QString::fromLatin1(key), 90)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no focus on " << name << ", at " << flow.focused().toStdString();
    };
    const QString prefix = flow.home().file("npm-global");
    const QString gate = flow.home().file("server-may-start");
    {
        auto& llm = norbrel::LlmSettingsService::instance();
        test_support::await(llm.save({.apiKey = "sk-flow",
                                      .baseUrl = "http://127.0.0.1:9/v1",
                                      .model = "qwen2.5",
                                      .provider = norbrel::LlmProvider::openaiCompatible}));
        ASSERT_TRUE(prepareGatedServer(prefix, gate));
        test_support::resetProcessWideServices();
    }
    // Every process the program starts carries the tag, servers and their children too.
    const QString tag = mcp_core::newUuidV4();
    flow.environment().insert(QString::fromLatin1(kTagName), tag);
    flow.environment().insert("npm_config_prefix", prefix);
    flow.environment().insert("npm_config_offline", "true");
    flow.environment().insert("npm_config_update_notifier", "false");
    flow.environment().insert("npm_config_cache", flow.home().file("npm-cache"));
    const QByteArray discovered = QByteArray("tools for local server ") + kServerName;

    ASSERT_TRUE(flow.start());
    const QString window = flow.waitForWindow();
    ASSERT_FALSE(window.isEmpty());
    ASSERT_TRUE(flow.answerHintOfferLater()) << flow.focused().toStdString();
    ASSERT_TRUE(flow.openWorkflows()) << flow.log().right(4000).toStdString();
    ASSERT_TRUE(focusOn("emptyBrowse"));
    flow.keys({"ctrl+n"});
    ASSERT_TRUE(logs("[UI] Page shown: WorkflowEditScreen"));
    ASSERT_TRUE(flow.waitUntil([&] { return flow.focused() == "taskName"; })) << flow.focused().toStdString();
    flow.type("Weekday digest");

    // 1. Two agents, "Collect" and "Report".
    ASSERT_TRUE(focusOn("agentName"));
    flow.keys({"ctrl+a"});
    flow.type("Collect");
    ASSERT_TRUE(focusOn("addAgentButton"));
    flow.keys({"space"});
    ASSERT_TRUE(focusOn("agentName"));
    flow.keys({"ctrl+a"});
    flow.type("Report");
    flow.keys({"ctrl+Page_Up"});

    // 2. Collect routes to Report: the mode list's third entry.
    flow.keys({"alt+5"});
    ASSERT_TRUE(focusOn("routingMode"));
    flow.keys({"Down", "Down"});
    ASSERT_TRUE(logs("[TaskEdit] Routing mode 2 for agent 0"));
    flow.shot("routing");

    // 3. "Mon-Fri 9am" with two retries.
    flow.keys({"alt+6"});
    ASSERT_TRUE(focusOn("schedulePreset4"));
    flow.keys({"space"});
    ASSERT_TRUE(logs("[TaskEdit] Agent schedule edited: agent 0"));
    ASSERT_TRUE(focusOn("agentMaxRetries"));
    flow.keys({"ctrl+a"});
    flow.type("2");
    flow.shot("schedule");

    // 4. Web search on DuckDuckGo with seven results.
    flow.keys({"alt+1"});
    ASSERT_TRUE(focusOn("switch_web_search"));
    flow.keys({"space"});
    // The switch writes the system prompt and reads the hints of the agent's
    // tools; none has one in a new home, so the editor warns, once.
    ASSERT_TRUE(flow.dismissMissingHintsWarning()) << flow.log().right(3000).toStdString();
    ASSERT_TRUE(focusOn("param_web_search_provider"));
    flow.keys({"Down", "Down", "Down"});
    ASSERT_TRUE(focusOn("param_web_search_maxResults"));
    flow.keys({"ctrl+a"});
    flow.type("7");
    flow.shot("tools");

    // 5. On "Report", the reference server as an installed registry server;
    // a sub-agent typed while it is being discovered arrives whole.
    flow.keys({"ctrl+Page_Down", "alt+1"});
    ASSERT_TRUE(focusOn("switch_gh_mcp_everything"));
    flow.keys({"space"});
    ASSERT_TRUE(logs(QByteArray("[GhMcpRuntime] Launching process for temporary discovery: ") + kServerName));
    flow.shot("registry_server");
    flow.keys({"alt+4"});
    ASSERT_TRUE(focusOn("addSubAgentButton"));
    flow.keys({"space"});
    ASSERT_TRUE(logs("[UI] Dialog shown: subAgentDialog"));
    ASSERT_TRUE(flow.waitUntil([&] { return flow.focused() != "addSubAgentButton"; })) << flow.focused().toStdString();
    ASSERT_TRUE(focusOn("subAgentKey"));
    flow.type("checker");
    ASSERT_TRUE(focusOn("subAgentName"));
    flow.type("Fact checker");
    flow.shot("sub_agent_typed_during_discovery");
    flow.keys({"Return"});
    ASSERT_TRUE(logs("[TaskEdit] Sub-agents of agent 1: 1"));
    EXPECT_EQ(flow.countInLog(discovered), 0) << "the discovery ended before the name was typed";
    {
        QFile open(gate);
        ASSERT_TRUE(open.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(logs(discovered));
    EXPECT_EQ(flow.countInLog(QByteArray("[GhMcpRuntime] Discovered 0 ") + discovered), 0);
    flow.keys({"ctrl+Page_Up"});

    // 6. A "+ Clone" sub-agent.
    flow.keys({"alt+4"});
    ASSERT_TRUE(focusOn("subAgentPreset_clone"));
    flow.keys({"space"});
    ASSERT_TRUE(logs("[TaskEdit] Sub-agents of agent 0: 1"));
    flow.shot("sub_agents");
    flow.keys({"alt+3"});
    flow.shot("llm");

    // 7. Saved, then opened again.
    flow.keys({"ctrl+s"});
    ASSERT_TRUE(logs("[UI] Page shown: WorkflowListScreen", 2));
    ASSERT_TRUE(focusOn("taskTable"));
    flow.keys({"Tab", "Return"});
    ASSERT_TRUE(logs("[UI] Page shown: WorkflowEditScreen", 2));
    // A new opening reads the first agent's hints and warns once more.
    ASSERT_TRUE(flow.dismissMissingHintsWarning()) << flow.log().right(3000).toStdString();
    // Each section again, with the focus in it so that it is in view.
    const char* const sections[][3] = {{"alt+5", "routingMode", "reopened_routing"},
                                       {"alt+6", "agentMaxRetries", "reopened_schedule"},
                                       {"alt+4", "subAgentPreset_clone", "reopened_sub_agents"},
                                       {"alt+1", "param_web_search_maxResults", "reopened_tools"}};
    for (const auto& section : sections) {
        flow.keys({QString::fromLatin1(section[0])});
        ASSERT_TRUE(focusOn(section[1]));
        flow.shot(QString::fromLatin1(section[2]));
    }
    // "Report": its registry server is discovered again, and its tools are
    // offered to a sub-agent beside the one typed before.
    flow.keys({"ctrl+Page_Down", "alt+1"});
    ASSERT_TRUE(logs(discovered, 2));
    ASSERT_TRUE(focusOn("switch_gh_mcp_everything"));
    flow.shot("reopened_registry_server");
    flow.keys({"alt+4"});
    ASSERT_TRUE(focusOn("addSubAgentButton"));
    flow.shot("reopened_report_sub_agents");
    flow.keys({"space"});
    ASSERT_TRUE(logs("[UI] Dialog shown: subAgentDialog", 2));
    ASSERT_TRUE(flow.waitUntil([&] { return flow.focused() != "addSubAgentButton"; })) << flow.focused().toStdString();
    ASSERT_TRUE(focusOn("subAgentRestrict"));
    flow.keys({"space"});
    ASSERT_TRUE(focusOn("subAgentTool_echo"));
    flow.shot("reopened_registry_tools");
    flow.keys({"Escape"});
    ASSERT_TRUE(logs("[UI] Dialog closed: subAgentDialog", 2));
    // Reopened and left unchanged: no question on the way out.
    ASSERT_TRUE(flow.waitUntil([&] { return flow.focused() == "addSubAgentButton"; })) << flow.focused().toStdString();
    flow.keys({"Escape"});
    ASSERT_TRUE(logs("[UI] Page shown: WorkflowListScreen", 3));
    // The window closed, the program ends with every server it started.
    ASSERT_TRUE(flow.closeWindow(window)) << flow.log().right(3000).toStdString();
    ASSERT_TRUE(flow.waitForExit()) << "the program stayed open";
    EXPECT_EQ(flow.stop(), 0) << flow.log().right(4000).toStdString();
    EXPECT_TRUE(test_support::waitForTaggedProcessesGone(QString::fromLatin1(kTagName), tag, std::chrono::seconds(30)))
        << "a process of the program is left";

    const auto tasks = test_support::await(norbrel::TaskDatabaseService::instance().getAllTasks());
    ASSERT_EQ(tasks.size(), 1u);
    const auto& t = tasks.front();
    ASSERT_EQ(t.agents().size(), 2u);
    const auto& collect = t.agents()[0];
    const auto& report = t.agents()[1];
    EXPECT_EQ(collect.name(), "Collect");
    EXPECT_EQ(report.name(), "Report");
    ASSERT_EQ(t.edges().size(), 1u);
    EXPECT_EQ(t.edges()[0].sourceAgentId(), collect.id());
    EXPECT_EQ(t.edges()[0].targetAgentId(), report.id());
    EXPECT_EQ(t.edges()[0].op(), "sequential");
    EXPECT_EQ(t.executionPlan().cronExpression(), "0 9 * * 1-5");
    EXPECT_EQ(t.executionPlan().maxRetries(), 2);
    const QString hint = t.executionPlan().scheduleHint().value_or(QString());
    EXPECT_TRUE(hint == "Mon-Fri 9am" || hint == QStringLiteral("Mo–Fr 9 Uhr")) << hint.toStdString();
    ASSERT_EQ(collect.subAgents().size(), 1u);
    EXPECT_EQ(collect.subAgents()[0].key(), "clone");
    EXPECT_TRUE(collect.enableDelegation());
    bool search = false;
    for (const auto& entry : collect.internalMcps())
        if (entry.mcpType() == "web_search" && entry.enabled()) {
            search = true;
            EXPECT_EQ(entry.initParams().value("provider", ""), "duckduckgo");
            EXPECT_EQ(entry.initParams().value("maxResults", 0), 7);
        }
    EXPECT_TRUE(search) << mcp_core::json::dump(t.toJson()).toStdString();
    ASSERT_EQ(report.subAgents().size(), 1u);
    EXPECT_EQ(report.subAgents()[0].key(), "checker");
    EXPECT_EQ(report.subAgents()[0].name(), "Fact checker");

    // As the store holds them.
    const auto rows = test_support::await(norbrel::DuckDbService::instance().query(
        "SELECT json_extract_string(data, '$.agents[0].id'), json_extract_string(data, '$.agents[1].id'), "
        "json_extract_string(data, '$.edges[0].source_agent_id'), json_extract_string(data, "
        "'$.edges[0].target_agent_id'), "
        "json_extract_string(data, '$.execution_plan.cron_expression'), "
        "json_extract_string(data, '$.execution_plan.schedule_hint'), "
        "json_extract_string(data, '$.execution_plan.max_retries'), "
        "json_extract(data, '$.agents[0].internal_mcps')::VARCHAR, "
        "json_extract(data, '$.agents[1].internal_mcps')::VARCHAR, "
        "json_extract_string(data, '$.agents[0].sub_agents[0].key'), "
        "json_extract_string(data, '$.agents[1].sub_agents[0].key'), "
        "json_extract_string(data, '$.agents[1].sub_agents[0].name') FROM tasks"));
    ASSERT_EQ(rows.size(), 1u);
    const auto& row = rows[0];
    ASSERT_EQ(row.size(), 12u);
    EXPECT_EQ(row[2].toText(), row[0].toText());
    EXPECT_EQ(row[3].toText(), row[1].toText());
    EXPECT_EQ(row[4].toText(), "0 9 * * 1-5");
    EXPECT_EQ(row[5].toText(), hint);
    EXPECT_EQ(row[6].toText(), "2");
    const Json collectServers = Json::parse(row[7].toText().toStdString());
    const Json* web = entryOf(collectServers, "web_search");
    ASSERT_NE(web, nullptr) << row[7].toText().toStdString();
    EXPECT_EQ(web->value("enabled", false), true);
    EXPECT_EQ((*web)["init_params"].value("provider", ""), "duckduckgo");
    EXPECT_EQ((*web)["init_params"].value("maxResults", 0), 7);
    const Json reportServers = Json::parse(row[8].toText().toStdString());
    const Json* everything = entryOf(reportServers, "gh_mcp_everything");
    ASSERT_NE(everything, nullptr) << row[8].toText().toStdString();
    EXPECT_EQ(everything->value("enabled", false), true);
    EXPECT_EQ(everything->value("label", ""), "Everything");
    EXPECT_EQ(row[9].toText(), "clone");
    EXPECT_EQ(row[10].toText(), "checker");
    EXPECT_EQ(row[11].toText(), "Fact checker");
    test_support::resetProcessWideServices();
}

} // namespace
