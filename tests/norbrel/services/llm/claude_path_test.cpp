// The Claude path against a fake Anthropic Messages server: the request as
// sent (golden bodies, key order kept), whole and streamed answers cut at
// every few bytes, failures, and the configuration with the real keyring.
#include "tests/norbrel/services/llm/provider_fixtures.h"

#include "norbrel/platform/secure_storage.h"
#include "norbrel/services/llm/claude_path.h"

#include "tests/support/error_of.h"
#include "tests/support/keyring_session.h"

#include <gtest/gtest.h>

using namespace llm_test;
using norbrel::ClaudePath;
using norbrel::LLMProvider;
using test_support::await;
using test_support::Chunking;
using test_support::errorOf;
using test_support::FakeLlmProvider;
namespace anthropic = test_support::anthropic;

namespace {

class Llm_ClaudePath : public ::testing::Test {
protected:
    GatewayEnvironment env;
    FakeLlmProvider fake{"/v1/messages"};
    ProviderScope scope{fake.baseUrl()};
    std::shared_ptr<TestGateway> gw = std::make_shared<TestGateway>();
    std::shared_ptr<ClaudePath> path = std::make_shared<ClaudePath>("sk-ant-test", fake.baseUrl());

    void SetUp() override { gw->installProviderPath(LLMProvider::claude, path, "claude-sonnet-4.5"); }

    LLMResponse turn(std::vector<ChatMessage> messages, std::optional<std::vector<MCPTool>> tools = std::nullopt,
                     std::optional<std::int64_t> maxTokens = std::nullopt, norbrel::StreamChunkCallback stream = {}) {
        LlmTurn t;
        t.messages = std::move(messages);
        t.tools = std::move(tools);
        t.maxTokens = maxTokens;
        t.temperature = 0.3;
        t.onStreamChunk = std::move(stream);
        return await(path->generate(*gw, std::move(t)));
    }
};

QString resultOf(const ChatMessage& m) { return norbrel::LLMService::_truncateLargeToolResults(m).trimmed(); }

// `pattern` with each "@name@" (quotes included) replaced by the JSON text of its value.
std::string fill(std::string pattern, const std::vector<std::pair<std::string, QString>>& values) {
    for (const auto& [name, value] : values) {
        const std::string marker = "\"@" + name + "@\"";
        const auto at = pattern.find(marker);
        if (at != std::string::npos) pattern.replace(at, marker.size(), Json(value.toStdString()).dump());
    }
    return Json::parse(pattern).dump();
}

} // namespace

TEST_F(Llm_ClaudePath, GoldenRequestOfAToolConversation) {
    const auto weather = toolMessage("toolu_1", "weather", R"({"city":"Berlin"})", "12 °C");
    const auto forecast = toolMessage("toolu_2", "forecast", R"({"city":"Berlin","days":2})", "rain");
    const auto anonymous = toolMessage("  ", "lookup", R"({})", "found");
    const auto noArguments = message(ChatRole::tool, "Called tool: ping", "toolu_3");
    fake.enqueue(anthropic::messageResponse({"It rains."}));

    turn({systemMessage("You are terse."), user("Weather in Berlin?"),
          assistant("Calling tools to retrieve the requested information..."), weather, forecast,
          assistant("Calling additional tools..."), anonymous, noArguments, assistant("It rains.")},
         std::vector<MCPTool>{
             toolWithSchema(
                 "weather",
                 Json::parse(R"({"type":"object","properties":{"city":{"type":"string"}},"required":["city"]})"),
                 QString("Current weather")),
             toolWithSchema("noschema", std::nullopt),
             toolWithSchema("untyped", Json::parse(R"({"properties":{"n":{"type":"integer"}}})"), QString("u"))});

    const auto request = fake.lastRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/messages");
    EXPECT_EQ(request.header("x-api-key"), "sk-ant-test");
    EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(
        request.body.toStdString(),
        fill(R"({
      "model": "claude-sonnet-4.5",
      "messages": [
        {"role": "user", "content": "Weather in Berlin?"},
        {"role": "assistant", "content": [{"type": "tool_use", "id": "toolu_1", "name": "weather", "input": {"city": "Berlin"}}]},
        {"role": "user", "content": [{"type": "tool_result", "tool_use_id": "toolu_1", "content": [{"type": "text", "text": "@r1@"}]}]},
        {"role": "assistant", "content": [{"type": "tool_use", "id": "toolu_2", "name": "forecast", "input": {"city": "Berlin", "days": 2}}]},
        {"role": "user", "content": [{"type": "tool_result", "tool_use_id": "toolu_2", "content": [{"type": "text", "text": "@r2@"}]}]},
        {"role": "user", "content": "@r3@"},
        {"role": "assistant", "content": [{"type": "tool_use", "id": "toolu_3", "name": "ping", "input": {}}]},
        {"role": "user", "content": [{"type": "tool_result", "tool_use_id": "toolu_3", "content": [{"type": "text", "text": "Called tool: ping"}]}]},
        {"role": "assistant", "content": "It rains."}
      ],
      "max_tokens": 4096,
      "system": "You are terse.",
      "temperature": 0.3,
      "tools": [
        {"name": "weather", "description": "Current weather", "input_schema": {"type": "object", "properties": {"city": {"type": "string"}}, "required": ["city"]}},
        {"name": "noschema", "description": "", "input_schema": {"type": "object", "properties": {}}},
        {"name": "untyped", "description": "u", "input_schema": {"type": "object", "properties": {"n": {"type": "integer"}}}}
      ]
    })",
             {{"r1", resultOf(weather)}, {"r2", resultOf(forecast)}, {"r3", "Tool result:\n" + resultOf(anonymous)}}));
}

