// The chat set-up as a workflow task and back, as rules over a small
// catalogue of built-in servers: which entries a save writes, the model it
// stores, and what a load enables again.
#include "norbrel/screens/playground/playground_workflow.h"

#include "mcp_core/utils/json_read.h"

#include <gtest/gtest.h>

using namespace norbrel;
using namespace norbrel::playground_workflow;
using norbrel_api::InternalMcpEntry;
using norbrel_api::WorkflowTask;

namespace {

// The display name is the type in capitals ("TOOLBOX"), so it differs from the labels the tests
// expect, such as "Toolbox". A label copied from it would fail the check.
InternalMcpInfo info(const QString& type, QStringList tools, mcp_core::Json params = mcp_core::Json::object()) {
    InternalMcpInfo i;
    i.type = type;
    i.displayName = type.toUpper();
    i.toolNames = std::move(tools);
    i.defaultInitParams = std::move(params);
    return i;
}

// The tool names decide which server a chat's enabled tool belongs to, so each name appears under
// one server only. "fetch" and "fetch_web" sit with the file tools on purpose: a case below needs
// a coding server tool that does not bring its server in. The document server alone has a default
// parameter, an empty "rootPath" that a save must fill.
std::vector<InternalMcpInfo> catalogue() {
    return {info("toolbox", {"get_current_time", "calculate", "random_number"}),
            info("coding_tools", {"fs_read_file", "fs_write_file", "fetch", "fetch_web"}),
            info("web_search", {"web_search", "fetch_page", "news"}),
            info("document", {"search_documents"}, {{"rootPath", ""}}), info("gh_mcp_weather", {"gh_forecast"})};
}

SaveContext app() {
    SaveContext a;
    a.catalogue = catalogue();
    // Ids arrive here without the "gh_mcp_" prefix, so the entry type "gh_mcp_weather" is looked
    // up as "weather". Every other id gives nullopt, which drives the fallback to the bare id, as
    // with "gone".
    a.installedName = [](const QString& id) -> std::optional<QString> {
        if (id == QLatin1String("weather")) return QStringLiteral("Weather Pro");
        return std::nullopt;
    };
    return a;
}

// The list becomes a set, so the order in which a test names its tools is lost and an expected
// order can't come from it. The workspace is filled in whether or not coding mode is on, so its
// presence alone must not add a coding entry.
ChatSetup chatWith(QStringList enabled) {
    ChatSetup c;
    c.enabledTools = QSet<QString>(enabled.begin(), enabled.end());
    c.workspace = QStringLiteral("/home/u/proj");
    c.model = mcp_core::LlmConfig(mcp_core::LlmProvider::openai, "gpt-x", "sk", "");
    return c;
}

// Returns the first entry of that type, or nullptr. The pointer goes into the caller's vector, so
// that vector must be a named local that outlives it and isn't changed meanwhile.
const InternalMcpEntry* entryOf(const std::vector<InternalMcpEntry>& entries, const QString& type) {
    for (const auto& e : entries)
        if (e.mcpType() == type) return &e;
    return nullptr;
}

QStringList enabledToolsOf(const InternalMcpEntry& e) {
    return mcp_core::json::textListOr(e.initParams(), "enabledTools", {QStringLiteral("<none>")});
}

TEST(Ui_AssistantPageTask, BuiltInEntriesFollowTheEnabledTools) {
    struct Case {
        const char* name;
        QStringList enabled;
        bool coding;
        QStringList types; // in order
        // Types left out of this map are not checked for their list, so an empty map tests only
        // which entries exist and their order.
        std::map<QString, QStringList> enabledTools;
    };
    // A toolbox entry is written only to switch the toolbox off. With "web_search" alone enabled,
    // a disabled toolbox comes first; with "calculate" also on, no toolbox entry appears. That is
    // why most cases include a toolbox tool: it keeps the expected types down to the servers under
    // test. "gh_mcp_gone" is in no catalogue entry and is kept by its own name, while
    // "gh_forecast" is traced back to the server that offers it.
    const std::vector<Case> cases = {
        {"no_toolbox_tool_gives_a_disabled_toolbox_first",
         {"web_search"},
         false,
         {"toolbox", "web_search"},
         {{"web_search", {"web_search"}}}},
        {"a_toolbox_tool_leaves_the_toolbox_to_the_runner", {"get_current_time"}, false, {}, {}},
        {"all_tools_of_a_server_give_no_list",
         {"get_current_time", "web_search", "fetch_page", "news"},
         false,
         {"web_search"},
         {{"web_search", {"<none>"}}}},
        {"coding_mode_without_coding_tools_still_gives_the_workspace",
         {"calculate"},
         true,
         {"coding_tools"},
         {{"coding_tools", {"<none>"}}}},
        {"fetch_alone_does_not_take_the_coding_tools", {"calculate", "fetch"}, false, {}, {}},
        {"registry_servers_by_name_and_by_tool",
         {"calculate", "gh_mcp_gone", "gh_forecast"},
         false,
         {"gh_mcp_gone", "gh_mcp_weather"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChatSetup chat = chatWith(c.enabled);
        chat.codingAgentMode = c.coding;
        const auto entries = internalEntries(chat, app());
        QStringList types;
        for (const auto& e : entries) types << e.mcpType();
        // List equality compares order too, so this also fails when the right entries come in the
        // wrong sequence.
        EXPECT_EQ(types, c.types);
        if (!entries.empty() && entries.front().mcpType() == QLatin1String("toolbox")) {
            EXPECT_FALSE(entries.front().enabled());
            EXPECT_EQ(entries.front().label(), QStringLiteral("Toolbox"));
        }
        for (const auto& [type, tools] : c.enabledTools) {
            const InternalMcpEntry* e = entryOf(entries, type);
            // The fatal form is needed because the next line dereferences the pointer. It leaves
            // the whole test, so later cases don't run after a failure here.
            ASSERT_NE(e, nullptr) << type.toStdString();
            EXPECT_EQ(enabledToolsOf(*e), tools) << type.toStdString();
        }
    }
    // The coding entry carries the workspace; the registry entry the installed name, else its id.
    ChatSetup chat = chatWith({"fs_read_file", "gh_mcp_gone", "gh_forecast"});
    // No toolbox tool is enabled in this chat, so a disabled toolbox entry leads the result.
    // Looking entries up by type keeps the checks independent of that.
    const auto entries = internalEntries(chat, app());
    ASSERT_NE(entryOf(entries, "coding_tools"), nullptr);
    EXPECT_EQ(mcp_core::json::textOr(entryOf(entries, "coding_tools")->initParams(), "workspace"), "/home/u/proj");
    // One of the four coding tools is on, so the entry must name it; with all four on there would
    // be no list.
    EXPECT_EQ(enabledToolsOf(*entryOf(entries, "coding_tools")), QStringList{"fs_read_file"});
    EXPECT_EQ(entryOf(entries, "gh_mcp_weather")->label(), QStringLiteral("Weather Pro"));
    EXPECT_EQ(entryOf(entries, "gh_mcp_gone")->label(), QStringLiteral("gone"));
}

TEST(Ui_AssistantPageTask, DataSourceSettingsFillTheServerParameters) {
    SaveContext a = app();
    a.documentRootPaths = "/docs";
    // Commas, line feeds and CRLF all separate addresses here. The spaces around the first one,
    // the blank line and the trailing line end must leave exactly two trimmed entries and no empty
    // ones.
    a.websiteUrls = " https://a.example ,\n\nhttps://b.example\r\n";
    a.websiteMaxPages = 42;
    // The shared catalogue has no such server, and the tool enabled on the next line can only lead
    // to an entry if some server offers it.
    a.catalogue.push_back(info("website_search", {"search_indexed_websites"}));
    const auto entries = internalEntries(chatWith({"calculate", "search_documents", "search_indexed_websites"}), a);
    EXPECT_EQ(mcp_core::json::textOr(entryOf(entries, "document")->initParams(), "rootPath"), "/docs");
    const auto& site = entryOf(entries, "website_search")->initParams();
    EXPECT_EQ(mcp_core::json::textListOr(site, "websiteUrls"), (QStringList{"https://a.example", "https://b.example"}));
    EXPECT_EQ(site.at("maxPages").get<int>(), 42);
}

// The id doubles as the name and is also the key under which the tests file a server's live and
// cached tools.
mcp_core::McpServerConfig server(const QString& id, const QString& url, bool enabled) {
    mcp_core::McpServerConfig::Fields f;
    f.id = id;
    f.url = url;
    f.name = id;
    f.enabled = enabled;
    return mcp_core::McpServerConfig(f);
}

TEST(Ui_AssistantPageTask, RemoteServersCarryTheirEnabledSubset) {
    ChatSetup chat = chatWith({"calculate", "a1", "b1", "b2"});
    // Only A and B can be saved: C is switched off, and D's address is nothing but spaces, which
    // counts as no address.
    chat.servers = {server("A", "http://a.example", true), server("B", "http://b.example", true),
                    server("C", "http://c.example", false), server("D", "  ", true)};
    chat.liveTools["A"] = {"a1", "a2"};
    SaveContext a = app();
    // A has a different tool in the cache than live, so its saved list must merge both sources. B
    // has cached tools only and shows that the cache is enough without a live connection.
    a.cachedTools["A"] = {"a3"};
    a.cachedTools["B"] = {"b1", "b2"};
    const auto remote = remoteEntries(chat, a);
    // Stops the test before the indexing below if an entry is missing.
    ASSERT_EQ(remote.size(), 2u) << "the disabled and the blank one are left out";
    EXPECT_EQ(remote[0].serverUrl(), "http://a.example");
    // Cached tools come first, then the live ones: {a3} followed by {a1, a2}.
    EXPECT_EQ(remote[0].discoveredTools(), (QStringList{"a3", "a1", "a2"}));
    // One of A's three known tools is enabled, so the subset is stored. For B both b1 and b2 are
    // on, and nullopt stands for the full set.
    EXPECT_EQ(remote[0].enabledTools(), std::optional<QStringList>(QStringList{"a1"}));
    EXPECT_EQ(remote[1].enabledTools(), std::nullopt) << "all of its tools are on";
    EXPECT_EQ(remote[1].mcpEndpoint(), "/mcp");
}

TEST(Ui_AssistantPageTask, TheModelIsStoredWithItsProfileOrAsASessionModel) {
    NamedLlmProfile::Fields pf;
    pf.id = "p1";
    pf.name = "Main";
    pf.provider = LlmProvider::openai;
    pf.model = "gpt-x";
    pf.baseUrl = "https://api.example/v1";
    const std::vector<NamedLlmProfile> profiles = {NamedLlmProfile(pf)};

    // No id is set at first, so the profile can only be found by comparing the other fields. They
    // equal those of p1 above.
    mcp_core::LlmConfig::Fields f;
    f.provider = mcp_core::LlmProvider::openai;
    // The surrounding spaces check that the key is trimmed before it is stored.
    f.apiKey = " sk-1 ";
    f.baseUrl = "https://api.example/v1";
    f.topK = 7;
    f.model = "gpt-x";
    const auto matched = taskModel(mcp_core::LlmConfig(f), profiles);
    ASSERT_TRUE(matched);
    EXPECT_EQ(matched->provider(), "openai");
    EXPECT_EQ(matched->apiKey(), std::optional<QString>("sk-1"));
    EXPECT_EQ(mcp_core::json::textOr(matched->extraParams(), "profile_id"), "p1") << "found by provider, model, URL";
    EXPECT_EQ(matched->extraParams().at("top_k").get<int>(), 7);
    // Optional parameters that the chat never set must stay out of the task: top_k was given, seed
    // was not.
    EXPECT_FALSE(matched->extraParams().contains("seed"));

    // Only the id changes. Provider, model and URL still equal p1, so a missing profile_id can
    // only come from the session id taking precedence over the match.
    f.id = QString::fromLatin1(kSessionCustomId);
    const auto session = taskModel(mcp_core::LlmConfig(f), profiles);
    ASSERT_TRUE(session);
    EXPECT_FALSE(session->extraParams().contains("profile_id")) << "a session model never has a profile";
    EXPECT_EQ(session->baseUrl(), std::optional<QString>("https://api.example/v1"));

    EXPECT_FALSE(taskModel(mcp_core::LlmConfig(), profiles)) << "provider none";
    // A model name of blanks counts as no name, so nothing is stored although the provider is
    // valid.
    EXPECT_FALSE(taskModel(mcp_core::LlmConfig(mcp_core::LlmProvider::openai, " ", "", ""), profiles));
    const auto embedded = taskModel(mcp_core::LlmConfig(mcp_core::LlmProvider::embedded, "", "", ""), profiles);
    ASSERT_TRUE(embedded) << "the on-device model needs no name";
    EXPECT_EQ(embedded->provider(), "embedded");
}

TEST(Ui_AssistantPageTask, ATaskHasOneAgentWithTheChatSetUp) {
    ChatSetup chat = chatWith({"web_search"});
    chat.systemPrompt = "  Be brief.  ";
    chat.activeSkillId = "skill-1";
    chat.chatMode = true;
    SaveContext a = app();
    a.webSearch = norbrel_api::WebSearchConfig(webSearchType("serper"));
    const WorkflowTask task = buildTask("News", "Summarize", chat, a);
    ASSERT_EQ(task.agents().size(), 1u);
    const auto& agent = task.agents().front();
    EXPECT_NE(task.id(), agent.id());
    EXPECT_EQ(agent.name(), "News");
    EXPECT_EQ(agent.prompt(), "Summarize");
    EXPECT_EQ(task.systemPrompt(), std::optional<QString>("Be brief."));
    EXPECT_EQ(agent.skillDefId(), std::optional<QString>("skill-1"));
    EXPECT_TRUE(agent.chatMode());
    // The entries are stored twice, on the agent and on the task. The two copies must agree, since
    // the load list prefers the first agent's entries over the task's.
    EXPECT_EQ(agent.internalMcps(), task.internalMcps());
    // An empty expression means the task is saved without a schedule.
    EXPECT_EQ(task.executionPlan().cronExpression(), "");
    EXPECT_TRUE(task.enabled());
    ASSERT_TRUE(task.providers().webSearch());
    EXPECT_EQ(task.providers().webSearch()->type(), "serper");
    EXPECT_FALSE(task.providers().email()) << "no mail server was chosen";
    // A search type outside the supported ones falls back to "duckduckgo", whereas "serper" above
    // passes through unchanged.
    EXPECT_EQ(webSearchType("bing"), "duckduckgo");
}

TEST(Ui_AssistantPageTask, ASavedSetUpLoadsBackIntoTheSameTools) {
    const auto cat = catalogue();
    // Some toolbox tools come back as the whole toolbox; a server's subset exactly.
    ChatSetup chat = chatWith({"calculate", "fetch_page", "gh_forecast"});
    mcp_core::LlmConfig::Fields f;
    f.id = QString::fromLatin1(kSessionCustomId);
    f.provider = mcp_core::LlmProvider::ollama;
    f.model = "qwen";
    f.baseUrl = "http://localhost:11434";
    chat.model = mcp_core::LlmConfig(f);
    chat.servers = {server("A", "http://a.example", true)};
    // Two known tools with only a1 enabled make a real subset. If a1 were the server's only tool,
    // the save would store no list and the check on the loaded subset would fail.
    chat.liveTools["A"] = {"a1", "a2"};
    chat.enabledTools.insert("a1");
    const WorkflowTask task = buildTask("T", "P", chat, app());
    const LoadPlan plan = planLoad(task, cat, {});
    // "calculate" was saved as no toolbox entry at all, so loading brings all three toolbox tools.
    // "fetch_page" returns alone from its stored list. The registry server returns both its type
    // name and its tool.
    const QSet<QString> want = {"get_current_time", "calculate",      "random_number",
                                "fetch_page",       "gh_mcp_weather", "gh_forecast"};
    EXPECT_EQ(plan.builtInTools, want);
    ASSERT_EQ(plan.remote.size(), 1u);
    EXPECT_EQ(plan.remote[0].enabledTools(), std::optional<QStringList>(QStringList{"a1"}));
    // Both optionals are tested before the dereference below. The profile list passed to the load
    // is empty, so the model has to come back as a session model.
    ASSERT_TRUE(plan.model && plan.model->session);
    const mcp_core::LlmConfig& s = *plan.model->session;
    EXPECT_EQ(s.id(), std::optional<QString>(kSessionCustomId));
    // The saved config had no name, so this one is built from the model name "qwen".
    EXPECT_EQ(s.name(), std::optional<QString>("Session (qwen)"));
    EXPECT_EQ(s.baseUrl(), "http://localhost:11434");
    // None of these three limits was set on the config above, so the task carries no choice of the
    // user's for them and the loaded session must still end up with these values.
    EXPECT_EQ(s.fields().maxToolIterations, 100);
    EXPECT_EQ(s.fields().timeoutSeconds, 600);
    EXPECT_EQ(s.fields().maxToolOutputSize, 2560000);
    EXPECT_EQ(plan.prompt, "P");
}

// Builds a task without agents, so a load or a subtitle has to use the entries held by the task
// itself. The prompt "Go" and the description text are relied on by the subtitle and search checks
// further down.
WorkflowTask taskWith(std::vector<InternalMcpEntry> internal, std::vector<norbrel_api::McpToolConfig> remote = {},
                      std::optional<norbrel_api::TaskLlmConfig> model = std::nullopt) {
    WorkflowTask::Options o;
    o.internalMcps = std::move(internal);
    o.mcpTools = std::move(remote);
    o.llmConfig = std::move(model);
    o.description = "Daily news digest";
    return WorkflowTask("t1", "Digest", "Go", norbrel_api::ExecutionPlan(""), o);
}

// The id is derived from the type, so two entries of one type in the same task would share an id.
InternalMcpEntry entry(const QString& type, bool enabled = true, mcp_core::Json params = mcp_core::Json::object()) {
    InternalMcpEntry::Options o;
    o.enabled = enabled;
    o.initParams = std::move(params);
    return InternalMcpEntry("e-" + type, type, o);
}

TEST(Ui_AssistantPageTask, LoadingEnablesWhatTheTaskNames) {
    const auto cat = catalogue();
    struct Case {
        const char* name;
        WorkflowTask task;
        QSet<QString> tools;
    };
    // The toolbox is added when the task names something and has no toolbox entry of its own. A
    // lone remote server therefore brings three tools, while an empty task brings none. The
    // disabled toolbox entry in most cases suppresses that addition, so the expected set shows
    // only what the other entry contributes. The blank name in the {"news", ""} list must be
    // dropped.
    const std::vector<Case> cases = {
        {"only_the_disabled_toolbox", taskWith({entry("toolbox", false)}), {}},
        {"nothing_at_all_empties_the_set", taskWith({}), {}},
        {"remote_only_brings_the_toolbox",
         taskWith({}, {norbrel_api::McpToolConfig("http://x")}),
         {"get_current_time", "calculate", "random_number"}},
        {"an_uninstalled_registry_server_by_its_name",
         taskWith({entry("toolbox", false), entry("gh_mcp_gone")}),
         {"gh_mcp_gone"}},
        {"an_unknown_type_by_its_name", taskWith({entry("toolbox", false), entry("mystery")}), {"mystery"}},
        {"a_disabled_entry_adds_nothing", taskWith({entry("toolbox", false), entry("web_search", false)}), {}},
        {"an_enabled_tools_list",
         taskWith({entry("toolbox", false), entry("web_search", true, {{"enabledTools", {"news", ""}}})}),
         {"news"}},
        {"a_known_server_brings_the_toolbox_and_all_its_tools",
         taskWith({entry("web_search")}),
         {"get_current_time", "calculate", "random_number", "web_search", "fetch_page", "news"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(planLoad(c.task, cat, {}).builtInTools, c.tools);
    }
}

TEST(Ui_AssistantPageTask, AModelWithoutProviderLeavesTheChatModelAndAProfileIsFoundByItsId) {
    // The provider "none" yields no model at all, even though a model name is present.
    EXPECT_FALSE(planLoad(taskWith({}, {}, norbrel_api::TaskLlmConfig("none", "m")), catalogue(), {}).model);
    NamedLlmProfile::Fields pf;
    pf.id = "p9";
    // Provider and model both differ from the task's "openai" and "gpt", so only the stored id can
    // lead to this profile.
    pf.provider = LlmProvider::claude;
    pf.model = "other";
    norbrel_api::TaskLlmConfig::Options o;
    // This is the same key that taskModel writes on a save.
    o.extraParams = {{"profile_id", "p9"}};
    const LoadPlan plan =
        planLoad(taskWith({}, {}, norbrel_api::TaskLlmConfig("openai", "gpt", o)), catalogue(), {NamedLlmProfile(pf)});
    ASSERT_TRUE(plan.model && plan.model->profile);
    EXPECT_EQ(plan.model->profile->id(), "p9");
}

// The row counts the entries the task names (the toolbox a run adds counts
// as one), not the tools they hold in the catalogue installed today.
TEST(Ui_AssistantPageTask, TheLoadListCountsEntriesAndSearchesIgnoringCase) {
    norbrel_api::McpToolConfig::Options chosen;
    // One tool of three is chosen, so a count of tools would give 1 or 3 for this server; the
    // expected count treats it as one entry either way.
    chosen.enabledTools = QStringList{"r1"};
    chosen.discoveredTools = {"r1", "r2", "r3"};
    // The task is taken by value and copyWith returns a new one with its agents replaced, so the
    // task's own entries and prompt stay as they were.
    const auto withAgent = [](WorkflowTask task, std::vector<InternalMcpEntry> internal, QString prompt) {
        norbrel_api::Agent::Options o;
        o.internalMcps = std::move(internal);
        std::vector<norbrel_api::Agent> agents{norbrel_api::Agent("a1", "First", std::move(prompt), o)};
        return task.copyWith({.agents = std::move(agents)});
    };
    struct Case {
        const char* what;
        WorkflowTask task;
        QString subtitle;
    };
    // Worked count for the two remote servers: 2 plus the added toolbox gives 3. A disabled
    // "web_search" next to "document" gives 1 plus the toolbox, so 2. With a count of zero the
    // whole first part and its bullet vanish. The prompt shown is the task's "Go", even where the
    // agent's is "Hi".
    const std::vector<Case> cases = {
        {"one server and the toolbox a run adds", taskWith({entry("web_search")}),
         "2 tools selected • Initial Prompt: Go"},
        {"a subset of a server's tools is still one entry",
         taskWith({entry("web_search", true, {{"enabledTools", mcp_core::Json::array({"news"})}})}),
         "2 tools selected • Initial Prompt: Go"},
        {"an enabled toolbox entry is the one the run adds", taskWith({entry("toolbox"), entry("web_search")}),
         "2 tools selected • Initial Prompt: Go"},
        {"a disabled entry is not counted", taskWith({entry("web_search", false), entry("document")}),
         "2 tools selected • Initial Prompt: Go"},
        {"each remote server counts, whatever it offers",
         taskWith({}, {norbrel_api::McpToolConfig("https://r.example", chosen),
                       norbrel_api::McpToolConfig("https://s.example")}),
         "3 tools selected • Initial Prompt: Go"},
        {"the toolbox switched off and a server", taskWith({entry("toolbox", false), entry("web_search")}),
         "1 tools selected • Initial Prompt: Go"},
        {"the toolbox switched off and nothing else", taskWith({entry("toolbox", false)}), "Initial Prompt: Go"},
        {"the first agent's entries before the task's",
         withAgent(taskWith({entry("web_search"), entry("document")}), {entry("toolbox", false)}, "Hi"),
         "Initial Prompt: Go"},
        {"an agent without entries leaves the task's",
         withAgent(taskWith({entry("web_search"), entry("document")}), {}, "Hi"),
         "3 tools selected • Initial Prompt: Go"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The caller supplies both texts, and the suffix is appended as it is, which is why a
        // count of one also reads "1 tools selected".
        EXPECT_EQ(subtitleOf(c.task, "Initial Prompt", " tools selected"), c.subtitle);
    }
    const WorkflowTask task = taskWith({entry("web_search")});
    // "news" occurs in the description and not in the name "Digest", so this covers both the
    // description search and the ignored case.
    EXPECT_TRUE(matches(task, "NEWS"));
    EXPECT_TRUE(matches(task, "dig"));
    EXPECT_FALSE(matches(task, "weather"));
}

} // namespace
