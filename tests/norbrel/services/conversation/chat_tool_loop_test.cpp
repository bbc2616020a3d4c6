// The tool loop against the scripted provider through the real gateway: real
// tools (the coding tools server through its adapter, server-everything over
// HTTP through the application's MCP client) and scripted ones; what the next
// request carries of a batch, repeats, the batch limit, the size guard, the
// "tool_code" form, prefixes, unknown tools, validation and its recovery, step
// tools and the meta call.
#include "tests/norbrel/services/conversation/conversation_fixtures.h"

#include "norbrel/mcp/internal_mcp_client_adapter.h"
#include "norbrel/mcp/mcp_client.h"
#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel/services/conversation/failed_turn_output.h"

#include "tests/support/keyring_session.h"
#include "tests/support/server_everything.h"
#include "tests/support/temp_home.h"

#include "mcp_core/utils/clock.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace conversation_fixtures;
using norbrel::ChatServiceOptions;
using norbrel::ProcessingType;
using norbrel_api::ChatRole;
using norbrel_api::MCPContent;
using norbrel_api::MCPToolResult;
using test_support::await;
using test_support::FakeLlmProvider;
using test_support::FakeResponse;
namespace openai = test_support::openai;
using conversation_fixtures::answer;
using conversation_fixtures::calls;

namespace {

struct LoopTest : ::testing::Test {
    static void SetUpTestSuite() { ASSERT_TRUE(test_support::KeyringSession::ensure()); }
    void SetUp() override { mcp_core::Clock::setInstance(clock); }
    void TearDown() override {
        rig.reset();
        mcp_core::Clock::resetInstance();
    }

    QString lastOf(ChatRole role) const {
        const auto all = rig->ofRole(role);
        return all.empty() ? QString() : all.back().content();
    }

    test_support::TempHome home;
    llm_test::GatewayEnvironment env;
    std::shared_ptr<mcp_core::ManualClock> clock = std::make_shared<mcp_core::ManualClock>();
    FakeLlmProvider provider;
    std::unique_ptr<LoopRig> rig = std::make_unique<LoopRig>();
};

using Conversation_ToolLoop = LoopTest;

// The messages of a request body from the first non-system one on.
Json conversationPart(const Json& body) {
    Json out = Json::array();
    for (const auto& m : body["messages"])
        if (m["role"] != "system") out.push_back(m);
    return out;
}

} // namespace

TEST_F(Conversation_ToolLoop, RealToolsRunAndTheNextRequestCarriesTheirCallsAndResults) {
    QTemporaryDir workspace;
    auto server = norbrel::InternalMcpRegistry::instance().create(QStringLiteral("coding_tools"));
    ASSERT_TRUE(server);
    await(server->initialize(Json{{"workspace", workspace.path().toStdString()}}));
    auto coding = std::make_shared<norbrel::InternalMcpClientAdapter>(server);
    await(coding->connect());
    rig->manager->registerClient({QStringLiteral("internal_coding_tools"), coding, server->displayName()});

    test_support::ServerEverything everything;
    ASSERT_TRUE(everything.start()) << everything.error().toStdString();
    auto remote = std::make_shared<norbrel::MCPClient>(everything.endpointUrl());
    await(remote->connect());
    rig->manager->registerClient({QStringLiteral("everything"), remote, std::nullopt});

    auto chat = rig->start(provider);
    provider.enqueue(calls({{"call_w", "fs_write_file", R"({"path":"notes/a.txt","content":"hello"})"},
                            {"call_e", "echo", R"({"message":"over HTTP"})"}}));
    provider.enqueue(calls(
        {{"call_r", "fs_read_file", R"({"path":"notes/a.txt"})"},
         {"call_t", "terminal_exec", R"({"command":"bash -c 'echo $((6 * 7)) from bash ${BASH_VERSINFO[0]}'"})"}}));
    provider.enqueue(answer("The note says hello."));
    await(chat->sendMessage("Write a note, echo, read it back and compute"));

    ASSERT_EQ(provider.requestCount(), 3);
    QFile note(workspace.filePath("notes/a.txt"));
    ASSERT_TRUE(note.open(QIODevice::ReadOnly));
    EXPECT_EQ(note.readAll(), "hello");

    const auto toolMessages = rig->ofRole(ChatRole::tool);
    ASSERT_EQ(toolMessages.size(), 4u);
    EXPECT_EQ(toolMessages[1].toolResult()->content().front().text(), QString("Echo: over HTTP"));
    EXPECT_TRUE(toolMessages[2].toolResult()->content().front().text()->contains("hello"));
    EXPECT_TRUE(
        toolMessages[3].toolResult()->content().front().text()->contains(QRegularExpression("42 from bash [0-9]+")))
        << toolMessages[3].toolResult()->content().front().text()->toStdString();

    // The gateway rebuilds each call from its tool message.
    const Json second = conversationPart(Json::parse(provider.requests()[1].body.toStdString()));
    const auto instruction = [](const std::string& tool) {
        return "\n\n[Instruction: Tool \"" + tool +
               "\" executed successfully. The data above is complete. Do NOT "
               "call \"" +
               tool +
               "\" again with the same parameters. Immediately process this data to answer the user "
               "request or call the next step tool.]";
    };
    Json expected = Json::parse(R"([
        {"role":"user","content":"Write a note, echo, read it back and compute"},
        {"role":"assistant","tool_calls":[{"id":"call_w","type":"function","function":{"name":"fs_write_file",
            "arguments":"{\"path\":\"notes/a.txt\",\"content\":\"hello\"}"}}]},
        {"role":"tool","tool_call_id":"call_w","content":""},
        {"role":"assistant","tool_calls":[{"id":"call_e","type":"function","function":{"name":"echo",
            "arguments":"{\"message\":\"over HTTP\"}"}}]},
        {"role":"tool","tool_call_id":"call_e","content":""}])");
    expected[2]["content"] = "Successfully wrote 1 lines to notes/a.txt." + instruction("fs_write_file");
    expected[4]["content"] = "Echo: over HTTP" + instruction("echo");
    EXPECT_EQ(second, expected) << second.dump(2);
    EXPECT_EQ(toolMessages[0].content(), QString(R"(Called tool: fs_write_file)"
                                                 "\n"
                                                 R"(Arguments: {"path":"notes/a.txt","content":"hello"})"));
    EXPECT_EQ(lastOf(ChatRole::assistant), "The note says hello.");
    EXPECT_EQ(chat->processingType(), ProcessingType::none);

    remote->dispose();
    coding->dispose();
}

