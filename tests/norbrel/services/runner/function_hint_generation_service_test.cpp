// Hint generation against the scripted model provider and the real hint store
// in a temporary home.
#include "norbrel/services/runner/function_hint_generation_service.h"

#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/services/settings/external_tools_settings_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/services/storage/function_hint_database_service.h"
#include "tests/norbrel/services/runner/run_fixtures.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

using mcp_core::Json;
using norbrel::FunctionHint;
using norbrel::FunctionHintDatabaseService;
using norbrel::FunctionHintGenerationService;
using norbrel::FunctionHintProgress;
using norbrel::McpToolDescriptor;
using test_support::await;

namespace {

McpToolDescriptor searchTool() {
    McpToolDescriptor tool;
    tool.name = QStringLiteral("search");
    tool.description = QStringLiteral("Finds pages");
    tool.inputSchema = Json::parse(R"({"properties": {"q": {"type": "string", "description": "Search query"},
                                       "maxResults": {"type": "integer"}}, "required": ["q"]})");
    return tool;
}

McpToolDescriptor plainTool(const QString& name) {
    McpToolDescriptor tool;
    tool.name = name;
    tool.description = QStringLiteral("Does ") + name;
    return tool;
}

std::vector<FunctionHint> storedHints(const QString& key) {
    return await(FunctionHintDatabaseService::instance().getAll(key));
}

class HintRig : public run_test::RunRig {
public:
    FunctionHintGenerationService& service = FunctionHintGenerationService::instance();
    // Both answers of one tool.
    void scriptTool(const std::string& name) {
        test_support::openai::Reply full;
        full.content = "  Full hint of " + name + "\n";
        provider.enqueue(test_support::openai::completionResponse(full));
        test_support::openai::Reply compact;
        compact.content = "Short hint of " + name;
        provider.enqueue(test_support::openai::completionResponse(compact));
    }
};

TEST(Runner_FunctionHints, PromptsKeysAndParameterSummaries) {
    struct Case {
        Json schema;
        QString summary;
    };
    const std::vector<Case> cases = {
        {searchTool().inputSchema,
         QStringLiteral("q (string, required): Search query; maxResults (integer, optional)")},
        {Json::parse(R"({"required": ["a", "b"]})"), QStringLiteral("required: a, b")},
        {Json::object(), QString()},
        {Json::parse(R"({"properties": {"q": {"type": 3}}})"), QString()},
        {Json::parse(R"({"properties": {"q": "string"}})"), QString()},
        {Json::parse(R"({"properties": {"q": {}}, "required": [1]})"), QString()},
        {Json::parse(R"({"properties": {"q": {}}})"), QStringLiteral("q (any, optional)")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FunctionHintGenerationService::_buildParamSummary(c.schema), c.summary) << c.schema.dump();

    const struct {
        QString url;
        QString key;
    } keys[] = {
        {QStringLiteral("  HTTPS://Mcp.Example.com:8443/v1/MCP  "),
         QStringLiteral("ext_https_mcp_example_com_8443_v1_mcp")},
        {QStringLiteral("http://") + QString(43, QLatin1Char('a')),
         QStringLiteral("ext_http_") + QString(35, QLatin1Char('a'))},
    };
    for (const auto& k : keys)
        EXPECT_EQ(FunctionHintGenerationService::externalServerKey(k.url), k.key) << k.url.toStdString();

    FunctionHintGenerationService service;
    EXPECT_EQ(
        service._fullHintPrompt(searchTool()),
        QStringLiteral("Write a concise tool function hint and usage guide (max 50 words) for the tool `search`.\n"
                       "Tool description: Finds pages\n"
                       "Parameters: q (string, required): Search query; maxResults (integer, optional)\n"
                       "Include: when to use this tool, key parameters, example usage pattern.\n"
                       "Plain text only. No code blocks, no markdown headers."));
    EXPECT_EQ(
        service._compactHintPrompt(searchTool()),
        QStringLiteral("Write a 1-sentence tool function hint for `search`: Finds pages. Params: q (string, "
                       "required): Search query; maxResults (integer, optional). Max 20 words. Plain text only."));
    EXPECT_EQ(service._fullHintPrompt(plainTool(QStringLiteral("ping"))),
              QStringLiteral("Write a concise tool function hint and usage guide (max 50 words) for the tool `ping`.\n"
                             "Tool description: Does ping\n"
                             "Include: when to use this tool, key parameters, example usage pattern.\n"
                             "Plain text only. No code blocks, no markdown headers."));
    EXPECT_EQ(
        service._compactHintPrompt(plainTool(QStringLiteral("ping"))),
        QStringLiteral("Write a 1-sentence tool function hint for `ping`: Does ping. Max 20 words. Plain text only."));
}

TEST(Runner_FunctionHints, OneToolAsksForBothHintsAndStoresThem) {
    HintRig rig;
    rig.scriptTool("search");
    const auto made = await(rig.service.generateSkillsForTools({searchTool()}, QStringLiteral("web_search")));

    ASSERT_EQ(made.size(), 1u);
    const auto requests = rig.provider.requests();
    ASSERT_EQ(requests.size(), 2u);
    const FunctionHintGenerationService prompts;
    EXPECT_EQ(run_test::userPrompts(rig.provider),
              (QStringList{prompts._fullHintPrompt(searchTool()), prompts._compactHintPrompt(searchTool())}));
    const Json first = requests[0].json();
    EXPECT_EQ(first["messages"][0]["content"],
              "You write concise, practical tool function hints and helper guides. Output plain text only — no "
              "markdown, no quotes.");
    EXPECT_FALSE(first.contains("tools"));

    const auto stored = storedHints(QStringLiteral("web_search"));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].toolName(), QStringLiteral("search"));
    EXPECT_EQ(stored[0].skillText(), QStringLiteral("Full hint of search"));
    EXPECT_EQ(stored[0].skillTextSlm(), QStringLiteral("Short hint of search"));
    EXPECT_TRUE(stored[0].isEnabled());
    EXPECT_EQ(rig.service.completionCount(), 1);
    EXPECT_FALSE(rig.service.isGenerating());
}