TEST_F(Llm_ClaudePath, SystemPromptOutputLimitAndToolsTable) {
    struct Case {
        const char* label;
        std::vector<ChatMessage> messages;
        std::optional<std::int64_t> maxTokens;
        std::optional<std::vector<MCPTool>> tools;
        std::optional<std::string> system; // none: no "system" member
        std::int64_t sentMaxTokens;
    };
    const std::vector<Case> cases = {
        {"no system message", {user("hi")}, std::nullopt, std::nullopt, "You are a helpful AI assistant.", 4096},
        {"system of spaces", {systemMessage("   "), user("hi")}, 0, std::vector<MCPTool>{}, std::nullopt, 4096},
        {"first of two system messages",
         {systemMessage("one"), user("hi"), systemMessage("two")},
         300,
         std::nullopt,
         "one",
         300},
        {"limit of one", {user("hi")}, 1, std::nullopt, "You are a helpful AI assistant.", 1},
    };
    for (const auto& c : cases) {
        fake.enqueue(anthropic::messageResponse({"ok"}));
        turn(c.messages, c.tools, c.maxTokens);
        const Json body = fake.lastJson();
        if (c.system) {
            EXPECT_EQ(body.value("system", ""), *c.system) << c.label;
        } else EXPECT_FALSE(body.contains("system")) << c.label;
        EXPECT_EQ(body["max_tokens"], c.sentMaxTokens) << c.label;
        EXPECT_FALSE(body.contains("tools")) << c.label;
        EXPECT_FALSE(body.contains("stream")) << c.label;
        EXPECT_EQ(body["messages"].size(), 1u) << c.label << ": system messages are not sent as messages";
    }
}

TEST_F(Llm_ClaudePath, ImageAttachmentsAndRefusedImageTypes) {
    const QByteArray png("\x89PNG....", 8);
    const Json converted = ClaudePath::_convertToAnthropicMessages(
        {userWithAttachment("", "a.png", "image/png", png), userWithAttachment("see", "n.txt", "text/plain", "x")});
    EXPECT_EQ(converted.dump(), Json::parse(R"([
      {"role": "user", "content": [{"type": "text", "text": ""},
        {"type": "image", "source": {"type": "base64", "media_type": "image/png", "data": ")" +
                                            png.toBase64().toStdString() + R"("}}]},
      {"role": "user", "content": "see"}
    ])")
                                    .dump());

    const std::string error = errorOf(
        [&] { ClaudePath::_convertToAnthropicMessages({userWithAttachment("x", "a.bmp", "image/bmp", "BM")}); });
    EXPECT_EQ(error.rfind("Unsupported image media type: image/bmp", 0), 0u) << error;
    // Raised as it is, before anything is sent.
    const std::string turnError = errorOf([&] { turn({userWithAttachment("x", "a.tiff", "image/tiff", "II")}); });
    EXPECT_NE(turnError.find("image/tiff"), std::string::npos);
    EXPECT_EQ(turnError.find("Claude generation failed"), std::string::npos) << turnError;
    EXPECT_EQ(fake.requestCount(), 0);
}

