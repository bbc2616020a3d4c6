// Skill packages: the SKILL.md text as written, the reader's wider forms, the
// ZIP layout (read back with libzip), the Python tools that travel with a
// workflow, and the export flows with answered dialogs over a real database.

#include "norbrel/l10n/l.h"
#include "tests/norbrel/services/delivery/skill_package_fixtures.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/json_read.h"

#include <yaml-cpp/yaml.h>

#include <QDir>
#include <QTemporaryDir>

namespace {

using mcp_core::Json;
using norbrel::L;
using norbrel::PyToolDefinition;
using norbrel::SkillContent;
using norbrel::WorkflowExportError;
using norbrel::WorkflowExportService;
using norbrel_api::Agent;
using norbrel_api::ExecutionPlan;
using norbrel_api::InternalMcpEntry;
using norbrel_api::McpToolConfig;
using norbrel_api::WorkflowTask;
using test_support::await;
using namespace skill_test;

QStringList types(const std::vector<InternalMcpEntry>& entries) {
    QStringList out;
    for (const auto& e : entries) out << e.mcpType();
    return out;
}

QStringList names(const std::vector<PyToolDefinition>& tools) {
    QStringList out;
    for (const auto& t : tools) out << t.name();
    return out;
}

WorkflowTask dailyReport() {
    Agent::Options a;
    a.systemPrompt = "Report the weather.";
    a.internalMcps = {InternalMcpEntry("e1", "weather"), InternalMcpEntry("e2", "gmail"),
                      InternalMcpEntry("e3", "py_bridge")};
    WorkflowTask::Options o;
    o.description = "Check the weather: rain or shine";
    o.agents = {Agent("a1", "Reporter", "", std::move(a))};
    return WorkflowTask("t1", "Daily Report (Berlin)", "", ExecutionPlan("0 8 * * *"), std::move(o));
}

WorkflowTask plainTask(const QString& name, const QString& prompt, std::optional<QString> description = {}) {
    WorkflowTask::Options o;
    o.description = std::move(description);
    return WorkflowTask("id-" + name, name, prompt, ExecutionPlan("@manual"), std::move(o));
}

PyToolDefinition tool(const QString& id, const QString& name, const QString& code, const QString& requirements = {}) {
    const auto now = mcp_core::DateTime::now();
    return PyToolDefinition(id, name, "d", Json::object(), code, requirements, false, true, "", "", now, now);
}

SkillContent read(const char* text) {
    auto skill = WorkflowExportService::parseSkillContent(QString::fromUtf8(text));
    EXPECT_TRUE(skill) << text;
    return skill ? *skill : SkillContent{plainTask("none", ""), {}};
}

const char* const kDailyReportSkill =
    "---\n"
    "name: \"daily-report-berlin\"\n"
    "description: \"Check the weather: rain or shine\"\n"
    "version: \"1.0.0\"\n"
    "author: \"norbrel\"\n"
    "license: \"MIT\"\n"
    "platforms:\n"
    "  - \"linux\"\n"
    "  - \"macos\"\n"
    "  - \"windows\"\n"
    "  - \"android\"\n"
    "  - \"ios\"\n"
    "metadata:\n"
    "  hermes:\n"
    "    tags:\n"
    "      - \"weather_retrieval\"\n"
    "      - \"email_access\"\n"
    "      - \"daily-report-berlin\"\n"
    "      - \"check\"\n"
    "      - \"weather\"\n"
    "      - \"rain\"\n"
    "      - \"shine\"\n"
    "    category: \"data\"\n"
    "    requires_toolsets:\n"
    "      - \"weather_retrieval\"\n"
    "      - \"email_access\"\n"
    "---\n"
    "\n"
    "Report the weather.\n";

TEST(Delivery_SkillPackage, TheDailyReportIsWrittenExactlyAndReadsBack) {
    const QString text = WorkflowExportService::_generateSkillContent(dailyReport());
    EXPECT_EQ(text.toStdString(), kDailyReportSkill);

    const SkillContent back = read(kDailyReportSkill);
    const WorkflowTask& t = back.task;
    EXPECT_EQ(t.name(), "daily-report-berlin");
    EXPECT_EQ(t.description(), "Check the weather: rain or shine");
    EXPECT_EQ(t.systemPrompt(), "Report the weather.");
    EXPECT_EQ(t.prompt(), "");
    EXPECT_TRUE(t.edges().empty());
    EXPECT_FALSE(t.llmConfig());
    EXPECT_TRUE(t.mcpTools().empty());
    EXPECT_TRUE(t.enabled());
    EXPECT_EQ(t.executionPlan(), ExecutionPlan("@manual"));
    ASSERT_EQ(t.agents().size(), 1u);
    EXPECT_EQ(t.agents()[0].name(), "daily-report-berlin");
    EXPECT_EQ(t.agents()[0].systemPrompt(), "Report the weather.");
    // "email_access" is neither a built-in type nor an address.
    EXPECT_EQ(types(t.agents()[0].internalMcps()), QStringList{"weather_retrieval"});
    EXPECT_EQ(types(t.internalMcps()), QStringList{"weather_retrieval"});
    EXPECT_NE(t.internalMcps()[0].id(), t.agents()[0].internalMcps()[0].id());
    EXPECT_TRUE(back.pythonTools.empty());

    // Written again, the read task gives the same skill under its new name.
    EXPECT_EQ(WorkflowExportService::_generateSkillContent(t),
              QString::fromUtf8(kDailyReportSkill).replace("      - \"email_access\"\n", ""));
}

TEST(Delivery_SkillPackage, WriterTextsAndNames) {
    // No agents, no prompt: the file ends after the closing line and one empty line.
    const QString bare = WorkflowExportService::_generateSkillContent(plainTask("!!!", ""));
    EXPECT_TRUE(bare.startsWith("---\nname: \"skill\"\ndescription: \"\"\n")) << bare.toStdString();
    EXPECT_TRUE(bare.endsWith("    requires_toolsets:\n---\n\n")) << bare.toStdString();
    // Without agents the body is the task's prompt.
    EXPECT_TRUE(WorkflowExportService::_generateSkillContent(plainTask("a", "Do it")).endsWith("---\n\nDo it\n"));

    struct Escape {
        Json value;
        const char* written;
    };
    const std::vector<Escape> escapes = {
        {"plain", "\"plain\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"C:\\reports\\new", "\"C:\\\\reports\\\\new\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"two\nlines\tand\\", "\"two\\nlines\\tand\\\\\""},
        {"a [list]", "\"a [list]\""},
        {"Über: ü", "\"Über: ü\""},
        {0.7, "0.7"},
        {true, "true"},
        {12, "12"},
    };
    for (const auto& e : escapes) {
        SCOPED_TRACE(e.written);
        EXPECT_EQ(WorkflowExportService::_escapeYamlValue(e.value).toStdString(), e.written);
        // What is written reads back as the same value.
        const YAML::Node read = YAML::Load(std::string("k: ") + e.written)["k"];
        if (e.value.is_string()) {
            EXPECT_EQ(read.as<std::string>(), e.value.get<std::string>());
        }
    }

    struct Name {
        const char* in;
        const char* skill;
        const char* file;
    };
    const std::vector<Name> namesTable = {
        {"Daily Report (Berlin)", "daily-report-berlin", "Daily_Report_Berlin"},
        {"Über Wetter", "ber-wetter", "ber_Wetter"},
        {"  --x--  ", "x", "--x--"},
        {"()", "skill", ""},
    };
    for (const auto& n : namesTable) {
        SCOPED_TRACE(n.in);
        EXPECT_EQ(WorkflowExportService::sanitizeSkillName(QString::fromUtf8(n.in)), n.skill);
        EXPECT_EQ(WorkflowExportService::sanitizeFilename(QString::fromUtf8(n.in)), n.file);
    }

    auto clock = std::make_shared<mcp_core::ManualClock>(*mcp_core::DateTime::fromFields(2026, 2, 3, 9, 5, 59));
    mcp_core::Clock::setInstance(clock);
    EXPECT_EQ(WorkflowExportService::batchExportName(), "norbrel_skills_export_20260203_0905.zip");
    clock->setNow(*mcp_core::DateTime::fromFields(2026, 12, 24, 23, 30));
    EXPECT_EQ(WorkflowExportService::batchExportName(), "norbrel_skills_export_20261224_2330.zip");
    mcp_core::Clock::resetInstance();
}

TEST(Delivery_SkillPackage, ReaderTable) {
    struct Case {
        const char* what;
        const char* text;
        std::optional<const char*> error; // a part of the message
    };
    const std::vector<Case> failing = {
        {"quoted temperature", "---\nllm_settings:\n  temperature: \"0.7\"\n---\n", "temperature"},
        {"real max_tokens", "---\nllm_settings:\n  max_tokens: 3.0\n---\n", "max_tokens"},
        {"yes is no boolean", "---\nllm_settings:\n  thinking: yes\n---\n", "thinking"},
        {"quoted boolean", "---\nworkflow:\n  chat_mode: \"true\"\n---\n", "chat_mode"},
        {"agent tools no list", "---\nworkflow:\n  agents:\n    - mcp_tools: web_search\n---\n", "mcp_tools"},
        {"agent servers no list", "---\nworkflow:\n  agents:\n    - internal_mcps: {a: 1}\n---\n", "internal_mcps"},
    };
    for (const auto& c : failing) {
        SCOPED_TRACE(c.what);
        try {
            WorkflowExportService::parseSkillContent(QString::fromUtf8(c.text));
            ADD_FAILURE() << "read without error";
        } catch (const WorkflowExportError& e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(*c.error))) << e.message().toStdString();
        }
    }

    // Model settings under metadata, with only the provider given.
    const auto llm = read("---\nname: a\nmetadata:\n  llm_settings:\n    provider: llm2\n---\n").task.llmConfig();
    ASSERT_TRUE(llm);
    EXPECT_EQ(llm->provider(), "llm2");
    EXPECT_EQ(llm->model(), "");
    EXPECT_EQ(llm->temperature(), 0.2);
    EXPECT_EQ(llm->maxTokens(), 0);
    EXPECT_FALSE(llm->baseUrl());
    EXPECT_FALSE(llm->apiKey());
    EXPECT_EQ(llm->extraParams().dump(), R"({"is_slm":false,"is_multi_modal":true,"thinking":false,)"
                                         R"("use_native_tool_call":true,"use_safe_tool_call":false})");
    // An integer is a number; booleans in the core forms only.
    const auto set = read(
                         "---\nllm_settings:\n  model: m\n  temperature: 1\n  max_tokens: 0x10\n  is_slm: True\n"
                         "  use_native_tool_call: FALSE\n---\n")
                         .task.llmConfig();
    ASSERT_TRUE(set);
    EXPECT_EQ(set->temperature(), 1.0);
    EXPECT_EQ(set->maxTokens(), 16);
    EXPECT_EQ(set->extraParams()["is_slm"], true);
    EXPECT_EQ(set->extraParams()["use_native_tool_call"], false);
    // A top-level key with an empty value hides the one under metadata.
    EXPECT_FALSE(read("---\nllm_settings:\nmetadata:\n  llm_settings:\n    provider: x\n---\n").task.llmConfig());

    // Remote servers, requirements by address, and an agent's server names.
    const WorkflowTask t = read(
                               "---\nname: flow\n"
                               "mcp_servers:\n"
                               "  - name: crm\n    server_url: http://crm.local:9000\n    api_key: k\n"
                               "  - plain text item\n"
                               "  - description: unnamed\n"
                               "metadata:\n"
                               "  hermes:\n    requires_toolsets: [web-search, 'https://tools.example/mcp', crm]\n"
                               "  required_capabilities: ['https://tools.example/mcp', '  ', mailer]\n"
                               "workflow:\n"
                               "  prompt: Go\n"
                               "  agents:\n"
                               "    - id: a1\n"
                               "      mcp_tools: [web-search, crm, missing, 'https://tools.example/mcp']\n"
                               "      internal_mcps: [home-assistant]\n"
                               "---\n")
                               .task;
    ASSERT_EQ(t.mcpTools().size(), 3u);
    EXPECT_EQ(t.mcpTools()[0].serverUrl(), "http://crm.local:9000");
    EXPECT_EQ(t.mcpTools()[0].apiKey(), "k");
    EXPECT_EQ(t.mcpTools()[0].mcpEndpoint(), "/mcp");
    EXPECT_EQ(t.mcpTools()[1].name(), "mcp_server");
    EXPECT_EQ(t.mcpTools()[1].description(), "unnamed");
    EXPECT_EQ(t.mcpTools()[2].serverUrl(), "https://tools.example/mcp"); // added once
    EXPECT_EQ(t.mcpTools()[2].name(), "https://tools.example/mcp");
    EXPECT_EQ(t.mcpTools()[2].description(), "Required tool capability: https://tools.example/mcp");
    EXPECT_EQ(t.mcpTools()[2].mcpEndpoint(), "/mcp");
    EXPECT_EQ(types(t.internalMcps()), QStringList{"web_search"});
    ASSERT_EQ(t.agents().size(), 1u);
    const Agent& a = t.agents()[0];
    QStringList servers;
    for (const McpToolConfig& s : a.mcpTools()) servers << s.name().value_or("");
    EXPECT_EQ(servers, QStringList({"crm", "https://tools.example/mcp"}));
    EXPECT_EQ(types(a.internalMcps()), QStringList{"home_assistant"});
    EXPECT_EQ(a.name(), "Agent");
    EXPECT_FALSE(t.systemPrompt());
}

