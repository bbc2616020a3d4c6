// The system prompt of a run step, with hints and a skill in a real store, the
// stored location, and built-in servers of the registry standing in for the
// real ones.
#include "norbrel/services/runner/task_runner_service.h"

#include "mcp_core/utils/clock.h"
#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel/models/function_hint.h"
#include "norbrel/models/skill_def.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/services/storage/function_hint_database_service.h"
#include "norbrel/services/storage/skill_def_database_service.h"
#include "tests/norbrel/database/storage_fixtures.h"

using mcp_core::Json;
using norbrel::InternalMcpRegistry;
using norbrel::TaskRunnerService;
using norbrel_api::Agent;
using norbrel_api::ExecutionPlan;
using norbrel_api::InternalMcpEntry;
using norbrel_api::McpToolConfig;
using norbrel_api::WorkflowTask;
using test_support::await;

namespace {

// A built-in server with fixed tools and instructions.
class StandInServer : public norbrel::InternalMcpServer {
public:
    StandInServer(QString type, QString prompt, QStringList tools)
        : _type(std::move(type)), _prompt(std::move(prompt)), _tools(std::move(tools)) {}
    QString type() const override { return _type; }
    QString displayName() const override { return _type; }
    QString description() const override { return {}; }
    QString iconName() const override { return {}; }
    // Returned exactly as given, spaces included, so the trimming seen in the expected prompts is
    // done by the runner and not here.
    QString defaultSystemPrompt() const override { return _prompt; }
    // The descriptions are filler: no expected prompt contains a "does ..." text, so only the tool
    // names matter to these tests.
    std::vector<norbrel::McpToolDescriptor> tools() const override {
        std::vector<norbrel::McpToolDescriptor> out;
        for (const QString& name : _tools) out.push_back({name, QStringLiteral("does ") + name});
        return out;
    }
    // Gives an empty object whatever the name and arguments; the tests compare prompt text and
    // need no tool result.
    QCoro::Task<Json> executeTool(QString, Json) override { co_return Json::object(); }

private:
    QString _type, _prompt;
    QStringList _tools;
};

// The expected texts are written out in full here instead of being taken from the runner, so a
// change of even one character in the runner's wording fails the tests and has to be repeated
// here.
const QString kOutputFormatting = QStringLiteral(
    "Output formatting: If the user requests a specific format, you can format the response accordingly. Default to "
    "concise plain text when no specific format is requested.");
const QString kLocation = QStringLiteral(
    "USER LOCATION: The user is currently at coordinates 48.10000, 11.50000. When the user says \"my location\", "
    "\"here\", \"near me\" or \"current position\", use these coordinates. IMPORTANT: For travel searches (flights, "
    "trains, hotels, restaurants, weather, etc.) that require a city name, region, or airport code, first determine "
    "the nearest city and airport from these coordinates \u2014 do NOT use a default or example city like Los "
    "Angeles. Always derive the departure location from the user's actual coordinates.");
// The last section of a prompt, after the hints. It is expected as long as the settings do not set
// inject_tool_calling_rules to false; SetUp leaves that key out, so the first two tests get it.
const QString kRules = QStringLiteral(
    "### Tool Calling Rules:\n1. When you have sufficient data from tool calls to satisfy the user's request, provide "
    "the final answer directly to the user.\n2. Once the final markdown answer is presented, STOP execution "
    "immediately. Do NOT call any further tools, do NOT plan extra steps, and do NOT simulate new user requests.");

// Each test starts from the same hints, skill, location and servers. The registry, the settings
// services and the clock are process-wide, so whatever SetUp puts there must be taken back in
// TearDown or it would leak into later tests.
class Runner_RunPrompt : public storage_test::StorageFixture {
protected:
    // The base fixture goes first because the hints and the skill saved below need its store.
    void SetUp() override {
        StorageFixture::SetUp();
        mcp_core::Clock::setInstance(std::make_shared<mcp_core::ManualClock>());
        InternalMcpRegistry::resetInstance();
        auto& registry = InternalMcpRegistry::instance();
        // The researcher does not list the toolbox, yet its instructions are expected in the
        // prompt: it counts as on unless an entry switches it off. The two spaces at either end of
        // the text check that it is trimmed.
        registry.registerServer(QStringLiteral("toolbox"), [] {
            return std::make_shared<StandInServer>(QStringLiteral("toolbox"),
                                                   QStringLiteral("  Toolbox: call get_current_time for dates.  "),
                                                   QStringList{QStringLiteral("get_current_time")});
        });
        // Its instructions are empty and must leave no paragraph or extra blank line. Its tool
        // names tie two of the hints below to an agent that lists "document".
        registry.registerServer(QStringLiteral("document"), [] {
            return std::make_shared<StandInServer>(
                QStringLiteral("document"), QString(),
                QStringList{QStringLiteral("search_documents"), QStringLiteral("get_document_content")});
        });
        norbrel::LlmSettingsService::resetInstance();
        norbrel::LlmSettingsService::instance().applyRemoteState(Json{{"provider", "gemini"}});
        norbrel::DataSourcesSettingsService::resetInstance();
        norbrel::DataSourcesSettingsService::instance().applyRemoteState(
            Json{{"location", {{"lat", 48.1}, {"lng", 11.5}}}});

        auto& hints = norbrel::FunctionHintDatabaseService::instance();
        // Each row is one case. fetch_page belongs to the task's remote server, search_documents
        // to the document server with spaces to trim, and create_issue to the agent's own remote
        // server. The hint for get_document_content is only spaces, so it must give no line at
        // all, although its tool is available.
        for (const auto& [tool, text] : std::vector<std::pair<const char*, const char*>>{
                 {"fetch_page", "Fetch only what you need."},
                 {"search_documents", "  Use precise keywords.  "},
                 {"get_document_content", "   "},
                 {"create_issue", "Give every issue a title."},
                 {"get_current_time", "Not asked for: the toolbox is no server of the agent's list."}})
            await(hints.save(norbrel::FunctionHint::create({tool, "test", text, "short"})));
        const auto now = mcp_core::DateTime::now();
        // The text has a line break at both ends. It must be trimmed before it is added and also
        // before it is looked for in the prompt: "Rule: Always cite sources." holds the trimmed
        // text but not the stored one.
        await(norbrel::SkillDefDatabaseService::instance().saveSkill(
            norbrel::SkillDef(QStringLiteral("s1"), QStringLiteral("cite"), QString(), QString(),
                              QStringLiteral("\nAlways cite sources.\n"), {}, now, now)));
    }
    // Undoes SetUp in the opposite direction: the process-wide services go first and the base
    // fixture last.
    void TearDown() override {
        InternalMcpRegistry::resetInstance();
        norbrel::LlmSettingsService::resetInstance();
        norbrel::DataSourcesSettingsService::resetInstance();
        mcp_core::Clock::resetInstance();
        StorageFixture::TearDown();
    }