TEST_F(Conversation_ToolLoop, ASecondIdenticalCallIsInterceptedAndTheNextTurnHasNoToolsButTheHint) {
    rig->setTools(toolsNamed({"lookup", "other"}));
    auto chat = rig->start(provider);
    provider.enqueue(calls({{"call_1", "lookup", R"({"q":"x"})"},
                            {"call_2", "lookup", R"({"q":"x"})"},
                            {"call_3", "other", R"({"q":"never"})"}}));
    provider.enqueue(answer("Final from the results"));
    await(chat->sendMessage("Look it up"));

    EXPECT_EQ(rig->tools->calledNames(), QStringList{"lookup"}) << "the repeat ends the batch";
    ASSERT_EQ(provider.requestCount(), 2);
    const Json body = provider.lastJson();
    EXPECT_FALSE(body.contains("tools")) << body.dump();
    EXPECT_EQ(body["messages"].back()["role"], "user");
    EXPECT_EQ(body["messages"].back()["content"],
              "The tool \"lookup\" has already been successfully executed with these parameters. Do NOT call this "
              "tool or any other tool again. Use the tool results in the history to write your final response now.");
    const auto tools = rig->ofRole(ChatRole::tool);
    ASSERT_EQ(tools.size(), 2u);
    EXPECT_EQ(tools[1].id(), "call_2");
    const Json note = Json::parse(tools[1].content().toStdString());
    EXPECT_EQ(note["tool"], "lookup");
    EXPECT_EQ(note["id"], "call_2");
    EXPECT_EQ(note["tool_executed"], true);
    EXPECT_TRUE(QString::fromStdString(note["tool_result"].get<std::string>())
                    .startsWith("The tool \"lookup\" was already executed successfully"));
    EXPECT_EQ(lastOf(ChatRole::assistant), "Final from the results");
}

TEST_F(Conversation_ToolLoop, TheTenthBatchEndsTheRequestWithoutAnEleventhTurn) {
    rig->setTools(toolsNamed({"lookup"}));
    auto chat = rig->start(provider);
    for (int i = 0; i < 11; ++i)
        provider.enqueue(calls({{"call_" + std::to_string(i), "lookup", R"({"q":")" + std::to_string(i) + R"("})"}}));
    await(chat->sendMessage("Keep looking"));

    EXPECT_EQ(provider.requestCount(), 10);
    EXPECT_EQ(rig->tools->calls.size(), 10u) << "the 10th batch still runs its tools";
    EXPECT_TRUE(chat->messages().back().content().startsWith("⚠️ **Maximum Tool Iteration Limit Reached**"));
    EXPECT_EQ(chat->messages().back().role(), ChatRole::system);
    EXPECT_EQ(chat->_toolIterationCount, 0);
    EXPECT_EQ(chat->processingType(), ProcessingType::none);
}