TEST(Runner_FunctionHints, CancelDuringTheThirdOfFiveToolsEndsAfterIt) {
    HintRig rig;
    for (const char* name : {"t1", "t2", "t3", "t4", "t5"}) rig.scriptTool(name);
    std::vector<McpToolDescriptor> tools;
    for (const char* name : {"t1", "t2", "t3", "t4", "t5"}) tools.push_back(plainTool(QString::fromLatin1(name)));
    std::vector<FunctionHintProgress> seen;
    QObject::connect(&rig.service, &FunctionHintGenerationService::progressChanged, &rig.service,
                     [&](const FunctionHintProgress& p) {
                         seen.push_back(p);
                         if (p.currentTool == QLatin1String("t3")) rig.service.cancelGeneration();
                     });

    const auto made = await(rig.service.generateSkillsForTools(tools, QStringLiteral("toolbox")));

    EXPECT_EQ(made.size(), 3u);
    EXPECT_EQ(rig.service.progress(), (FunctionHintProgress{5, 3, QString()}));
    EXPECT_EQ(seen.back(), (FunctionHintProgress{5, 3, QString()}));
    EXPECT_EQ(rig.provider.requestCount(), 6);
    EXPECT_EQ(storedHints(QStringLiteral("toolbox")).size(), 3u);
    EXPECT_FALSE(rig.service.isGenerating());
    EXPECT_EQ(rig.service.completionCount(), 1);

    // The cancel of the last batch does not carry over to the next one.
    rig.scriptTool("t4");
    EXPECT_EQ(await(rig.service.generateSkillsForTools({tools[3]}, QStringLiteral("toolbox"))).size(), 1u);
    EXPECT_EQ(rig.service.completionCount(), 2);
}

TEST(Runner_FunctionHints, WithoutAModelNothingIsAskedAndTheCounterStillRises) {
    test_support::TempHome home;
    test_support::FakeLlmProvider provider;
    auto& service = FunctionHintGenerationService::instance();
    int announced = 0;
    QObject::connect(&service, &FunctionHintGenerationService::completionCountChanged, &service,
                     [&](int count) { announced = count; });

    await(service.ensureSkillsForBuiltInTools());
    EXPECT_TRUE(await(service.generateSkillsForTools({plainTool(QStringLiteral("x"))}, QStringLiteral("k"))).empty());
    EXPECT_FALSE(await(service.regenerateSkillForTool(plainTool(QStringLiteral("x")), QStringLiteral("k"))));

    EXPECT_EQ(provider.requestCount(), 0);
    EXPECT_EQ(service.completionCount(), 2);
    EXPECT_EQ(announced, 2);
    EXPECT_FALSE(service.isGenerating());
    EXPECT_TRUE(storedHints(QStringLiteral("k")).empty());
}