TEST(Delivery_SkillPackage, AWorkflowBringsItsOwnAgentsAndEdges) {
    const WorkflowTask t = read(
                               "---\nname: pair\n"
                               "metadata:\n  hermes:\n    requires_toolsets: [weather]\n"
                               "workflow:\n"
                               "  prompt: Start\n  stop_after_tool_call: true\n"
                               "  agents:\n"
                               "    - {id: a, name: First, prompt: p1, chat_mode: true}\n"
                               "    - {name: Second, system_prompt: s2}\n"
                               "    - just text\n"
                               "  edges:\n"
                               "    - {source_agent_id: a, operator: contains, value: ok, target_agent_id: b}\n"
                               "---\nThe body is no prompt here.\n")
                               .task;
    EXPECT_EQ(t.prompt(), "Start");
    EXPECT_TRUE(t.stopAfterToolCall());
    EXPECT_FALSE(t.chatMode());
    EXPECT_FALSE(t.systemPrompt());
    ASSERT_EQ(t.agents().size(), 2u);
    EXPECT_EQ(t.agents()[0].id(), "a");
    EXPECT_TRUE(t.agents()[0].chatMode());
    EXPECT_EQ(t.agents()[1].systemPrompt(), "s2");
    EXPECT_NE(t.agents()[1].id(), t.id());
    EXPECT_TRUE(t.agents()[0].internalMcps().empty()) << "required types go to the task alone";
    EXPECT_EQ(types(t.internalMcps()), QStringList{"weather"});
    ASSERT_EQ(t.edges().size(), 1u);
    EXPECT_EQ(t.edges()[0].op(), "contains");
    EXPECT_EQ(t.edges()[0].variable(), "");
    EXPECT_FALSE(t.edges()[0].id().isEmpty());

    // Agents read without ids never share one.
    const WorkflowTask many = read("---\nworkflow:\n  agents: [{name: x}, {name: y}, {name: z}]\n---\n").task;
    QSet<QString> ids;
    for (const Agent& agent : many.agents()) ids.insert(agent.id());
    EXPECT_EQ(ids.size(), 3);
}