    // The id is the type plus "-1", for example "document-1", so two entries of one type in the
    // same agent would share an id. With enabled false the server is still listed but switched
    // off, which is not the same as leaving it out.
    static InternalMcpEntry builtIn(const char* type, bool enabled = true) {
        InternalMcpEntry::Options o;
        o.enabled = enabled;
        return InternalMcpEntry(QString::fromLatin1(type) + QStringLiteral("-1"), QString::fromLatin1(type), o);
    }
    // The tool names are handed over as already discovered, so hints can be matched to them
    // without a connection. Both remote servers of these tests use the same address and differ
    // only in their tools.
    static McpToolConfig remote(QStringList tools) {
        McpToolConfig::Options o;
        o.discoveredTools = std::move(tools);
        return McpToolConfig(QStringLiteral("https://tools.example.com"), o);
    }

    // The researcher: a skill, the document and web-search servers, a remote issue tracker.
    static Agent researcher(std::vector<InternalMcpEntry> extra = {}) {
        Agent::Options o;
        o.systemPrompt = QStringLiteral("  You are the researcher.\n");
        o.skillDefId = QStringLiteral("s1");
        // The switched-off gmail entry must leave no trace: neither form of the capability list
        // has a line for it.
        o.internalMcps = {builtIn("document"), builtIn("web_search"), builtIn("gmail", false)};
        // The extra entries come after the three fixed ones; the list was passed by value, so
        // moving out of it leaves the caller's entries alone.
        for (auto& e : extra) o.internalMcps.push_back(std::move(e));
        o.mcpTools = {remote({QStringLiteral("create_issue")})};
        return Agent(QStringLiteral("a2"), QStringLiteral("Researcher"), QStringLiteral("Research"), o);
    }
    // A task of two agents whose own servers list one remote server.
    static WorkflowTask task(const Agent& second) {
        WorkflowTask::Options o;
        // Shows up only when the agent has no prompt of its own; the researcher has one, so this
        // text is missing from the first two expected prompts.
        o.systemPrompt = QStringLiteral("Task instructions.");
        o.mcpTools = {remote({QStringLiteral("fetch_page")})};
        o.agents = {Agent(QStringLiteral("a1"), QStringLiteral("Planner"), QStringLiteral("Plan")), second};
        return WorkflowTask(QStringLiteral("t"), QStringLiteral("Research"), QStringLiteral("Go"),
                            ExecutionPlan(QStringLiteral("@manual")), o);
    }