TEST_F(Llm_ClaudePath, WholeAnswerWithToolUsesUsageAndStopReason) {
    anthropic::Reply reply;
    reply.text = "Let me look.";
    reply.toolUses = {{"toolu_a", "search", Json{{"q", "x"}}}, {"toolu_b", "read", Json::object()}};
    reply.inputTokens = 11;
    reply.outputTokens = 7;
    fake.enqueue(anthropic::messageResponse(reply));

    const auto r = turn({user("hi")}, std::vector<MCPTool>{tool("search"), tool("read")});
    EXPECT_EQ(r.content(), "Let me look.");
    ASSERT_EQ(r.toolCalls().size(), 2u);
    EXPECT_EQ(r.toolCalls()[0], LLMToolCall("search", Json{{"q", "x"}}, QString("toolu_a")));
    EXPECT_EQ(r.toolCalls()[1], LLMToolCall("read", Json::object(), QString("toolu_b")));
    EXPECT_EQ(r.usage(), LLMUsage(11, 7, 18));
    EXPECT_EQ(r.finishReason(), "toolUse");
}

TEST_F(Llm_ClaudePath, StopReasonsInLowerCamelCase) {
    const std::vector<std::pair<std::optional<QString>, QString>> cases = {
        {QString("end_turn"), "endTurn"},
        {QString("max_tokens"), "maxTokens"},
        {QString("model_context_window_exceeded"), "modelContextWindowExceeded"},
        {QString("refusal"), "refusal"},
        {std::nullopt, "stop"},
    };
    for (const auto& [given, word] : cases) EXPECT_EQ(ClaudePath::finishReasonOf(given), word);
}

TEST_F(Llm_ClaudePath, TextOnlyAnswerIsParsedForOfferedToolsOnly) {
    const std::string text = "Sure.\n<tool_call>{\"name\": \"search\", \"arguments\": {\"q\": \"cats\"}}</tool_call>";
    fake.enqueue(anthropic::messageResponse({text}));
    const auto offered = turn({user("hi")}, std::vector<MCPTool>{tool("search")});
    EXPECT_EQ(offered.content().toStdString(), text) << "the whole text stays the content";
    ASSERT_EQ(offered.toolCalls().size(), 1u);
    EXPECT_EQ(offered.toolCalls()[0].name(), "search");
    EXPECT_EQ(offered.toolCalls()[0].arguments(), Json({{"q", "cats"}}));

    fake.enqueue(anthropic::messageResponse({text}));
    EXPECT_TRUE(turn({user("hi")}, std::vector<MCPTool>{tool("other")}).toolCalls().empty());
}

TEST_F(Llm_ClaudePath, StreamJoinsTextAndToolInputAtAnyCut) {
    anthropic::Reply reply;
    reply.text = "Grüße, ich suche 🐈";
    reply.toolUses = {{"toolu_s", "search", Json{{"q", "Katzen ä"}, {"limit", 3}}}};
    reply.inputTokens = 50;
    for (int cut : {1, 7, 64}) {
        fake.enqueue(anthropic::streamResponse(anthropic::streamEvents(reply, 3), Chunking::bytes(cut)));
        QStringList pieces;
        const auto r =
            turn({user("hi")}, std::vector<MCPTool>{tool("search")}, 100, [&](const QString& t) { pieces << t; });
        EXPECT_EQ(r.content(), QString::fromStdString(reply.text)) << cut;
        EXPECT_EQ(pieces.join(""), r.content()) << cut;
        EXPECT_GT(pieces.size(), 1) << cut;
        ASSERT_EQ(r.toolCalls().size(), 1u) << cut;
        EXPECT_EQ(r.toolCalls()[0], LLMToolCall("search", reply.toolUses[0].input, QString("toolu_s"))) << cut;
        EXPECT_EQ(r.usage(), LLMUsage::zero()) << "a streamed answer reports no usage";
        EXPECT_EQ(r.finishReason(), "stop") << "whatever the stream said";
        EXPECT_EQ(fake.lastJson()["stream"], true);
    }
}