TEST(Delivery_SkillPackage, ReadingNeverStoresTheToolsItCarries) {
    test_support::TempHome home;
    const SkillContent skill = read(
        "---\nname: tools\nmetadata:\n  python_tools:\n"
        "    - {name: Summer, code: 'print(1)', inputSchema: {type: object, n: 2},"
        " isActive: false, requirements: numpy}\n"
        "    - {id: fixed, isActive: maybe}\n"
        "    - not a mapping\n"
        "---\n");
    ASSERT_EQ(skill.pythonTools.size(), 2u);
    const PyToolDefinition& first = skill.pythonTools[0];
    EXPECT_EQ(first.id(), "Summer");
    EXPECT_EQ(first.code(), "print(1)");
    EXPECT_EQ(first.requirements(), "numpy");
    EXPECT_EQ(first.inputSchema().dump(), R"({"type":"object","n":2})");
    EXPECT_FALSE(first.isActive());
    EXPECT_EQ(skill.pythonTools[1].id(), "fixed");
    EXPECT_EQ(skill.pythonTools[1].name(), "tool");
    EXPECT_TRUE(skill.pythonTools[1].isActive());

    // A package's scripts likewise: the library holds nothing new.
    const QByteArray zip =
        makeZip({{"tools/SKILL.md", "---\nname: tools\n---\n"}, {"tools/scripts/extra.py", "print(2)"}});
    const SkillContent fromZip = await(WorkflowExportService::parseWorkflowFile(zip, "t.zip"));
    EXPECT_EQ(names(fromZip.pythonTools), QStringList{"extra"});
    EXPECT_TRUE(norbrel::PyToolLibraryService::instance().tools().empty());
    const auto rows = await(norbrel::DuckDbService::instance().getAllPyTools());
    EXPECT_TRUE(rows.empty());
}