    // Built with the fixture, before SetUp runs, and used for every prompt of a test. It therefore
    // has to read registry, settings and location when it builds a prompt, not when it is
    // constructed.
    TaskRunnerService runner{TaskRunnerService::Options{.hostLookup = nullptr}};
};

} // namespace

TEST_F(Runner_RunPrompt, FullPromptOfAStepWithHintsFromTheTaskAndTheAgentsOwnServers) {
    const Agent agent = researcher();
    const QString prompt = await(runner._buildSystemPrompt(task(agent), agent, false));
    // Fixes the order of the sections: agent prompt, skill, toolbox instructions, capabilities,
    // location, output formatting, hints, rules. One blank line separates them, and the agent's
    // prompt has lost its leading spaces and final line break.
    const QString expected =
        QStringLiteral(
            "You are the researcher.\n\n"
            "Always cite sources.\n\n"
            "Toolbox: call get_current_time for dates.\n\n"
            "Enabled capabilities:\n"
            "- Local documents: use search_documents and get_document_content.\n"
            "- Public web: use web_search for current/public information. ONLY include URLs returned "
            "verbatim by the web_search tool \u2014 NEVER invent or recall URLs from training knowledge. "
            "Use broad queries without site: operators unless the user names a specific site. If a "
            "search returns 0 results, try once with a simpler query, then move on.\n"
            "- Never output generic placeholders like \"Link\". Show readable title plus absolute URL.\n\n") +
        kLocation + QStringLiteral("\n\n") + kOutputFormatting +
        QStringLiteral(
            "\n\nTool Hints:\n"
            "\u2022 fetch_page: Fetch only what you need.\n"
            "\u2022 search_documents: Use precise keywords.\n"
            "\u2022 create_issue: Give every issue a title.\n\n") +
        kRules;
    EXPECT_EQ(prompt, expected);
}

TEST_F(Runner_RunPrompt, SimplifiedPromptShortensTheCapabilitiesAndLeavesHintsOut) {
    // The added file server brings the third line of the short list, "File output"; the other two
    // come from document and web_search.
    const Agent agent = researcher({builtIn("file")});
    const QString prompt = await(runner._buildSystemPrompt(task(agent), agent, true));
    // The hints are still stored and their servers still listed, so only the simplified flag keeps
    // them out. Location, output formatting and rules stay in full.
    const QString expected = QStringLiteral(
                                 "You are the researcher.\n\n"
                                 "Always cite sources.\n\n"
                                 "Toolbox: call get_current_time for dates.\n\n"
                                 "Available tools:\n"
                                 "- Local documents: use search_documents and get_document_content\n"
                                 "- Public web: use web_search for current/public information\n"
                                 "- File output: use create_text_file to create\n"
                                 "Always call a tool immediately to get data \u2014 never answer from "
                                 "memory.\n\n") +
                             kLocation + QStringLiteral("\n\n") + kOutputFormatting + QStringLiteral("\n\n") + kRules;
    EXPECT_EQ(prompt, expected);
}

