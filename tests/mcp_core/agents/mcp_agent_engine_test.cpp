/*
 * Runs McpAgentEngine from start to end against a scripted model that replays queued turns and
 * records each call it gets. runToEnd() gathers the events and the error of a run, and the tests
 * compare these with the listener's view, the agent's status and the prompts and tool names the
 * model saw. manager(key) is checked as well: it yields something during a run and nothing after
 * it. Tools come from local fakes, skills, an HTTP test server and a Node process spoken to over
 * stdio.
 */
#include "mcp_core/agents/mcp_agent_engine.h"

#include "tests/mcp_core/agents/agent_fixtures.h"
#include "tests/support/fake_mcp_http_server.h"
#include "tests/support/temp_home.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace mcp_core;
using namespace agent_test;

namespace {

using K = AgentEventKind;

// Returns the keys in iteration order, so comparing the result checks the order of serialization
// as well as the set of keys.
std::vector<std::string> keysOf(const Json& j) {
    std::vector<std::string> out;
    for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
    return out;
}

// An unknown key is reported through the stream as a single error event. The status is recorded
// even though no agent with that key exists, and no registry is left behind.
TEST(Agent_Engine, UnknownKeyFailsTheStreamAndMarksTheStatus) {
    McpAgentEngine engine;
    std::vector<AgentEventKind> heard;
    engine.addEventListener([&](const AgentEventPtr& e) { heard.push_back(e->kind()); });
    const RunOutcome out = runToEnd(engine, "ghost");
    EXPECT_EQ(out.error, std::optional<QString>("Exception: Agent with key \"ghost\" not found."));
    ASSERT_EQ(out.events.size(), 1u);
    const auto* error = out.events[0]->as<AgentErrorEvent>();
    // The cast gives a null pointer for another kind of event, so this has to hold before the text
    // is read.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorText(), *out.error);
    EXPECT_EQ(heard, std::vector<AgentEventKind>{K::error});
    EXPECT_EQ(engine.status("ghost"), AgentStatus::error);
    EXPECT_EQ(toString(AgentStatus::error), QString("AgentStatus.error"));
    EXPECT_FALSE(engine.manager("ghost"));
}

// With an empty step list the model is still called once, and no user message is added to the
// conversation it receives.
TEST(Agent_Engine, NoStepsMeansOneModelCallOverTheUnchangedConversation) {
    ScriptedModel model;
    model.then(Turn::text("hello back"));
    McpAgentEngine engine;
    const std::vector<ChatMessage> initial = {
        ChatMessage::user("earlier question"),
        ChatMessage("a1", "earlier answer", ChatRole::assistant, DateTime::now())};
    engine.setAgents(
        {makeAgent(ScriptedModel::config(), {}, {}, [&](Agent::Fields& f) { f.initialMessages = initial; })});
    const RunOutcome out = runToEnd(engine, "agent-1");
    ASSERT_EQ(model.calls.size(), 1u);
    EXPECT_EQ(model.calls[0].messages, initial);
    EXPECT_EQ(out.logs(), QStringList{"Agent \"Tester\" started."});
    EXPECT_EQ(out.final()->text(), QString("hello back"));
    // The two initial messages plus the model's reply.
    EXPECT_EQ(out.final()->messages().size(), 3u);
}

TEST(Agent_Engine, SystemPromptCarriesTheRulesAndTheToolListOnlyWithoutNativeCalls) {
    const QString rules = McpAgentEngine::kToolRulesText;
    EXPECT_TRUE(
        rules.startsWith("\n\nTool execution rules:\n- Each tool execution result is returned in a JSON "
                         "structure: {\"tool\": \"name\", \"id\": \"unique_id\", \"tool_executed\": true, "
                         "\"tool_result\": ...}.\n- Once a tool"));
    EXPECT_TRUE(rules.endsWith("using the result provided in tool_result."));

    // Of the four combinations, just the one with a tool and without native calls gets the textual
    // tool list; the rules are appended in all of them.
    struct Row {
        bool native;
        bool withTool;
        QString expected;
    } rows[] = {
        {true, false, "You test." + rules},
        {true, true, "You test." + rules},
        {false, false, "You test." + rules},
        {false, true,
         "You test." + rules +
             "\n\nAvailable Tools:\n- Tool Name: lookup\n  Description: Fake lookup\n  Input Schema: "
             "{\"type\":\"object\",\"properties\":{}}\n"},
    };
    for (const auto& r : rows) {
        ScriptedModel model;
        model.then(Turn::text("ok"));
        McpAgentEngine engine;
        McpLocalToolList tools;
        if (r.withTool) tools.push_back(std::make_shared<FakeTool>("lookup"));
        engine.setAgents(
            {makeAgent(ScriptedModel::config([&](LlmConfig::Fields& f) { f.useNativeToolCall = r.native; }),
                       {SubPromptStep("hi")}, tools)});
        runToEnd(engine, "agent-1");
        // Guards the index below: a run that never reached the model would leave calls empty.
        ASSERT_EQ(model.calls.size(), 1u);
        EXPECT_EQ(model.calls[0].systemPrompt, r.expected) << r.native << r.withTool;
        // The tools go to the gateway either way; it declares them only for native calls.
        EXPECT_EQ(model.calls[0].toolNames(), r.withTool ? QStringList{"lookup"} : QStringList{});
    }
}

// The second run is started from inside the first run's tool, which guarantees that the first is
// still in progress without relying on timing.
TEST(Agent_Engine, SecondRunOfARunningKeyIsRefused) {
    ScriptedModel model;
    McpAgentEngine engine;
    // Stays empty if the tool never ran, which the first assertion after the run would catch.
    std::optional<RunOutcome> second;
    // While the first run is inside its tool, a second run of the same key is started.
    auto tool = std::make_shared<FakeTool>("lookup", [&](const Json&) {
        // Awaited to its end within the tool, so the refusal has to arrive while the first run is
        // blocked here; an engine that queued the second run would never return.
        second = test_support::await(readToEnd(engine.runAsync("agent-1")));
        return MCPToolResult::text("first run's tool");
    });
    model.then(Turn::call("c1", "lookup")).then(Turn::text("first done"));
    engine.setAgents({makeAgent(ScriptedModel::config(), {SubPromptStep("go")}, {tool})});
    const RunOutcome first = runToEnd(engine, "agent-1");

    ASSERT_TRUE(second);
    EXPECT_EQ(second->error,
              std::optional<QString>("Exception: Agent \"agent-1\" is already running; wait for its run to end before "
                                     "starting it again."));
    ASSERT_EQ(second->events.size(), 1u);
    EXPECT_EQ(second->events[0]->kind(), K::error);

    ASSERT_FALSE(first.error) << first.error->toStdString();
    EXPECT_EQ(first.final()->text(), QString("first done"));
    // Both calls belong to the first run, one for the tool call and one for the final text, so the
    // refused run never reached the model.
    EXPECT_EQ(model.calls.size(), 2u);
    // The refusal must not overwrite the state of the run that was in progress: the key ends as
    // finished, not as error.
    EXPECT_EQ(engine.status("agent-1"), AgentStatus::finished);
    EXPECT_FALSE(engine.manager("agent-1"));

    // Once the first run has ended the key runs again.
    model.then(Turn::text("again"));
    // The replacement agent has no tool, so this run starts no nested one.
    engine.setAgents({makeAgent(ScriptedModel::config(), {SubPromptStep("go")})});
    EXPECT_EQ(runToEnd(engine, "agent-1").final()->text(), QString("again"));
}

TEST(Agent_Engine, AFailingModelFailsTheRunAndReleasesItsRegistry) {
    ScriptedModel model;
    // The text in the last field comes back as the run's error, prefixed with "Exception: ".
    model.then(Turn{LLMResponse(), {}, true, std::nullopt, QStringLiteral("quota exceeded")});
    McpAgentEngine engine;
    engine.setAgents({makeAgent(ScriptedModel::config(), {SubPromptStep("go")})});
    std::vector<AgentEventKind> heard;
    engine.addEventListener([&](const AgentEventPtr& e) {
        heard.push_back(e->kind());
        // The registry exists while the run lasts.
        if (e->kind() == K::log) {
            EXPECT_TRUE(engine.manager("agent-1"));
        }
    });
    const RunOutcome out = runToEnd(engine, "agent-1");
    EXPECT_EQ(out.error, std::optional<QString>("Exception: quota exceeded"));
    EXPECT_EQ(out.kinds(), (std::vector<K>{K::log, K::log, K::error}));
    // Listeners hear the same kinds in the same order as the reader of the stream.
    EXPECT_EQ(heard, out.kinds());
    EXPECT_EQ(engine.status("agent-1"), AgentStatus::error);
    EXPECT_FALSE(engine.manager("agent-1"));
}

// A plain agent leaves out isSubAgent and delegationDepth. A sub-agent writes both, which makes 8
// + 2 = 10 keys.
TEST(Agent_Engine, AgentJson) {
    const Agent plain = makeAgent(ScriptedModel::config(), {SubPromptStep("s", QStringList{"a"}, true)});
    const Json j = plain.toJson();
    EXPECT_EQ(keysOf(j), (std::vector<std::string>{"key", "name", "llmConfig", "systemPrompt", "prompts",
                                                   "remoteServers", "localServers", "initialMessages"}));
    EXPECT_EQ(j["prompts"][0], SubPromptStep("s", QStringList{"a"}, true).toJson());
    EXPECT_EQ(j["llmConfig"], ScriptedModel::config().toJson());

    const Agent sub = makeAgent(ScriptedModel::config(), {}, {}, [](Agent::Fields& f) {
        f.isSubAgent = true;
        f.delegationDepth = 2;
    });
    const Json s = sub.toJson();
    EXPECT_EQ(s["isSubAgent"], true);
    EXPECT_EQ(s["delegationDepth"], 2);
    EXPECT_EQ(s.size(), 10u);
}

// Follows one skill through four model calls: offered in the first, active in the second and
// third, and gone again in the fourth.
TEST(Agent_Engine, SkillsAreListedActivatedAndReported) {
    ScriptedModel model;
    auto skillTool = std::make_shared<FakeTool>("render_chart");
    SkillDefinition charts{"charts", "Draws charts", "Always label the axes.", {skillTool}};
    // Has no description, instructions or tools, so its line in the listing is the bare name
    // without a colon.
    SkillDefinition maps{"maps", "", "", {}};
    // The unknown skill "nope" and the inactive "maps" are mixed in on purpose of the checks
    // below: neither fails its call, and the result texts name "charts" alone.
    model.then(Turn::call("c1", "activate_skills", Json{{"skills", {"charts", "nope"}}}))
        .then(Turn::call("c2", "render_chart", Json{{"x", 1}}))
        .then(Turn::call("c3", "deactivate_skills", Json{{"skills", {"charts", "maps"}}}))
        .then(Turn::text("done"));
    McpAgentEngine engine;
    engine.setAgents({makeAgent(ScriptedModel::config(), {SubPromptStep("draw")}, {}, [&](Agent::Fields& f) {
        f.skills = {charts, maps};
    })});
    const RunOutcome out = runToEnd(engine, "agent-1");
    ASSERT_FALSE(out.error) << out.error->toStdString();

    const QString listing =
        "\n\nAvailable Dynamic Skills (activate on demand via activate_skills):\n- charts: Draws charts\n- maps";
    EXPECT_TRUE(model.calls[0].systemPrompt.endsWith(listing)) << model.calls[0].systemPrompt.toStdString();
    // Before activation the model sees just the two tools that switch skills; render_chart is not
    // offered yet.
    EXPECT_EQ(model.calls[0].toolNames(), (QStringList{"activate_skills", "deactivate_skills"}));
    // While active, the skill's instructions and tool are part of every turn.
    EXPECT_TRUE(model.calls[1].systemPrompt.endsWith(listing + "\n\nActive Skill: charts\nAlways label the axes."));
    EXPECT_TRUE(model.calls[1].toolNames().contains("render_chart"));
    EXPECT_EQ(skillTool->calls.size(), 1u);
    // Index 3 is the call after deactivate_skills, the first in which the skill's tool has to be
    // missing.
    EXPECT_FALSE(model.calls[3].toolNames().contains("render_chart"));

    const auto results = out.all<AgentToolResultEvent>();
    // One result per tool call, in call order, so index 1 is the chart and indexes 0 and 2 are the
    // switches.
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0]->message().content(),
              QString("Skills successfully activated: charts. Tools are now available."));
    EXPECT_EQ(results[2]->message().content(), QString("Skills deactivated: charts."));
    const auto changes = out.all<AgentSkillsChangedEvent>();
    // One event per switch, each carrying the full list of active skills after the change: first
    // "charts", then nothing.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0]->activeSkills(), QStringList{"charts"});
    EXPECT_EQ(changes[1]->activeSkills(), QStringList{});
}

