// The task editor's state without a screen: what it makes of a task when it
// opens, what a load and write-back of an agent keep, and what a save folds
// into the task level fields.
#include "norbrel/screens/workflow_edit/task_edit_state.h"

#include "norbrel_api/models/step.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>

namespace {

using norbrel::AgentFields;
using norbrel::NamedLlmProfile;
using norbrel::SaveRefusal;
using norbrel::TaskEditEnvironment;
using norbrel::TaskEditState;
using norbrel_api::Agent;
using norbrel_api::Edge;
using norbrel_api::ExecutionPlan;
using norbrel_api::InternalMcpEntry;
using norbrel_api::McpToolConfig;
using norbrel_api::TaskExecution;
using norbrel_api::TaskLlmConfig;
using norbrel_api::TaskNotification;
using norbrel_api::WorkflowTask;
using Json = mcp_core::Json;

// The id doubles as the name, and the provider, the temperature 0.3 and the limit 900 are the same
// for every profile made here, so model and key are what tell two profiles apart in a test.
NamedLlmProfile profile(const QString& id, const QString& model, const QString& key) {
    NamedLlmProfile::Fields f;
    f.id = id;
    f.name = id;
    f.provider = norbrel::LlmProvider::openai;
    f.model = model;
    f.apiKey = key;
    f.temperature = 0.3;
    f.maxTokens = 900;
    return NamedLlmProfile(f);
}

// The URL is also the display name. The tool names passed here come back in the enabled tool lists
// of the steps that a save with several agents writes.
McpToolConfig server(const QString& url, QStringList tools = {}) {
    McpToolConfig::Options o;
    o.name = url;
    o.discoveredTools = std::move(tools);
    return McpToolConfig(url, o);
}

// The type doubles as the label. Entries are enabled and have an empty parameter object unless a
// test says otherwise; a disabled one is asked for with the last argument.
InternalMcpEntry entry(const QString& id, const QString& type, Json params = Json::object(), bool enabled = true) {
    InternalMcpEntry::Options o;
    o.label = type;
    o.initParams = std::move(params);
    o.enabled = enabled;
    return InternalMcpEntry(id, type, o);
}

// Every test opens its editor state on these surroundings: two profiles with p1 selected, one
// global server, a tool name lookup for two entry types, one mail account and one web search
// provider. Expected values below, such as the key sk-p1 or the tool send_mail, trace back to
// here.
TaskEditEnvironment environment() {
    TaskEditEnvironment env;
    env.profiles = {profile("p1", "gpt-a", "sk-p1"), profile("p2", "gpt-b", "sk-p2")};
    env.selectedProfile = env.profiles.front();
    env.globalServers = {server("https://global.example/mcp")};
    const std::map<QString, QStringList> tools = {{"web_search", {"search_web", "fetch_page"}},
                                                  {"gmail", {"send_mail"}}};
    // The map is captured by copy because the function object lives on in the returned
    // environment, after this local map is gone. A type the map lacks, such as filesystem, yields
    // an empty list.
    env.toolNamesOf = [tools](const QString& type) {
        const auto it = tools.find(type);
        return it == tools.end() ? QStringList{} : it->second;
    };
    // The client secret "shh" is one of the strings the log test searches for, so changing it here
    // means changing it there too.
    norbrel_api::EmailAuthData auth(Json{{"client_id", "cid"}, {"client_secret", "shh"}});
    env.emailProvider.emplace("google", auth);
    env.webSearchProvider.emplace("serper");
    return env;
}

// The agents and edges arguments overwrite whatever the options hold, so set them through the
// parameters. The text "task prompt" differs from every agent prompt used with this helper, which
// shows whether a saved prompt came from the agents. The schedule test relies on the cron text
// given here.
WorkflowTask taskOf(std::vector<Agent> agents, std::vector<Edge> edges = {}, WorkflowTask::Options o = {}) {
    o.agents = std::move(agents);
    o.edges = std::move(edges);
    return WorkflowTask("t1", "Digest", "task prompt", ExecutionPlan("0 8 * * *"), std::move(o));
}

// The name is the id in upper case, so "a1" is called "A1".
Agent agent(const QString& id, const QString& prompt, Agent::Options o = {}) {
    return Agent(id, id.toUpper(), prompt, std::move(o));
}

TEST(Ui_TaskEditState, OpeningMakesTheAgentsTheEditorWorksOn) {
    // No task: one fresh agent and the new-task defaults.
    {
        // Passing no task at all is what makes the state start a new one; a task that merely has
        // no agents takes the other path below.
        TaskEditState s(std::nullopt, environment());
        ASSERT_EQ(s.agents().size(), 1u);
        EXPECT_EQ(s.agents()[0].name(), "Agent 1");
        EXPECT_EQ(s.agents()[0].prompt(), "");
        EXPECT_EQ(s.agents()[0].memoryScope(), "workflow_shared");
        EXPECT_EQ(s.cron, "0 8 * * *");
        EXPECT_EQ(s.maxRetries, "3");
        EXPECT_EQ(s.retryDelay, "15");
        EXPECT_TRUE(s.enabled);
        EXPECT_FALSE(s.fields().notification.email() || s.fields().notification.download());
        EXPECT_FALSE(s.isDirty());
    }
    // A task without agents: one agent named after it, carrying what the task holds.
    {
        WorkflowTask::Options o;
        o.systemPrompt = "Be brief";
        o.llmConfig = TaskLlmConfig("claude", "c-1");
        o.internalMcps = {entry("e1", "web_search")};
        o.chainConfig = norbrel_api::TaskChainConfig({.triggerCondition = "done", .onMatchTaskId = "next"});
        // The options are copied in, not moved, because the checks below compare the agent with
        // them.
        const WorkflowTask t("t0", "Weather", "Tell me the weather", ExecutionPlan("@manual"), o);
        TaskEditState s(t, environment());
        ASSERT_EQ(s.agents().size(), 1u);
        const Agent& a = s.agents()[0];
        EXPECT_EQ(a.name(), "Weather");
        EXPECT_EQ(a.prompt(), "Tell me the weather");
        EXPECT_EQ(a.systemPrompt(), std::optional<QString>("Be brief"));
        EXPECT_EQ(a.llmConfig(), o.llmConfig);
        EXPECT_EQ(a.internalMcps(), o.internalMcps);
        EXPECT_EQ(s.cron, "@manual");
        EXPECT_TRUE(s.chainConditional);
        EXPECT_EQ(s.chainOnMatchTaskId, std::optional<QString>("next"));
        // No load call precedes this check: the constructor itself has already put the first agent
        // into the fields.
        EXPECT_EQ(s.fields().prompt, "Tell me the weather") << "agent 0 is loaded";
    }
}

// Repeats the round trip between an agent record and the editable fields, to show that its result
// is stable. Texts come back trimmed, and the toolbox entry, stored first as "tb", is rebuilt
// behind the others under a new id with its disabled state kept.
TEST(Ui_TaskEditState, LoadThenWriteBackKeepsTheAgentsConventions) {
    Agent::Options o;
    o.systemPrompt = "  System  ";
    // The first URL is also the environment's global server and the second is not, so the load has
    // to sort them into two groups. That is why their order is reversed after the write-back.
    o.mcpTools = {server("https://global.example/mcp"), server("https://own.example/mcp")};
    o.internalMcps = {entry("tb", "toolbox", Json::object(), false), entry("fs", "filesystem")};
    o.chatMode = true;
    o.stopAfterToolCall = true;
    const Agent stored("a1", "One", "  Do it  \n", o);
    TaskEditState s(taskOf({stored}), environment());
    // The constructor has already loaded the agent, so each round starts with the write-back. A
    // conversion that added one marker per pass, or trimmed differently the second time, would
    // show up after several rounds.
    for (int round = 0; round < 5; ++round) {
        s.writeBack();
        s.loadAgent(0);
    }
    s.writeBack();
    const Agent& a = s.agents()[0];
    EXPECT_EQ(a.prompt(), "Do it");
    EXPECT_EQ(a.systemPrompt(), std::optional<QString>("System"));
    EXPECT_TRUE(a.chatMode());
    EXPECT_TRUE(a.stopAfterToolCall());
    ASSERT_EQ(a.internalMcps().size(), 2u) << "one toolbox marker after five round trips";
    EXPECT_EQ(a.internalMcps()[0].id(), "fs");
    EXPECT_EQ(a.internalMcps()[1].mcpType(), "toolbox");
    EXPECT_FALSE(a.internalMcps()[1].enabled());
    EXPECT_NE(a.internalMcps()[1].id(), "tb");
    ASSERT_EQ(a.mcpTools().size(), 2u);
    EXPECT_EQ(a.mcpTools()[0].serverUrl(), "https://own.example/mcp") << "global servers go behind the own ones";
    EXPECT_EQ(a.mcpTools()[1].serverUrl(), "https://global.example/mcp");
    // The record now differs from the stored one in its trimmed texts, its server order and its
    // marker id, and still none of this may count as a change by the user.
    EXPECT_FALSE(s.isDirty()) << "loading and writing back is no edit";
}

TEST(Ui_TaskEditState, ModelSettingsFollowOnlyTheStoredProfileId) {
    // The key sk-own belongs to neither profile, so the key found after a write-back tells whether
    // the stored settings or a profile's values were used.
    const auto config = [](const QString& provider, const QString& model, Json extras, const char* key = "sk-own") {
        TaskLlmConfig::Options o;
        o.apiKey = QString(key);
        o.temperature = 0.9;
        o.extraParams = std::move(extras);
        return TaskLlmConfig(provider, model, o);
    };
    struct Case {
        const char* what;
        std::optional<TaskLlmConfig> stored;
        // True sets the edited flag before the write-back, as a change to the model fields would.
        bool edit;
        std::optional<QString> profileId;    // selected after the load
        std::optional<QString> keyAfterSave; // the agent's key after the write-back (none: no model settings)
    };
    // The first two rows differ only in the edited flag. Both show p1 in the fields after the
    // load, but the untouched agent must be stored without settings, while the edited one gets the
    // key sk-p1.
    const std::vector<Case> cases = {
        {"no settings, untouched, stays without", std::nullopt, false, QString("p1"), std::nullopt},
        {"no settings, edited, takes the selected profile", std::nullopt, true, QString("p1"), QString("sk-p1")},
        {"profile id p2 takes that profile's values", config("openai", "x", Json{{"profile_id", "p2"}}), false,
         QString("p2"), QString("sk-p2")},
        {"provider and model of p1 without its id stay manual", config("openai", "gpt-a", Json::object()), false,
         std::nullopt, QString("sk-own")},
        {"a deleted profile id loads as manual settings", config("openai", "gpt-z", Json{{"profile_id", "gone"}}),
         false, std::nullopt, QString("sk-own")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Agent::Options o;
        o.llmConfig = c.stored;
        TaskEditState s(taskOf({Agent("a1", "One", "p", o)}), environment());
        EXPECT_EQ(s.fields().llm.profileId, c.profileId);
        // Manual mode is the absence of a profile id, so the two can't disagree.
        EXPECT_EQ(s.fields().llm.useManualLlm(), !c.profileId);
        if (c.edit) s.fields().llmEdited = true;
        s.writeBack();
        const auto& after = s.agents()[0].llmConfig();
        // This has to stop the test on a mismatch, since the key comparison below reads the
        // settings when they exist.
        ASSERT_EQ(after.has_value(), c.keyAfterSave.has_value());
        if (after) {
            EXPECT_EQ(after->apiKey(), c.keyAfterSave);
        }
    }
    // Manual fields edited: an unparsable temperature stores 0.7, an empty token limit 0.
    Agent::Options o;
    // Starts from temperature 0.9 and a stored top_k of 5, so neither the 0.7 nor the missing key
    // checked below can be a leftover of the stored values.
    o.llmConfig = config("mistral", "m-1", Json{{"top_k", 5}});
    TaskEditState s(taskOf({Agent("a1", "One", "p", o)}), environment());
    s.fields().llm.temperature = "warm";
    s.fields().llm.maxTokens = "";
    s.fields().llm.topK = "";
    s.fields().llmEdited = true;
    s.writeBack();
    const TaskLlmConfig& c = *s.agents()[0].llmConfig();
    EXPECT_EQ(c.provider(), "mistral");
    EXPECT_DOUBLE_EQ(c.temperature(), 0.7);
    EXPECT_EQ(c.maxTokens(), 0);
    // An emptied field removes its key from the extra parameters; the old 5 doesn't survive, and
    // no zero takes its place.
    EXPECT_FALSE(c.extraParams().contains("top_k"));
    // The fallback is false, so a missing key fails here. The stored extras held only top_k, which
    // means the write-back added this flag.
    EXPECT_EQ(c.extraParams().value("use_native_tool_call", false), true);
}

// Follows the selection through switching, removing and adding. The fields belong to the selected
// agent, so each change of selection must store them before another agent is loaded, and the index
// must keep pointing at the same agent when the list shrinks.
TEST(Ui_TaskEditState, AgentsAreAddedSelectedAndRemovedWithTheirEdges) {
    TaskEditState s(taskOf({agent("a", "A"), agent("b", "B"), agent("c", "C")},
                           {Edge("ab", "a", "r", "contains", "x", "b"), Edge("bc", "b", "r", "contains", "x", "c"),
                            Edge("ac", "a", "r", "contains", "x", "c")}),
                    environment());
    // Changes the fields alone; the record of agent 0 gets the text when the selection moves away.
    s.fields().prompt = "A edited";
    EXPECT_TRUE(s.selectAgent(2));
    EXPECT_FALSE(s.selectAgent(2)) << "a repeated notice of the same tab acts once";
    EXPECT_EQ(s.agents()[0].prompt(), "A edited") << "leaving writes back";
    // Agent "b" goes while "c" is selected, so index 2 becomes 1 and the fields still show "C".
    // The edges ab and bc both touch "b" and disappear with it.
    s.removeAgent(1);
    EXPECT_EQ(s.currentIndex(), 1) << "the selected last agent moved up one place";
    EXPECT_EQ(s.fields().prompt, "C");
    ASSERT_EQ(s.edges().size(), 1u);
    EXPECT_EQ(s.edges()[0].id(), "ac") << "only the edges of the removed agent go";
    s.removeAgent(0);
    EXPECT_EQ(s.agents().size(), 2u) << "the first agent stays";
    // addAgent returns the index of the new agent, which is also the selected one from here on.
    // Two agents were left, so the third is named "Agent 3".
    EXPECT_EQ(s.agents()[s.addAgent()].name(), "Agent 3") << "names count the agents";
    EXPECT_TRUE(s.isDirty());

    // A blank name leaves the record (the tab label) as it was.
    s.renameCurrent("   ");
    EXPECT_EQ(s.agents()[2].name(), "Agent 3");
    // The new name reaches the record at once, trimmed, without a write-back.
    s.renameCurrent(" Writer ");
    EXPECT_EQ(s.agents()[2].name(), "Writer");

    // A skill answer for the agent shown before is dropped.
    s.applySkillAnswer("a", QString("skill-of-a"));
    EXPECT_EQ(s.fields().skillDefId, std::nullopt);
    // An answer carrying the selected agent's id is accepted into the fields, and the write-back
    // then carries it into the record.
    s.applySkillAnswer(s.agents()[2].id(), QString("skill-3"));
    s.writeBack();
    EXPECT_EQ(s.agents()[2].skillDefId(), std::optional<QString>("skill-3"));
}

// With one agent, the save copies that agent's settings to the task level and leaves the prompt as
// plain text, without the step format used for several agents. The task's own prompt is empty
// here, so "Do it" can only come from the agent.
TEST(Ui_TaskEditState, ASingleAgentIsTheTask) {
    Agent::Options o;
    o.systemPrompt = "sys";
    o.llmConfig = TaskLlmConfig("gemini", "g-1");
    o.mcpTools = {server("https://own.example/mcp")};
    o.internalMcps = {entry("ws", "web_search")};
    o.chatMode = true;
    o.notification = TaskNotification({.addExecutionLog = true});
    WorkflowTask::Options t;
    t.tags = {"daily"};
    t.enableDelegation = true;
    t.memoryScope = "task_private";
    t.providers = norbrel_api::TaskProviders({.custom = Json{{"x", 1}}});
    // The lambda runs on the spot to put the agent into the options before the task is
    // constructed, which lets the task be const.
    const WorkflowTask task("t1", "Digest", "", ExecutionPlan("0 8 * * *", {.timezone = "Europe/Berlin"}), [&] {
        t.agents = {Agent("a1", "One", "Do it", o)};
        return t;
    }());
    TaskEditState s(task, environment());
    const WorkflowTask saved = s.buildTask();
    EXPECT_EQ(saved.prompt(), "Do it");
    EXPECT_EQ(saved.systemPrompt(), std::optional<QString>("sys"));
    EXPECT_EQ(saved.llmConfig(), o.llmConfig);
    EXPECT_TRUE(saved.chatMode());
    // Equality also shows that the environment's global server isn't added to an agent that didn't
    // select it.
    EXPECT_EQ(saved.mcpTools(), o.mcpTools);
    EXPECT_EQ(saved.internalMcps(), o.internalMcps);
    EXPECT_EQ(saved.notification(), o.notification);
    // What the editor has no field for stays.
    EXPECT_EQ(saved.tags(), QStringList{"daily"});
    EXPECT_EQ(saved.executionPlan().timezone(), std::optional<QString>("Europe/Berlin"));
    EXPECT_TRUE(saved.enableDelegation());
    EXPECT_EQ(saved.memoryScope(), "task_private");
    // The custom provider data stays although the save adds the web search provider to the same
    // object.
    EXPECT_EQ(saved.providers().custom(), (Json{{"x", 1}}));
    EXPECT_TRUE(saved.providers().webSearch()) << "the agent's web search brings its provider";
    // The environment offers a mail account, but this agent has no gmail entry, so the account
    // isn't attached.
    EXPECT_FALSE(saved.providers().email());
}

// With several agents, the prompt becomes a list of steps, system prompts are joined by a
// separator, and servers and internal entries are merged by URL and by type. The two agents
// overlap on purpose: both have web_search, gmail and the server same.example, with different
// contents.
TEST(Ui_TaskEditState, SeveralAgentsFoldIntoTheTaskLevelFields) {
    Agent::Options first;
    first.systemPrompt = "S1";
    first.internalMcps = {entry("w1", "web_search", Json{{"engine", ""}, {"limit", 3}}),
                          entry("off", "gmail", Json::object(), false)};
    first.mcpTools = {server("https://same.example/mcp", {"first_tool"})};
    Agent::Options second;
    second.systemPrompt = "S2";
    second.stopAfterToolCall = true;
    // The shared server comes second here and lists another tool. Step two must name later_tool,
    // while the merged task entry keeps first_tool.
    second.mcpTools = {server("https://two.example/mcp", {"t1", "t2"}),
                       server("https://same.example/mcp", {"later_tool"})};
    second.internalMcps = {entry("w2", "web_search", Json{{"engine", "ddg"}, {"limit", 9}}, true),
                           entry("g2", "gmail")};
    TaskEditState s(taskOf({agent("a1", "Find it", first), agent("a2", "Write it", second)}), environment());
    const WorkflowTask saved = s.buildTask();

    // Parsing the saved prompt back checks the steps by content, without tying the test to their
    // exact text form.
    const QList<norbrel_api::Step> steps = norbrel_api::parseWorkflowSteps(saved.prompt());
    ASSERT_EQ(steps.size(), 2);
    EXPECT_EQ(steps[0].text(), "Find it");
    // Server tools come first, then the tools of the internal entries, which the environment's
    // lookup supplies: web_search stands for search_web and fetch_page.
    EXPECT_EQ(steps[0].enabledToolNames(), (QStringList{"first_tool", "search_web", "fetch_page"}))
        << "the disabled gmail entry adds none";
    EXPECT_FALSE(steps[0].stopAfterToolCall());
    EXPECT_EQ(steps[1].enabledToolNames(),
              (QStringList{"t1", "t2", "later_tool", "search_web", "fetch_page", "send_mail"}));
    EXPECT_TRUE(steps[1].stopAfterToolCall()) << "the agent's last step carries its stop flag";
    EXPECT_EQ(saved.systemPrompt(), std::optional<QString>("S1\n++#++\nS2"));

    ASSERT_EQ(saved.mcpTools().size(), 2u) << "one entry per URL, the first agent's";
    EXPECT_EQ(saved.mcpTools()[0].discoveredTools(), QStringList{"first_tool"});
    ASSERT_EQ(saved.internalMcps().size(), 2u);
    // The merge runs parameter by parameter: engine is "" and then "ddg", giving "ddg"; limit is 3
    // and then 9, giving 3. The first entry also provides the id.
    const InternalMcpEntry& search = saved.internalMcps()[0];
    EXPECT_EQ(search.id(), "w1");
    EXPECT_EQ(search.initParams()["engine"], "ddg") << "an empty text is filled from a later entry";
    EXPECT_EQ(search.initParams()["limit"], 3) << "a value set first stays";
    EXPECT_EQ(saved.internalMcps()[1].id(), "off");
    EXPECT_FALSE(saved.internalMcps()[1].enabled()) << "a disabled first entry keeps the type disabled";

    // Gmail on the second agent alone brings the e-mail account.
    EXPECT_TRUE(saved.providers().email());
    // None of several agents decides the task's notification; it comes from the state's own global
    // setting.
    EXPECT_EQ(saved.notification(), s.globalNotification);
}

TEST(Ui_TaskEditState, SaveChecksStopAtTheirCause) {
    TaskEditState s(taskOf({agent("a1", "p")}), environment());
    // The fields are filled directly and no write-back follows, so the check must look at the
    // current fields as well as the stored agents. The numbered URLs differ, so the set really
    // holds 100.
    for (int i = 0; i < 100; ++i) s.fields().selectedGlobalServerUrls.insert(QStringLiteral("https://s%1/mcp").arg(i));
    EXPECT_EQ(s.checkSave(), std::nullopt) << "exactly 100 servers save";
    s.fields().selectedGlobalServerUrls.insert("https://one-more/mcp");
    // Stops the test when there is no refusal, because the lines below dereference it.
    ASSERT_TRUE(s.checkSave());
    EXPECT_EQ(s.checkSave()->cause, SaveRefusal::Cause::serverLimit);
    EXPECT_EQ(s.checkSave()->count, 101);
    // Without this, the server limit would still be exceeded when the folder check is tested.
    s.fields().selectedGlobalServerUrls.clear();

    // A download path of three blanks counts as no folder.
    s.fields().notification =
        TaskNotification({.download = norbrel_api::DownloadNotification({.downloadPath = QString("   ")})});
    ASSERT_TRUE(s.checkSave());
    EXPECT_EQ(s.checkSave()->cause, SaveRefusal::Cause::outputFolder);
    EXPECT_EQ(s.checkSave()->agentIndex, 0);

    // The blank folder from above is left in place, so two causes apply at once and the answer
    // shows which one wins.
    s.name = "  ";
    EXPECT_EQ(s.checkSave()->cause, SaveRefusal::Cause::nameRequired) << "the name is checked first";
}

// The first expression equals the stored one. The second is "0 9 * * *" once trimmed, so it counts
// as a change and must drop the planned run and the running flag, while the run count of 4 and the
// one history record stay in both rounds.
TEST(Ui_TaskEditState, AScheduleChangeClearsTheNextRunAndKeepsTheHistory) {
    TaskExecution::Options run;
    run.nextRun = mcp_core::DateTime::fromFields(2026, 3, 5, 8, 0);
    run.runCount = 4;
    run.isRunning = true;
    run.history = {norbrel_api::TaskRunRecord(*mcp_core::DateTime::fromFields(2026, 3, 4, 8, 0), true)};
    WorkflowTask::Options o;
    o.execution = TaskExecution(run);
    for (const QString& cron : {QString("0 8 * * *"), QString(" 0 9 * * * ")}) {
        SCOPED_TRACE(cron.toStdString());
        // The options are passed by copy, so both rounds start from the same planned run and
        // history.
        TaskEditState s(taskOf({agent("a1", "p")}, {}, o), environment());
        s.cron = cron;
        const WorkflowTask saved = s.buildTask();
        // The expectation is worked out on trimmed text, since surrounding blanks alone are no
        // schedule change.
        const bool changed = cron.trimmed() != "0 8 * * *";
        EXPECT_EQ(s.scheduleChanged(), changed);
        EXPECT_EQ(saved.executionPlan().cronExpression(), cron.trimmed());
        EXPECT_EQ(saved.execution().nextRun().has_value(), !changed);
        EXPECT_EQ(saved.execution().isRunning(), !changed);
        EXPECT_EQ(saved.execution().runCount(), 4);
        EXPECT_EQ(saved.execution().history().size(), 1u);
    }
}

// Places four secrets in different parts of the saved task: the model key, a server password, a
// password inside an entry's parameters, and the client secret of the mail account.
TEST(Ui_TaskEditState, TheLogLineShowsNoSecret) {
    Agent::Options o;
    o.llmConfig = TaskLlmConfig("openai", "m", {.apiKey = QString("sk-very-secret")});
    o.mcpTools = {[] {
        McpToolConfig::Options m;
        m.apiPassword = "pw-secret";
        return McpToolConfig("https://s.example/mcp", m);
    }()};
    TaskEditState s(taskOf({Agent("a1", "One", "p", o)}), environment());
    // Set in the fields after opening, so the save itself has to bring the entry into the task.
    // The gmail type also attaches the mail account, and with it "shh".
    s.fields().internalMcps = {entry("g", "gmail", Json{{"password", "imap-secret"}, {"host", "imap.example"}})};
    const WorkflowTask saved = s.buildTask();
    const QString masked = TaskEditState::maskedJsonText(saved);
    for (const char* secret : {"sk-very-secret", "pw-secret", "imap-secret", "shh"})
        EXPECT_FALSE(masked.contains(secret)) << secret;
    // The host sits beside the masked password in the same parameters and must stay readable, so
    // masking works value by value.
    EXPECT_TRUE(masked.contains("imap.example"));
    EXPECT_TRUE(masked.contains("\"***\""));
    const QString line = TaskEditState::logText(saved);
    // The cut to 100 characters is made on text that is already masked, so it can't leave the
    // start of a secret behind.
    EXPECT_EQ(line, masked.left(100) + "...");
}

} // namespace