TEST_F(Llm_ClaudePath, StreamedToolUseWithBrokenArgumentsIsDroppedWithoutTextParsing) {
    std::vector<QByteArray> events = {
        anthropic::event("message_start", {{"type", "message_start"}, {"message", {{"id", "m"}}}}),
        anthropic::event(
            "content_block_start",
            {{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}}),
        anthropic::event(
            "content_block_delta",
            {{"type", "content_block_delta"},
             {"index", 0},
             {"delta",
              {{"type", "text_delta"}, {"text", "<tool_call>{\"name\":\"search\",\"arguments\":{}}</tool_call>"}}}}),
        anthropic::event("content_block_start",
                         {{"type", "content_block_start"},
                          {"index", 1},
                          {"content_block", {{"type", "tool_use"}, {"id", "t1"}, {"name", "search"}}}}),
        anthropic::event("content_block_delta", {{"type", "content_block_delta"},
                                                 {"index", 1},
                                                 {"delta", {{"type", "input_json_delta"}, {"partial_json", "[1,"}}}}),
        anthropic::event("content_block_delta", {{"type", "content_block_delta"},
                                                 {"index", 1},
                                                 {"delta", {{"type", "input_json_delta"}, {"partial_json", "2]"}}}}),
        // Arguments before their block start still land in one entry.
        anthropic::event("content_block_delta",
                         {{"type", "content_block_delta"},
                          {"index", 2},
                          {"delta", {{"type", "input_json_delta"}, {"partial_json", "{\"a\":1}"}}}}),
        anthropic::event("content_block_start",
                         {{"type", "content_block_start"},
                          {"index", 2},
                          {"content_block", {{"type", "tool_use"}, {"id", "t2"}, {"name", "read"}}}}),
        anthropic::event("message_stop", {{"type", "message_stop"}}),
    };
    fake.enqueue(anthropic::streamResponse(events));
    const auto r =
        turn({user("hi")}, std::vector<MCPTool>{tool("search"), tool("read")}, std::nullopt, [](const QString&) {});
    ASSERT_EQ(r.toolCalls().size(), 1u) << "the [1,2] arguments are dropped and the text is not parsed";
    EXPECT_EQ(r.toolCalls()[0], LLMToolCall("read", Json{{"a", 1}}, QString("t2")));
}

TEST_F(Llm_ClaudePath, FailuresCarryThePathsWord) {
    using test_support::FakeResponse;
    struct Case {
        const char* label;
        std::function<void()> script;
        bool streamed;
        const char* expected; // a part of the message after "Claude generation failed: "
    };
    const auto cutStream = [&] {
        anthropic::Reply reply{"partial answer that never ends"};
        auto events = anthropic::streamEvents(reply, 4);
        events.resize(4); // no message_stop
        auto response = anthropic::streamResponse(events);
        response.dropConnection = true;
        fake.enqueue(response);
    };
    const auto endedEarly = [&] {
        auto events = anthropic::streamEvents(anthropic::Reply{"half"}, 0);
        events.resize(3);
        fake.enqueue(anthropic::streamResponse(events));
    };
    const auto errorEvent = [&] {
        fake.enqueue(anthropic::streamResponse(
            {anthropic::event("message_start", {{"type", "message_start"}, {"message", {{"id", "m"}}}}),
             anthropic::event(
                 "error", {{"type", "error"}, {"error", {{"type", "overloaded_error"}, {"message", "Overloaded"}}}})}));
    };
    const std::vector<Case> cases = {
        {"bad request",
         [&] { fake.enqueue(anthropic::errorResponse(400, "max_tokens too large", "invalid_request_error")); }, false,
         "HTTP 400"},
        {"bad request streamed",
         [&] { fake.enqueue(anthropic::errorResponse(401, "invalid x-api-key", "authentication_error")); }, true,
         "invalid x-api-key"},
        // The transport reports the drop as a closed connection or as a body that
        // simply ended; either way the answer must not pass for complete.
        {"connection dropped mid-stream", cutStream, true, ""},
        {"stream ended without message_stop", endedEarly, true, "message_stop"},
        {"error event in the stream", errorEvent, true, "overloaded_error: Overloaded"},
        {"answer that is not JSON", [&] { fake.enqueue(FakeResponse::text("<html>")); }, false, "FormatException"},
    };
    for (const auto& c : cases) {
        c.script();
        QStringList pieces;
        norbrel::StreamChunkCallback stream;
        if (c.streamed) stream = [&](const QString& t) { pieces << t; };
        const std::string error = errorOf([&] { turn({user("hi")}, std::nullopt, std::nullopt, stream); });
        EXPECT_EQ(error.rfind("Claude generation failed: ", 0), 0u) << c.label << ": " << error;
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.label << ": " << error;
    }
}