TEST(Runner_FunctionHints, ARegeneratedHintReplacesTheOldOneAndKeepsItsIdAndSwitch) {
    HintRig rig;
    auto& store = FunctionHintDatabaseService::instance();
    FunctionHint::Changes off;
    off.isEnabled = false;
    const FunctionHint old = FunctionHint::create({QStringLiteral("search"), QStringLiteral("web_search"),
                                                   QStringLiteral("old text"), QStringLiteral("old short")})
                                 .copyWith(off);
    await(store.save(old));
    // The same tool under another server key is a hint of its own.
    await(store.save(FunctionHint::create(
        {QStringLiteral("search"), QStringLiteral("document"), QStringLiteral("other"), QStringLiteral("other")})));

    rig.scriptTool("search");
    const auto hint = await(rig.service.regenerateSkillForTool(searchTool(), QStringLiteral("web_search")));

    ASSERT_TRUE(hint);
    const auto stored = storedHints(QStringLiteral("web_search"));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].id(), old.id());
    EXPECT_FALSE(stored[0].isEnabled());
    EXPECT_EQ(stored[0].skillText(), QStringLiteral("Full hint of search"));
    EXPECT_EQ(stored[0].skillTextSlm(), QStringLiteral("Short hint of search"));
    EXPECT_EQ(storedHints(QStringLiteral("document"))[0].skillText(), QStringLiteral("other"));
    // A single tool is no batch.
    EXPECT_EQ(rig.service.completionCount(), 0);
}

TEST(Runner_FunctionHints, StartUpRunCoversMissingToolsOnlyAndNothingInServerMode) {
    HintRig rig;
    auto& store = FunctionHintDatabaseService::instance();
    // Every built-in tool already has a hint except the toolbox's first one,
    // whose name the remote server below also offers.
    auto& registry = norbrel::InternalMcpRegistry::instance();
    QString missing;
    QSet<QString> saved;
    for (const auto& info : registry.availableServers())
        for (const auto& name : info.toolNames) {
            if (info.type == QLatin1String("toolbox") && missing.isEmpty()) {
                missing = name;
                continue;
            }
            if (name == missing || saved.contains(name)) continue;
            saved.insert(name);
            await(store.save(FunctionHint::create({name, info.type, QStringLiteral("h"), QStringLiteral("h")})));
        }
    ASSERT_FALSE(missing.isEmpty());

    const QString url = QStringLiteral("https://tools.example.com/mcp");
    norbrel_api::McpToolConfig::Options o;
    o.name = QStringLiteral("Tools");
    o.discoveredToolSchemas = {Json{{"name", missing.toStdString()}, {"description", "remote one"}},
                               Json{{"name", "remote_only"}}, Json{{"name", ""}},
                               Json{{"name", saved.values().first().toStdString()}}};
    norbrel::ExternalToolsSettingsService::instance().applyInMemory(std::nullopt, std::nullopt,
                                                                    {{norbrel_api::McpToolConfig(url, o)}});

    // Server mode first: the store is the task server's, nothing runs.
    await(norbrel::PreferencesStore::instance()->setString(QStringLiteral("server_mode"), QStringLiteral("remote")));
    await(rig.service.ensureSkillsForBuiltInTools());
    EXPECT_EQ(rig.service.completionCount(), 0);
    await(norbrel::PreferencesStore::instance()->setString(QStringLiteral("server_mode"), QStringLiteral("local")));

    for (int i = 0; i < 3; ++i) rig.scriptTool("x");
    await(rig.service.ensureSkillsForBuiltInTools());

    EXPECT_EQ(rig.provider.requestCount(), 6);
    EXPECT_EQ(rig.service.progress(), (FunctionHintProgress{3, 3, QString()}));
    EXPECT_EQ(rig.service.completionCount(), 1);
    const QString key = FunctionHintGenerationService::externalServerKey(url);
    QStringList external;
    for (const auto& h : storedHints(key)) external << h.toolName();
    external.sort();
    QStringList expected{missing, QStringLiteral("remote_only")};
    expected.sort();
    EXPECT_EQ(external, expected);
    int generatedForToolbox = 0;
    for (const auto& h : storedHints(QStringLiteral("toolbox")))
        if (h.skillText() == QLatin1String("Full hint of x")) {
            ++generatedForToolbox;
            EXPECT_EQ(h.toolName(), missing);
        }
    EXPECT_EQ(generatedForToolbox, 1);
}