TEST_F(Conversation_ToolLoop, AFailedTurnAnywhereInTheLoopIsTheRequestsErrorAndItsNotesStay) {
    struct Case {
        const char* why;
        std::vector<FakeResponse> answers;
        const char* note; // the start of the note the loop leaves
    };
    const auto failing = openai::errorResponse(400, "context length exceeded");
    const std::vector<Case> cases = {
        {"the turn after a batch",
         {calls({{"c1", "lookup", R"({"q":"a"})"}}), failing},
         "⚠️ **Critical Error During Tool Execution**"},
        {"the forced turn after a repeated call",
         {calls({{"c1", "lookup", R"({"q":"a"})"}, {"c2", "lookup", R"({"q":"a"})"}}), failing},
         "⚠️ **Stopped a repeated tool loop**"},
        {"the second turn after two batches",
         {calls({{"c1", "lookup", R"({"q":"a"})"}}), calls({{"c2", "lookup", R"({"q":"b"})"}}), failing},
         "⚠️ **Critical Error During Tool Execution**"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        rig = std::make_unique<LoopRig>();
        rig->setTools(toolsNamed({"lookup"}));
        FakeLlmProvider fake;
        auto chat = rig->start(fake);
        for (const auto& a : c.answers) fake.enqueue(a);
        await(chat->sendMessage("Look it up"));
        EXPECT_EQ(fake.requestCount(), static_cast<int>(c.answers.size()));
        EXPECT_TRUE(chat->lastTurnError().failed);
        EXPECT_TRUE(chat->lastTurnError().text.contains("context length exceeded"))
            << chat->lastTurnError().text.toStdString();
        EXPECT_TRUE(
            norbrel::failedTurnOutput(chat->lastTurnError().text).startsWith("AI Error: OpenAI-compatible provider"))
            << norbrel::failedTurnOutput(chat->lastTurnError().text).toStdString();
        EXPECT_TRUE(chat->messages().back().content().startsWith(QString::fromUtf8(c.note)))
            << chat->messages().back().content().toStdString();
        EXPECT_EQ(chat->processingType(), ProcessingType::none);

        // The next request of the conversation starts clean.
        fake.enqueue(answer("All good"));
        await(chat->sendMessage("Again"));
        EXPECT_FALSE(chat->lastTurnError().failed);
    }

    // A failed batch and the iteration limit are no failed turns.
    rig = std::make_unique<LoopRig>();
    rig->setTools(toolsNamed({"lookup"}));
    auto chat = rig->start(provider);
    provider.enqueue(calls({{"c1", "nowhere", "{}"}}));
    await(chat->sendMessage("Call something unknown"));
    const auto& all = chat->messages();
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const norbrel_api::ChatMessage& m) {
        return m.content().startsWith("❌ **Tool execution failed**");
    }));
    EXPECT_FALSE(chat->lastTurnError().failed);
}

TEST_F(Conversation_ToolLoop, TheSizeGuardCancelsOnlyAboveItsLimit) {
    // 40 characters outside the base64 alphabet, so shaping leaves them.
    const QString output = QString("result, ").repeated(5);
    struct Case {
        std::int64_t limit;
        bool cancelled;
    };
    for (const Case c : {Case{40, false}, Case{39, true}, Case{0, false}}) {
        SCOPED_TRACE(c.limit);
        rig = std::make_unique<LoopRig>();
        rig->setTools(toolsNamed({"lookup"}));
        rig->tools->answer = [&](const QString&, const Json&) { return textResult(output); };
        const int before = provider.requestCount();
        auto chat = rig->start(provider);
        rig->gateway->applySessionLimits(std::nullopt, c.limit, std::nullopt);
        provider.enqueue(calls({{"call_1", "lookup", R"({"q":"x"})"}}));
        if (!c.cancelled) provider.enqueue(answer("Done"));
        await(chat->sendMessage("Look it up"));

        EXPECT_EQ(provider.requestCount() - before, c.cancelled ? 1 : 2);
        EXPECT_EQ(chat->processingType(), ProcessingType::none);
        const auto& last = chat->messages().back();
        if (!c.cancelled) {
            EXPECT_EQ(last.content(), "Done");
            continue;
        }
        EXPECT_EQ(last.role(), ChatRole::assistant);
        EXPECT_EQ(last.content(),
                  "WARNING: Tool output too large (40 chars, limit: 39 chars). Conversation cancelled "
                  "to prevent excessive token usage.");
        ASSERT_TRUE(last.toolResult());
        EXPECT_TRUE(last.toolResult()->isError());
        const QString text = *last.toolResult()->content().front().text();
        EXPECT_TRUE(
            text.startsWith("TOOL OUTPUT TOO LARGE\n\nThe tool \"lookup\" returned 40 characters, which "
                            "exceeds the configured limit of 39 characters."));
        EXPECT_TRUE(text.endsWith("Current limit: 39 characters (~10 tokens)")) << text.toStdString();
    }
}