TEST_F(Llm_ClaudePath, OverloadedAnswersAreRetriedByTheClient) {
    fake.enqueueRepeated(anthropic::errorResponse(529, "Overloaded"), 2);
    fake.enqueue(anthropic::messageResponse({"finally"}));
    EXPECT_EQ(turn({user("hi")}).content(), "finally");
    EXPECT_EQ(fake.requestCount(), 3);
    ASSERT_EQ(scope.clientWaits.size(), 2u);
    EXPECT_GE(scope.clientWaits[1], scope.clientWaits[0]);

    fake.enqueueRepeated(anthropic::errorResponse(529, "Overloaded"), 4);
    const std::string error = errorOf([&] { turn({user("hi")}); });
    EXPECT_NE(error.find("HTTP 529"), std::string::npos) << "three retries, then the failure: " << error;
    EXPECT_EQ(fake.requestCount(), 7);
}

TEST_F(Llm_ClaudePath, WholeTurnThroughTheGateway) {
    fake.enqueue(anthropic::messageResponse({"Hello there."}));
    norbrel::ChatCompletionOptions options;
    options.maxTokens = 0;
    const auto r = await(gw->generateChatCompletion({user("hi")}, options));
    EXPECT_EQ(r.content(), "Hello there.");
    const Json body = fake.lastJson();
    EXPECT_EQ(body["max_tokens"], 4096);
    EXPECT_EQ(body["temperature"], 0.2) << "the service's temperature when the turn names none";
}

class Llm_ClaudeConfiguration : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(test_support::KeyringSession::ensure()); }
};

TEST_F(Llm_ClaudeConfiguration, ConfigurationStoresKeyAndChoiceAndReadsStoredDefaults) {
    GatewayEnvironment env;
    FakeLlmProvider fake{"/v1/messages"};
    ProviderScope scope{fake.baseUrl()};
    auto store = norbrel::PreferencesStore::instance();
    await(store->setDouble("llm_temperature", 0.65));
    await(store->setInt("llm_max_tokens", 777));
    await(store->setBool("llm_use_simplified_prompts", true));

    auto gw = std::make_shared<TestGateway>();
    int told = 0;
    gw->addListener([&] { ++told; });
    await(gw->initializeClaude("sk-ant-key", "claude-opus-4"));
    EXPECT_EQ(gw->provider(), LLMProvider::claude);
    EXPECT_EQ(gw->model(), "claude-opus-4");
    EXPECT_EQ(gw->temperature(), 0.65);
    EXPECT_EQ(gw->maxTokens(), 777);
    EXPECT_FALSE(gw->useSimplifiedPrompts()) << "Claude reads no display flags";
    EXPECT_GE(told, 1);
    EXPECT_EQ(fake.requestCount(), 0) << "no request is sent by the configuration";
    EXPECT_EQ(await(norbrel::SecureStorage::instance()->read("claude_api_key")), QString("sk-ant-key"));
    EXPECT_TRUE(waitUntil([&] { return store->getString("llm_model") == QString("claude-opus-4"); }));
    EXPECT_EQ(store->getString("llm_provider"), QString("claude"));

    fake.enqueue(anthropic::messageResponse({"ok"}));
    EXPECT_EQ(await(gw->generateChatCompletion({user("hi")})).content(), "ok");
    EXPECT_EQ(fake.lastRequest().header("x-api-key"), "sk-ant-key");
    EXPECT_EQ(fake.lastJson()["max_tokens"], 777);
}