TEST(Runner_FunctionHints, AFailedDiscoveryLogsTheServerWithoutItsKeys) {
    test_support::TempHome home;
    test_support::LoopbackHttpServer refusing;
    refusing.setFallback(
        [](const test_support::RecordedRequest&) { return test_support::FakeResponse::text("no", 500); });
    const QString url = "http://owner:PLANTED-PASS@127.0.0.1:" + QString::number(refusing.port()) +
                        "/mcp?token=PLANTED-TOKEN&api_key=PLANTED-KEY";
    norbrel_api::McpToolConfig::Options o;
    o.name = QStringLiteral("Keyed");
    test_support::LogCapture lines;
    FunctionHintGenerationService service;
    EXPECT_TRUE(await(service._tryDiscoverExternalServerSchemas(norbrel_api::McpToolConfig(url, o))).empty());
    EXPECT_TRUE(lines.contains("[Skills] Live discovery for http://***@127.0.0.1:"))
        << lines.lines().join("\n").toStdString();
    for (const QString& line : lines.lines()) EXPECT_FALSE(line.contains("PLANTED")) << line.toStdString();
}

TEST(Runner_FunctionHints, TokenLimitsAreClampedWhenSavedButReadAsStored) {
    test_support::TempHome home;
    FunctionHintGenerationService service;
    const struct {
        int llm, slm, keptLlm, keptSlm;
    } cases[] = {{5, 9000, 10, 500}, {2001, 501, 2000, 500}, {300, 90, 300, 90}};
    for (const auto& c : cases) {
        await(service.saveTokenSettings(c.llm, c.slm));
        EXPECT_EQ(service.maxTokensLlm, c.keptLlm);
        EXPECT_EQ(service.maxTokensSlm, c.keptSlm);
        FunctionHintGenerationService reader;
        await(reader.loadTokenSettings());
        EXPECT_EQ(reader.maxTokensLlm, c.keptLlm);
        EXPECT_EQ(reader.maxTokensSlm, c.keptSlm);
    }
    await(norbrel::PreferencesStore::instance()->setInt(QStringLiteral("skill_max_tokens_llm"), 5));
    await(service.loadTokenSettings());
    EXPECT_EQ(service.maxTokensLlm, 5);
}

} // namespace

// The start-up's run and the home screen's offer are one decision: until the
// user chose to generate, the start-up sends nothing. Hints an earlier version
// made (it kept no choice) are that choice: the home screen never asks such a
// user, so the start-up takes them as the answer and keeps it.
TEST(Runner_FunctionHints, TheStartUpRunWaitsForTheChoiceAndStoredHintsAreThatChoice) {
    HintRig rig;
    auto prefs = norbrel::PreferencesStore::instance();
    const QString chosenKey = QString::fromLatin1(FunctionHintGenerationService::kGenerationChosenKey);
    rig.scriptTool("x");

    // A new user: no hints, no choice.
    await(rig.service.ensureSkillsAtStartup());
    EXPECT_EQ(rig.provider.requestCount(), 0) << "not chosen yet: the home screen asks first";
    EXPECT_EQ(rig.service.completionCount(), 0);
    EXPECT_EQ(prefs->getBool(chosenKey), std::nullopt);

    // An upgraded home: every built-in tool has a hint but one, a tool added
    // since, and the preference was never written.
    auto& store = FunctionHintDatabaseService::instance();
    QString added;
    QSet<QString> saved;
    for (const auto& info : norbrel::InternalMcpRegistry::instance().availableServers())
        for (const auto& name : info.toolNames) {
            if (added.isEmpty()) {
                added = name;
                continue;
            }
            if (name == added || saved.contains(name)) continue;
            saved.insert(name);
            await(store.save(FunctionHint::create({name, info.type, QStringLiteral("h"), QStringLiteral("h")})));
        }
    ASSERT_FALSE(added.isEmpty());
    ASSERT_FALSE(rig.service.generationChosen());

    await(rig.service.ensureSkillsAtStartup());
    EXPECT_EQ(rig.provider.requestCount(), 2) << "the one tool added since, both of its texts";
    QStringList names;
    for (const auto& h : await(store.getAll())) names << h.toolName();
    EXPECT_TRUE(names.contains(added));
    prefs->reload();
    EXPECT_EQ(prefs->getBool(chosenKey), true) << "kept in the preferences for the starts after";
}