TEST_F(Runner_RunPrompt, ASwitchedOffToolboxTakesItsHintAndTheLocationAlong) {
    norbrel::LlmSettingsService::instance().applyRemoteState(
        Json{{"provider", "gemini"}, {"inject_tool_calling_rules", false}});
    Agent::Options o;
    // An explicit entry with enabled false is needed here, since an agent without any toolbox
    // entry still gets the toolbox.
    o.internalMcps = {builtIn("toolbox", false)};
    const Agent agent(QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("p"), o);
    WorkflowTask::Options t;
    t.agents = {agent};
    const WorkflowTask plain(QStringLiteral("t"), QStringLiteral("T"), QStringLiteral("p"),
                             ExecutionPlan(QStringLiteral("@manual")), t);
    // The location is still stored from SetUp, and neither agent nor task has a prompt. With the
    // rules off as well, a single section remains, and no blank line may precede it.
    EXPECT_EQ(await(runner._buildSystemPrompt(plain, agent, false)), kOutputFormatting);
}

TEST_F(Runner_RunPrompt, InstructionsSkillAndOldHintSections) {
    norbrel::LlmSettingsService::instance().applyRemoteState(
        Json{{"provider", "gemini"}, {"inject_tool_calling_rules", false}});
    norbrel::DataSourcesSettingsService::instance().applyRemoteState(Json::object()); // no location
    // Registering the type again takes the place of SetUp's toolbox. Without instructions it adds
    // no paragraph, so the expected texts below can be kept to prompt, output formatting and
    // hints.
    InternalMcpRegistry::instance().registerServer(QStringLiteral("toolbox"), [] {
        return std::make_shared<StandInServer>(QStringLiteral("toolbox"), QString(), QStringList{});
    });
    // No value and an empty string are different inputs for agentPrompt: the first falls back to
    // the task's prompt, the second does not. The agent lists no servers, so fetch_page from the
    // task's remote server is the one hint left.
    auto build = [&](std::optional<QString> agentPrompt, std::optional<QString> skill = std::nullopt) {
        Agent::Options o;
        o.systemPrompt = std::move(agentPrompt);
        o.skillDefId = std::move(skill);
        const Agent agent(QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("p"), o);
        return await(runner._buildSystemPrompt(task(agent), agent, false));
    };
    // What follows any non-empty prompt that carries no old hint section; it starts with the blank
    // line that separates it from that prompt.
    const QString tail = QStringLiteral("\n\n") + kOutputFormatting +
                         QStringLiteral(
                             "\n\nTool Hints:\n\u2022 "
                             "fetch_page: Fetch only what you "
                             "need.");
    // An empty prompt of the agent does not fall back to the task's.
    EXPECT_EQ(build(QString()),
              kOutputFormatting + QStringLiteral("\n\nTool Hints:\n\u2022 fetch_page: Fetch only what "
                                                 "you need."));
    EXPECT_EQ(build(std::nullopt), QStringLiteral("Task instructions.") + tail);
    // A skill text the prompt already holds is not added again.
    EXPECT_EQ(build(QStringLiteral("Rule: Always cite sources."), QStringLiteral("s1")),
              QStringLiteral("Rule: Always cite sources.") + tail);
    // An old hint section goes with all that was appended after it; fresh hints follow.
    EXPECT_EQ(build(QStringLiteral("Mine.\n\nTool Hints:\n\u2022 old: stale")),
              QStringLiteral("Mine.\n\nTool Hints:\n\u2022 fetch_page: Fetch only what you need."));
    // "Tool Skills:" counts as the head of an old hint section too, even at the very start.
    // Nothing is left before it, so the fresh hints open the prompt without a blank line. The
    // output formatting is missing here and in the case above because it is appended before the
    // old section is cut off, and goes with it.
    EXPECT_EQ(build(QStringLiteral("  Tool Skills: all of it")),
              QStringLiteral("Tool Hints:\n\u2022 fetch_page: Fetch only what you need."));
    // A skill that does not exist is passed over.
    EXPECT_EQ(build(QStringLiteral("Mine."), QStringLiteral("missing")), QStringLiteral("Mine.") + tail);
}