TEST_F(Conversation_ToolLoop, TheToolCodeFormRunsNothingAndAsksAgain) {
    rig->setTools(toolsNamed({"lookup"}));
    auto chat = rig->start(provider);
    provider.enqueue(calls({{"call_1", "lookup", R"({"q":"x"})"}}, R"x({"tool_code": "print(lookup(q='x'))"})x"));
    provider.enqueue(answer("Sorry, here it is"));
    await(chat->sendMessage("Look it up"));

    EXPECT_TRUE(rig->tools->calls.empty());
    const auto tools = rig->ofRole(ChatRole::tool);
    ASSERT_EQ(tools.size(), 1u);
    EXPECT_EQ(tools[0].content(), "Invalid tool format detected. Please retry with correct \"tool_call\" format.");
    ASSERT_TRUE(tools[0].toolResult());
    EXPECT_TRUE(tools[0].toolResult()->isError());
    EXPECT_TRUE(tools[0].toolResult()->content().front().text()->startsWith("ERROR: You used the WRONG format! \n\n"));
    EXPECT_EQ(provider.requestCount(), 2);
    EXPECT_EQ(lastOf(ChatRole::assistant), "Sorry, here it is");
}

TEST_F(Conversation_ToolLoop, PrefixesAreRemovedOnceInTheirOrder) {
    rig->setTools(toolsNamed({"get_all_devices", "create_line_plot", "x"}));
    auto chat = rig->start(provider);
    provider.enqueue(calls({{"c1", "Ostrel.get_all_devices", R"({"q":"1"})"},
                            {"c2", "matplotlib.create_line_plot", R"({"q":"2"})"},
                            {"c3", "Ostrel.matplotlib.x", R"({"q":"3"})"},
                            {"c4", "x.Ostrel.y", R"({"q":"4"})"}}));
    await(chat->sendMessage("Go"));

    EXPECT_EQ(rig->tools->calledNames(), (QStringList{"get_all_devices", "create_line_plot", "x"}));
    const auto tools = rig->ofRole(ChatRole::tool);
    ASSERT_EQ(tools.size(), 4u);
    EXPECT_EQ(tools[0].lastCalledToolName(), QString("get_all_devices"));
    EXPECT_EQ(tools[3].content(),
              "Tool error: \"x.Ostrel.y\" is not available. Please use one of the available tools.");
}

TEST_F(Conversation_ToolLoop, AnUnknownToolListsTenNamesAndTheBatchFailsInThePlaceholder) {
    rig->setTools(toolsNamed(numberedNames(11)));
    auto chat = rig->start(provider);
    provider.enqueue(calls({{"c1", "nope", R"({"q":"x"})"}, {"c2", "tool_03", R"({"q":"y"})"}}));
    await(chat->sendMessage("Go"));

    EXPECT_EQ(rig->tools->calledNames(), QStringList{"tool_03"}) << "the other calls still run";
    EXPECT_EQ(provider.requestCount(), 1) << "a failed batch starts no turn";
    const QString error =
        "Error: Tool \"nope\" does not exist. Available tools: tool_00, tool_01, tool_02, tool_03, "
        "tool_04, tool_05, tool_06, tool_07, tool_08, tool_09...";
    const auto tools = rig->ofRole(ChatRole::tool);
    ASSERT_FALSE(tools.empty());
    EXPECT_EQ(tools[0].toolResult()->content().front().text(), error);
    // The announcement of the calls became the failure.
    const auto placeholder = std::find_if(
        chat->messages().begin(), chat->messages().end(),
        [](const norbrel_api::ChatMessage& m) { return m.content().startsWith("❌ **Tool execution failed**"); });
    ASSERT_NE(placeholder, chat->messages().end());
    EXPECT_EQ(placeholder->content(), "❌ **Tool execution failed**\n\n" + error);
    EXPECT_EQ(placeholder->role(), ChatRole::system);
    EXPECT_LT(placeholder - chat->messages().begin(), std::ptrdiff_t(chat->messages().size()) - 2)
        << "replaced in place, before the tool messages";
    EXPECT_EQ(chat->processingType(), ProcessingType::none);
}