TEST(Agent_Engine, RemoteServerToolsJoinTheRunAndAFailedServerIsLogged) {
    test_support::FakeMcpHttpServer server;
    // The city is echoed into the answer, so "Sunny in Oslo" shows that the arguments reached the
    // server and its result came back.
    server.addTool({{"name", "weather"}, {"description", "Weather by city"}}, [](const Json& args) {
        return test_support::FakeMcpHttpServer::textResult("Sunny in " + args["city"].get<std::string>());
    });
    ScriptedModel model;
    model.then(Turn::call("c1", "weather", Json{{"city", "Oslo"}})).then(Turn::text("It is sunny."));

    McpServerConfig::Fields good;
    good.id = "w";
    good.name = "Weather";
    good.url = server.baseUrl();
    // Both variants start as copies of the working entry, so they differ just in the fields set
    // here. The disabled one also gets an unreachable address: an attempt to connect to it would
    // show up as a failure in the log.
    McpServerConfig::Fields off = good;
    off.id = "off";
    off.name = "Disabled";
    off.enabled = false;
    off.url = "http://127.0.0.1:1";
    McpServerConfig::Fields dead = good;
    dead.id = "dead";
    dead.name = "Dead";
    dead.url = "http://127.0.0.1:1";

    McpAgentEngine engine;
    engine.setAgents(
        {makeAgent(ScriptedModel::config(), {SubPromptStep("Weather in Oslo?")}, {}, [&](Agent::Fields& f) {
            // The dead server comes first, so the working one is reached only if the run carries
            // on after a failed connection.
            f.remoteServers = {McpServerConfig(dead), McpServerConfig(off), McpServerConfig(good)};
        })});
    const RunOutcome out = runToEnd(engine, "agent-1");
    ASSERT_FALSE(out.error) << out.error->toStdString();
    EXPECT_EQ(model.calls[0].toolNames(), QStringList{"weather"});
    EXPECT_EQ(out.all<AgentToolResultEvent>().at(0)->message().content(), QString("Sunny in Oslo"));
    EXPECT_EQ(out.final()->text(), QString("It is sunny."));
    const QStringList logs = out.logs();
    ASSERT_FALSE(logs.isEmpty());
    // Only the start is compared because the rest is the connection error. Being the first entry,
    // it also shows that servers are connected before the run logs anything else.
    EXPECT_TRUE(logs[0].startsWith("Failed to connect to MCP server \"Dead\": ")) << logs[0].toStdString();
    EXPECT_FALSE(logs.join("\n").contains("Disabled"));
    EXPECT_FALSE(engine.manager("agent-1"));
}