TEST(Delivery_SkillPackage, APackageRoundTripCarriesScriptsAndRequirements) {
    WorkflowTask report = plainTask("Price Report", "Use py_fetch_prices for today.");
    const std::vector<PyToolDefinition> tools = {tool("t1", "Fetch Prices", "print('prices')\n", "requests\n"),
                                                 tool("t2", "Tidy", "print('tidy')", "  \n")};
    // A second workflow of the same skill name replaces the first one's SKILL.md in place.
    const WorkflowTask earlier = plainTask("price report", "older");
    const QByteArray zip = WorkflowExportService::buildPackage({{earlier, {}}, {report, tools}});

    const auto entries = readZip(zip);
    QStringList entryNames;
    for (const auto& [name, bytes] : entries) entryNames << name;
    EXPECT_EQ(entryNames,
              QStringList({"price-report/SKILL.md", "price-report/scripts/fetch-prices.py",
                           "price-report/scripts/fetch-prices_requirements.txt", "price-report/scripts/tidy.py"}));
    EXPECT_EQ(entries[0].second, WorkflowExportService::_generateSkillContent(report).toUtf8());
    EXPECT_EQ(entries[1].second, "print('prices')\n");
    EXPECT_EQ(entries[2].second, "requests\n"); // as stored, not trimmed

    const SkillContent back = await(WorkflowExportService::parseWorkflowFile(zip, "Price_Report_skills.ZIP"));
    EXPECT_EQ(back.task.name(), "price-report");
    EXPECT_EQ(back.task.systemPrompt(), "Use py_fetch_prices for today.");
    ASSERT_EQ(names(back.pythonTools), QStringList({"fetch-prices", "tidy"}));
    const PyToolDefinition& prices = back.pythonTools[0];
    EXPECT_EQ(prices.code(), "print('prices')\n");
    EXPECT_EQ(prices.requirements(), "requests\n");
    EXPECT_EQ(prices.description(), "Imported script tool from skill \"price-report\"");
    EXPECT_EQ(prices.inputSchema().dump(), R"({"type":"object","properties":{}})");
    EXPECT_NE(prices.id(), back.pythonTools[1].id());
    EXPECT_EQ(back.pythonTools[1].requirements(), "");

    // Script names as other tools write them; a folder that is not the skill's is not read.
    const QByteArray foreign = makeZip({{"myramid/", ""},
                                        {"myramid/SKILL.md", "---\nname: Myramid\n---\n"},
                                        {"myramid/scripts/my.pyramid.py", "code"},
                                        {"myramid\\scripts\\my.pyramid.py", "newer"},
                                        {"other/scripts/stray.py", "x"}});
    const SkillContent pyramid = await(WorkflowExportService::parseWorkflowFile(foreign, "p.zip"));
    ASSERT_EQ(names(pyramid.pythonTools), QStringList{"myramid"});
    EXPECT_EQ(pyramid.pythonTools[0].code(), "newer");
}