TEST_F(Conversation_ToolLoop, AValidationFailureIsRecoverableOnceAndTheModelTriesAgain) {
    rig->setTools(toolsNamed({"lookup"}));
    auto chat = rig->start(provider);
    provider.enqueue(calls({{"c1", "lookup", R"({})"}}));
    provider.enqueue(calls({{"c2", "lookup", R"({"q":"now right"})"}}));
    provider.enqueue(answer("Found it"));
    await(chat->sendMessage("Look it up"));

    ASSERT_EQ(provider.requestCount(), 3);
    const auto tools = rig->ofRole(ChatRole::tool);
    ASSERT_EQ(tools.size(), 2u);
    EXPECT_TRUE(tools[0].content().startsWith("[RECOVERABLE]")) << tools[0].content().toStdString();
    EXPECT_TRUE(tools[0].toolResult()->isError());
    EXPECT_EQ(rig->tools->calls.size(), 1u);
    EXPECT_EQ(rig->tools->calls[0].arguments, Json({{"q", "now right"}}));
    // The second request showed the model its mistake.
    const QString second = QString::fromUtf8(provider.requests()[1].body);
    EXPECT_TRUE(second.contains("[RECOVERABLE]"));
    EXPECT_EQ(lastOf(ChatRole::assistant), "Found it");
}

TEST_F(Conversation_ToolLoop, AStepRefusesOtherToolsDirectlyAndThroughTheMetaCall) {
    rig->setTools(toolsNamed({"lookup", "other", "third"}));
    auto chat = rig->start(provider);
    provider.enqueue(calls({{"c1", "other", R"({"q":"x"})"},
                            {"c2", "mcp_call_tool", R"({"tool_name":"other","arguments":{"q":"y"}})"},
                            {"c3", "lookup", R"({"q":"z"})"}}));
    await(chat->sendMessage("++#++[NT:lookup|third]\nUse the lookup"));

    EXPECT_EQ(rig->tools->calledNames(), QStringList{"lookup"});
    const auto tools = rig->ofRole(ChatRole::tool);
    ASSERT_EQ(tools.size(), 3u);
    EXPECT_EQ(tools[0].toolResult()->content().front().text(),
              QString("Error: Tool \"other\" does not exist. Available tools: lookup, third"));
    EXPECT_EQ(tools[1].toolResult()->content().front().text(),
              QString("Error: Tool \"mcp_call_tool\" does not exist. Available tools: lookup, third"));
    const Json offered = Json::parse(provider.requests()[0].body.toStdString())["tools"];
    ASSERT_EQ(offered.size(), 2u) << "only the step's tools were offered";
    EXPECT_EQ(chat->processingType(), ProcessingType::none);
}

TEST_F(Conversation_ToolLoop, AMetaCallRunsItsFuzzyTargetCheckedAgainstTheTargetsSchema) {
    // More than 25 tools: the meta tools are what the model is offered.
    auto list = toolsNamed(numberedNames(25, "filler"));
    list.push_back(toolWithSchema("get_weather_forecast",
                                  R"({"type":"object","properties":{"days":{"type":"integer"}},"required":["days"]})"));
    rig->setTools(list);
    auto chat = rig->start(provider);
    provider.enqueue(
        calls({{"c1", "mcp_call_tool", R"({"tool_name":"weather_forecast","arguments":{"days":"soon"}})"}}));
    provider.enqueue(calls({{"c2", "mcp_call_tool", R"({"tool_name":"weather_forecast","arguments":{"days":"3"}})"}}));
    provider.enqueue(answer("Three days of sun"));
    await(chat->sendMessage("Weather?"));

    const Json offered = Json::parse(provider.requests()[0].body.toStdString())["tools"];
    ASSERT_EQ(offered.size(), 2u);
    ASSERT_EQ(rig->tools->calls.size(), 1u);
    EXPECT_EQ(rig->tools->calls[0].tool, "get_weather_forecast");
    EXPECT_EQ(rig->tools->calls[0].arguments, Json({{"days", 3}})) << "coerced by the target's schema";
    const auto tools = rig->ofRole(ChatRole::tool);
    ASSERT_EQ(tools.size(), 2u);
    EXPECT_TRUE(tools[0].content().startsWith("[RECOVERABLE]")) << tools[0].content().toStdString();
    EXPECT_TRUE(tools[0].content().contains("days")) << tools[0].content().toStdString();
    EXPECT_EQ(tools[1].content(), "Called tool: get_weather_forecast\nArguments: {\"days\":3}");
    EXPECT_EQ(lastOf(ChatRole::assistant), "Three days of sun");
}