// Starts a real server process, so this covers the launch command and the stdio transport that the
// scripted and HTTP fakes bypass.
TEST(Agent_Engine, RunCallsTheEchoToolOfTheReferenceServerOverStdio) {
    const QString entry = QStringLiteral(
        NORBREL_SOURCE_DIR "/third_party/mcp-node/node_modules/@modelcontextprotocol/server-everything/dist/index.js");
    if (!QFileInfo::exists(entry)) {
        // Ends the test as failed, not skipped, when the Node package is absent.
        GTEST_FAIL() << "server-everything is not installed (scripts/deps): " << entry.toStdString();
    }
    // Declared before the engine, so it is destroyed after it and remains in place for the
    // engine's whole life.
    test_support::TempHome home;
    ScriptedModel model;
    // The "ü" checks that non-ASCII text survives the trip to the process and back.
    model.then(Turn::call("c1", "echo", Json{{"message", "über stdio"}})).then(Turn::text("Echoed."));

    McpServerConfig::Fields f;
    f.id = "everything";
    f.name = "Everything";
    f.isLocal = true;
    // The script path is quoted so that spaces in the source directory do not split it; "stdio" is
    // passed to the script as its argument.
    f.customLaunchCommand = "node \"" + entry + "\" stdio";
    McpAgentEngine engine;
    engine.setAgents({makeAgent(ScriptedModel::config(), {SubPromptStep("Echo something")}, {},
                                [&](Agent::Fields& a) { a.localServers = {McpServerConfig(f)}; })});
    const RunOutcome out = runToEnd(engine, "agent-1");
    ASSERT_FALSE(out.error) << out.error->toStdString();
    ASSERT_FALSE(model.calls.empty());
    // Tests for membership, not equality, because the reference server offers further tools
    // besides echo.
    EXPECT_TRUE(model.calls[0].toolNames().contains("echo")) << model.calls[0].toolNames().join(",").toStdString();
    const auto results = out.all<AgentToolResultEvent>();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]->message().content(), QString("Echo: über stdio"));
    EXPECT_FALSE(results[0]->message().toolResult()->isError());
    EXPECT_EQ(out.final()->text(), QString("Echoed."));
    EXPECT_FALSE(engine.manager("agent-1"));
}

} // namespace