TEST(Delivery_SkillPackage, PythonToolsGoWithTheWorkflowsThatNameThem) {
    const std::vector<PyToolDefinition> library = {tool("1", "Fetch Prices", ""), tool("2", "fetch", ""),
                                                   tool("3", "Weekly-Stats", ""), tool("4", "unused", "")};
    struct Case {
        const char* what;
        WorkflowTask task;
        QStringList expected;
    };
    Agent::Options withServer;
    withServer.mcpTools = {McpToolConfig("http://x", {.name = "py_weekly_stats"})};
    WorkflowTask::Options agentOnly;
    agentOnly.agents = {Agent("a", "Agent", "", std::move(withServer))};
    agentOnly.systemPrompt = "unused is named only in the task's own system prompt";
    const std::vector<Case> cases = {
        // "fetch" is in "py_fetch_prices" as well.
        {"skill-name key with underscores", plainTask("a", "Run PY_FETCH_PRICES now"), {"Fetch Prices", "fetch"}},
        {"a common word", plainTask("b", "", "Fetch the news"), {"fetch"}},
        {"remote server name of an agent",
         WorkflowTask("c", "c", "", ExecutionPlan("@manual"), agentOnly),
         {"Weekly-Stats"}},
        {"none", plainTask("d", "nothing here"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(names(WorkflowExportService::_getReferencedPythonTools(c.task, library)), c.expected);
    }
}

class Delivery_SkillPackageExport : public StoreFixture {
protected:
    QTemporaryDir out;
    QStringList written() const { return QDir(out.path()).entryList(QDir::Files, QDir::Name); }
};

TEST_F(Delivery_SkillPackageExport, OneWorkflowAsFileOrPackageUnderTheNameAsTyped) {
    await(norbrel::PyToolLibraryService::instance().load());
    auto saving = norbrel::PyToolLibraryService::instance().save(tool("p1", "Fetch Prices", "print(1)"));
    await(std::move(saving));

    struct Case {
        WorkflowTask task;
        const char* typed;
        const char* file;
        const char* suggested;
    };
    const std::vector<Case> cases = {
        {plainTask("Price Report", "use py_fetch_prices"), "report", "report.zip", "Price_Report_skills.zip"},
        {plainTask("Price Report", "use py_fetch_prices"), "report.md", "report.md.zip", "Price_Report_skills.zip"},
        {plainTask("Price Report", "use py_fetch_prices"), "report.ZIP", "report.ZIP.zip", "Price_Report_skills.zip"},
        {plainTask("Plain One", "no tools"), "plain", "plain.md", "Plain_One_skills.md"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        dialogs->asked.clear();
        dialogs->folders = {out.path()};
        dialogs->fileNames = {QString::fromUtf8(c.typed)};
        const auto outcome = await(WorkflowExportService::exportWorkflow(nullptr, c.task, dialogs));
        ASSERT_FALSE(outcome.error) << outcome.error->toStdString();
        EXPECT_EQ(outcome.savedPath, out.filePath(c.file));
        EXPECT_EQ(dialogs->asked, QStringList({"folder", "filename: " + L::of().skillExportOneTitle() + " / " +
                                                             QString::fromUtf8(c.suggested)}));
    }
    const QByteArray md = readFile(out.filePath("plain.md"));
    EXPECT_EQ(md, WorkflowExportService::_generateSkillContent(plainTask("Plain One", "no tools")).toUtf8());
    const auto zipped = readZip(readFile(out.filePath("report.md.zip")));
    ASSERT_EQ(zipped.size(), 2u);
    EXPECT_EQ(zipped[1].first, "price-report/scripts/fetch-prices.py");

    // Cancelled at either question: nothing written, an empty outcome.
    for (bool atFolder : {true, false}) {
        dialogs->folders = {atFolder ? std::nullopt : std::optional<QString>(out.path())};
        dialogs->fileNames = {};
        const auto outcome = await(WorkflowExportService::exportWorkflow(nullptr, plainTask("New", "x"), dialogs));
        EXPECT_FALSE(outcome.error);
        EXPECT_FALSE(outcome.savedPath);
    }
    EXPECT_EQ(written(), QStringList({"plain.md", "report.ZIP.zip", "report.md.zip", "report.zip"}));

    // A folder that cannot be written to is the outcome's error.
    dialogs->folders = {out.filePath("missing/folder")};
    dialogs->fileNames = {"x"};
    const auto failed = await(WorkflowExportService::exportWorkflow(nullptr, plainTask("New", "x"), dialogs));
    ASSERT_TRUE(failed.error);
    EXPECT_TRUE(failed.error->startsWith("Exception: Could not write")) << failed.error->toStdString();
}

TEST_F(Delivery_SkillPackageExport, AllWorkflowsInOnePackage) {
    // Nothing stored: an error before any question.
    const auto none = await(WorkflowExportService::exportAllWorkflows(nullptr, repository, dialogs));
    EXPECT_EQ(none.count, 0);
    EXPECT_EQ(none.error, "No workflows to export.");
    EXPECT_TRUE(dialogs->asked.isEmpty());

    await(store.saveTask(dailyReport()));
    await(store.saveTask(plainTask("Second", "calls py_json_query")));
    auto clock = std::make_shared<mcp_core::ManualClock>(*mcp_core::DateTime::fromFields(2026, 2, 3, 9, 5));
    mcp_core::Clock::setInstance(clock);
    dialogs->folders = {out.path(), out.path()};
    dialogs->fileNames = {std::nullopt, "all"};
    const auto cancelled = await(WorkflowExportService::exportAllWorkflows(nullptr, repository, dialogs));
    EXPECT_EQ(cancelled.count, 0);
    EXPECT_FALSE(cancelled.error);
    const auto outcome = await(WorkflowExportService::exportAllWorkflows(nullptr, repository, dialogs));
    mcp_core::Clock::resetInstance();
    EXPECT_EQ(outcome.count, 2);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(dialogs->asked.last(),
              "filename: " + L::of().wfExportToSkills() + " / norbrel_skills_export_20260203_0905.zip");
    EXPECT_EQ(written(), QStringList{"all.zip"});

    // The library was loaded for the export: the default json_query tool went with "Second".
    QStringList entryNames;
    for (const auto& [name, bytes] : readZip(readFile(out.filePath("all.zip")))) entryNames << name;
    entryNames.sort();
    EXPECT_EQ(entryNames,
              QStringList({"daily-report-berlin/SKILL.md", "second/SKILL.md", "second/scripts/json-query.py"}));
}

} // namespace
