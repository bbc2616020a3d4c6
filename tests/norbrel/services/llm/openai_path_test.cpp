// The OpenAI path against the scripted provider: request bodies byte for byte,
// the conversation on the wire, whole and streamed answers, errors, and the
// configuration with the test keyring.
#include "tests/norbrel/services/llm/openai_fixtures.h"

#include "norbrel/platform/secure_storage.h"

#include "mcp_core/llm/openai_models.h"

#include "tests/support/error_of.h"
#include "tests/support/keyring_session.h"

#include <gtest/gtest.h>

using namespace llm_test;
using norbrel::LLMProvider;
using norbrel::OpenAIPath;
using norbrel_api::AttachmentType;
using norbrel_api::MCPContent;
using norbrel_api::MCPToolResult;
using norbrel_api::MessageAttachment;
using test_support::FakeResponse;

using test_support::errorOf;

namespace {

struct OpenAIPathTest : ::testing::Test {
    OpenAIPathTest() { mcp_core::openai_models::forgetTemperatureRefusals(); }
    ~OpenAIPathTest() override { mcp_core::openai_models::forgetTemperatureRefusals(); }

    GatewayEnvironment env;
    test_support::FakeLlmProvider provider;
    std::shared_ptr<OpenAIGateway> gw = std::make_shared<OpenAIGateway>();

    std::shared_ptr<OpenAIPath> install(const QString& model) {
        auto path = std::make_shared<OpenAIPath>(clientFor(provider));
        gw->installProviderPath(LLMProvider::openai, path, model);
        return path;
    }
    LLMResponse run(LlmTurn turn) {
        auto path = gw->providerPath(LLMProvider::openai);
        return await(path->generate(*gw, std::move(turn)));
    }
};

MCPTool searchTool() {
    return MCPTool("search", QString("does search"),
                   Json{{"type", "object"}, {"properties", {{"q", {{"type", "string"}}}}}});
}

ChatMessage toolMessage(const QString& id, const QString& content, const QString& result,
                        std::optional<QString> lastTool = std::nullopt) {
    return message(ChatRole::tool, content, id)
        .withToolResult(MCPToolResult({MCPContent::textBlock(result)}))
        .withLastCalledToolName(std::move(lastTool));
}

} // namespace

using Llm_OpenAIPath = OpenAIPathTest;

// ---- the request ----

TEST_F(Llm_OpenAIPath, GoldenRequestBody) {
    install("gpt-5-mini");
    gw->setServiceTier(QString("flex"));
    gw->setReasoningEffort(QString("low"));
    provider.enqueue(fake::completionResponse({}));
    run(makeTurn({systemMessage("Be brief."), user("Find cats")}, std::vector<MCPTool>{searchTool()}, 2000, 0.3));

    // The cache key is fixed for a prompt: a seeded or per-run hash would change it.
    EXPECT_EQ(norbrel::_hashString("Be brief."), norbrel::_hashString(QString("Be brief.")));
    EXPECT_EQ(provider.lastBody().toStdString(),
              R"({"model":"gpt-5-mini","messages":[{"role":"system","content":"Be brief."},)"
              R"({"role":"user","content":"Find cats"}],"max_completion_tokens":2000,"service_tier":"flex",)"
              R"("tools":[{"type":"function","function":{"name":"search","description":"does search",)"
              R"("parameters":{"type":"object","properties":{"q":{"type":"string"}}}}}],"reasoning_effort":"low",)"
              R"("prompt_cache_key":"norbrel-openai-)" +
                  norbrel::_hashString("Be brief.").toStdString() + R"(","prompt_cache_retention":"in_memory"})");
    EXPECT_EQ(provider.lastRequest().header("Authorization"), "Bearer sk-test");
    EXPECT_EQ(provider.lastRequest().path, "/v1/chat/completions");
}

TEST_F(Llm_OpenAIPath, RequestFieldsFollowModelLimitTierToolsAndPrompt) {
    struct Case {
        const char* label;
        QString model;
        std::optional<std::int64_t> limit;
        std::optional<QString> tier;
        bool tools;
        QString system;
        std::vector<std::string> keys;
    };
    const std::vector<std::string> plain = {"model", "messages", "temperature"};
    const std::vector<Case> cases = {
        {"newer model takes max_completion_tokens",
         "gpt-5-mini",
         2000,
         {},
         false,
         "S",
         {"model", "messages", "max_completion_tokens"}},
        {"gpt-4o is newer",
         "gpt-4o-mini",
         10,
         {},
         false,
         "S",
         {"model", "messages", "max_completion_tokens", "temperature"}},
        {"o3 is newer", "o3-mini", 10, {}, false, "S", {"model", "messages", "max_completion_tokens"}},
        {"gpt-4.1 takes max_tokens",
         "gpt-4.1",
         2000,
         {},
         false,
         "S",
         {"model", "messages", "max_tokens", "temperature"}},
        {"the marker is case-sensitive",
         "GPT-5",
         2000,
         {},
         false,
         "S",
         {"model", "messages", "max_tokens", "temperature"}},
        {"limit 0 sends neither", "gpt-5-mini", 0, {}, false, "S", {"model", "messages"}},
        {"no limit sends neither", "gpt-4.1", std::nullopt, {}, false, "S", plain},
        {"tier auto is not sent", "gpt-4.1", {}, QString("auto"), false, "S", plain},
        {"tier flex is sent",
         "gpt-4.1",
         {},
         QString("flex"),
         false,
         "S",
         {"model", "messages", "service_tier", "temperature"}},
        {"tools and a system prompt send the cache key",
         "gpt-4.1",
         {},
         {},
         true,
         "S",
         {"model", "messages", "temperature", "tools", "prompt_cache_key", "prompt_cache_retention"}},
        {"tools with an empty system prompt send no key",
         "gpt-4.1",
         {},
         {},
         true,
         "",
         {"model", "messages", "temperature", "tools"}},
    };
    for (const auto& c : cases) {
        install(c.model);
        gw->setServiceTier(c.tier);
        provider.enqueue(fake::completionResponse({}));
        std::optional<std::vector<MCPTool>> tools;
        if (c.tools) tools = std::vector<MCPTool>{searchTool()};
        run(makeTurn({systemMessage(c.system), user("hi")}, tools, c.limit));
        const Json body = provider.lastJson();
        EXPECT_EQ(keysOf(body), c.keys) << c.label;
        if (body.contains("max_completion_tokens") || body.contains("max_tokens")) {
            EXPECT_EQ(body.value("max_completion_tokens", body.value("max_tokens", 0)), *c.limit) << c.label;
        }
        if (body.contains("prompt_cache_retention")) {
            EXPECT_EQ(body["prompt_cache_retention"], "in_memory");
        }
    }
}

// Reasoning models take no temperature but their default: left out by name,
// and once more without it when a model refuses it anyway.
TEST_F(Llm_OpenAIPath, TemperatureGoesOnlyToModelsThatTakeIt) {
    const std::pair<const char*, const char*> golden[] = {
        {"gpt-5-mini",
         R"({"model":"gpt-5-mini","messages":[{"role":"user","content":"hi"}],"max_completion_tokens":50})"},
        {"o3-mini", R"({"model":"o3-mini","messages":[{"role":"user","content":"hi"}],"max_completion_tokens":50})"},
        {"gpt-5-chat-latest", R"({"model":"gpt-5-chat-latest","messages":[{"role":"user","content":"hi"}],)"
                              R"("max_completion_tokens":50,"temperature":0.7})"},
        {"gpt-4o", R"({"model":"gpt-4o","messages":[{"role":"user","content":"hi"}],"max_completion_tokens":50,)"
                   R"("temperature":0.7})"},
        {"gpt-4.1", R"({"model":"gpt-4.1","messages":[{"role":"user","content":"hi"}],"max_tokens":50,)"
                    R"("temperature":0.7})"},
    };
    for (const auto& [model, body] : golden) {
        install(model);
        provider.enqueue(fake::completionResponse({}));
        run(makeTurn({user("hi")}, std::nullopt, 50, 0.7));
        EXPECT_EQ(provider.lastBody().toStdString(), body) << model;
    }
}

TEST_F(Llm_OpenAIPath, ARefusedTemperatureIsDroppedOnceAndRemembered) {
    install("reasoner-deployment");
    provider.enqueue(fake::errorResponse(400,
                                         "Unsupported value: 'temperature' does not support 0.7 with this model. "
                                         "Only the default (1) value is supported."));
    fake::Reply reply;
    reply.content = "done";
    provider.enqueue(fake::completionResponse(reply));
    EXPECT_EQ(run(makeTurn({user("hi")}, std::nullopt, std::nullopt, 0.7)).content(), "done");
    ASSERT_EQ(provider.requestCount(), 2);
    EXPECT_EQ(provider.bodies()[0].toStdString(),
              R"({"model":"reasoner-deployment","messages":[{"role":"user","content":"hi"}],"temperature":0.7})");
    EXPECT_EQ(provider.bodies()[1].toStdString(),
              R"({"model":"reasoner-deployment","messages":[{"role":"user","content":"hi"}]})");

    // The next turn of that model, here streamed, leaves it out from the start.
    auto streamed = makeTurn({user("hi")});
    QStringList pieces;
    streamed.onStreamChunk = [&](const QString& piece) { pieces << piece; };
    provider.enqueue(fake::streamResponse(fake::streamChunks(reply)));
    EXPECT_EQ(run(std::move(streamed)).content(), "done");
    EXPECT_EQ(provider.requestCount(), 3);
    EXPECT_FALSE(provider.lastJson().contains("temperature"));

    // A streamed turn is opened once more, and what it says arrives once.
    install("second-deployment");
    provider.enqueue(
        fake::errorResponse(400, "Unsupported parameter: 'temperature' is not supported with this model."));
    provider.enqueue(fake::streamResponse(fake::streamChunks(reply)));
    auto again = makeTurn({user("hi")});
    pieces.clear();
    again.onStreamChunk = [&](const QString& piece) { pieces << piece; };
    EXPECT_EQ(run(std::move(again)).content(), "done");
    EXPECT_EQ(joined(pieces), "done");
    EXPECT_EQ(provider.requestCount(), 5);
    EXPECT_FALSE(provider.lastJson().contains("temperature"));

    // Any other refusal is not repeated, and other models keep their temperature.
    install("gpt-4.1");
    provider.enqueue(fake::errorResponse(400, "Invalid 'temperature': decimal above maximum value."));
    EXPECT_NE(errorOf([&] { run(makeTurn({user("hi")}, std::nullopt, std::nullopt, 7.0)); }).find("HTTP 400"),
              std::string::npos);
    EXPECT_EQ(provider.requestCount(), 6);
    provider.enqueue(fake::completionResponse(reply));
    run(makeTurn({user("hi")}));
    EXPECT_TRUE(provider.lastJson().contains("temperature"));
}

TEST_F(Llm_OpenAIPath, ToolsWithoutDescriptionOrSchemaAndForcedNoTools) {
    install("gpt-4.1");
    provider.enqueue(fake::completionResponse({}));
    run(makeTurn({user("hi")}, std::vector<MCPTool>{MCPTool("bare")}));
    EXPECT_EQ(provider.lastJson()["tools"].dump(),
              R"([{"type":"function","function":{"name":"bare","description":"No description provided",)"
              R"("parameters":{"type":"object","properties":{}}}}])");

    provider.enqueue(fake::completionResponse({}));
    auto forced = makeTurn({systemMessage("S"), user("hi")}, std::vector<MCPTool>{searchTool()});
    forced.forceNoToolCalls = true;
    run(std::move(forced));
    EXPECT_FALSE(provider.lastJson().contains("tools"));
    EXPECT_FALSE(provider.lastJson().contains("prompt_cache_key"));
}

// ---- the conversation on the wire ----

TEST(Llm_OpenAIMessages, ConversationGolden) {
    const std::vector<MessageAttachment> files{
        MessageAttachment("a1", AttachmentType::document, std::nullopt, "r.pdf", 3, "application/pdf",
                          QByteArray("%PD")),
        MessageAttachment("a2", AttachmentType::image, std::nullopt, "p.png", 3, "image/png", QByteArray("PNG"))};
    const std::vector<ChatMessage> conversation = {
        systemMessage("Rules"),
        // The PDF was inlined as text before the turn; only the image travels as a part.
        user("read this\n[r.pdf]\nbody").withAttachments(files),
        message(ChatRole::assistant, "Calling tools: search"),
        message(ChatRole::assistant, "Calling additional tools"),
        toolMessage(" call_1 ", "Called tool: search\nArguments: {\"q\": \"cats\", \"n\": {\"x\": 1}}", " 3 cats "),
        toolMessage("call_2", "Called tool:  fetch  \nArguments: [1]", "page", QString(" reader ")),
        toolMessage("call_3", "no header at all", "r3"),
        toolMessage("  ", "Called tool: search\nArguments: {}", "loose result"),
        message(ChatRole::assistant, "Found 3 cats."),
    };
    // Tool results travel as the shrinking step leaves them, trimmed.
    auto shrunk = [&](int i) {
        return Json(norbrel::LLMService::_truncateLargeToolResults(conversation[i]).trimmed().toStdString()).dump();
    };
    EXPECT_EQ(norbrel::_convertToOpenAIMessages(conversation).dump(),
              R"([{"role":"system","content":"Rules"},)"
              R"({"role":"user","content":[{"type":"text","text":"read this\n[r.pdf]\nbody"},)"
              R"({"type":"image_url","image_url":{"url":"data:image/png;base64,UE5H"}}]},)"
              R"({"role":"assistant","tool_calls":[{"id":"call_1","type":"function","function":{"name":"search",)"
              R"("arguments":"{\"q\":\"cats\",\"n\":{\"x\":1}}"}}]},)"
              R"({"role":"tool","tool_call_id":"call_1","content":)" +
                  shrunk(4) +
                  "},"
                  R"({"role":"assistant","tool_calls":[{"id":"call_2","type":"function","function":{"name":"reader",)"
                  R"("arguments":"{}"}}]},)"
                  R"({"role":"tool","tool_call_id":"call_2","content":)" +
                  shrunk(5) +
                  "},"
                  R"({"role":"assistant","tool_calls":[{"id":"call_3","type":"function","function":{)"
                  R"("name":"unknown_tool","arguments":"{}"}}]},)"
                  R"({"role":"tool","tool_call_id":"call_3","content":)" +
                  shrunk(6) +
                  "},"
                  R"({"role":"user","content":)" +
                  Json("Tool result:\n" +
                       norbrel::LLMService::_truncateLargeToolResults(conversation[7]).trimmed().toStdString())
                      .dump() +
                  "},"
                  R"({"role":"assistant","content":"Found 3 cats."}])");
    EXPECT_EQ(shrunk(4).rfind(R"("3 cats)", 0), 0u);
}

TEST(Llm_OpenAIMessages, ArgumentTextOfToolMessages) {
    const std::vector<std::pair<QString, QString>> cases = {
        {"Called tool: a\nArguments: {\"k\": 1}", R"({"k":1})"},
        {"arguments:{\"k\": [1, 2]}", R"({"k":[1,2]})"},     // any case, no space
        {"Arguments: {\"a\": {\"b\": 2}} and then }", "{}"}, // runs to the last brace: not JSON
        {"Arguments: {\"a\": {\"b\": 2}}\ntrailing text", R"({"a":{"b":2}})"},
        {"Arguments: [1, 2]", "{}"},
        {"Arguments: {broken", "{}"},
        {"no arguments", "{}"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(norbrel::extractToolArgumentsJson(text), expected) << text.toStdString();
}

// ---- whole answers ----

TEST_F(Llm_OpenAIPath, SingleAnswerToolCallsUsageAndFinishReason) {
    install("gpt-4.1");
    fake::Reply reply;
    reply.content = std::nullopt;
    reply.toolCalls = {{"call_a", "search", R"({"q":"cats"})"}, {"call_b", "search", "[1]"}, {"call_c", "fetch", ""}};
    reply.usage = fake::Usage{11, 7, 20};
    provider.enqueue(fake::completionResponse(reply));
    const auto response = run(makeTurn({user("hi")}, std::vector<MCPTool>{searchTool()}));
    EXPECT_EQ(response.content(), "");
    ASSERT_EQ(response.toolCalls().size(), 2u) << "the call whose arguments are not an object is left out";
    EXPECT_EQ(response.toolCalls()[0], LLMToolCall("search", Json{{"q", "cats"}}, QString("call_a")));
    EXPECT_EQ(response.toolCalls()[1], LLMToolCall("fetch", Json::object(), QString("call_c")));
    EXPECT_EQ(response.usage(), LLMUsage(11, 7, 20));
    EXPECT_EQ(response.finishReason(), "toolCalls");

    const std::vector<std::pair<std::string, QString>> reasons = {{"stop", "stop"},
                                                                  {"length", "length"},
                                                                  {"content_filter", "contentFilter"},
                                                                  {"function_call", "functionCall"},
                                                                  {"tool_calls", "toolCalls"},
                                                                  {"odd", "unknown"}};
    for (const auto& [wire, name] : reasons) {
        fake::Reply r;
        r.content = "x";
        r.finishReason = wire;
        provider.enqueue(fake::completionResponse(r));
        EXPECT_EQ(run(makeTurn({user("hi")})).finishReason(), name) << wire;
    }
}

TEST_F(Llm_OpenAIPath, TextToolCallsOnlyForOfferedTools) {
    install("gpt-4.1");
    fake::Reply reply;
    reply.content = R"({"name": "search", "arguments": {"q": "dogs"}})";
    provider.enqueue(fake::completionResponse(reply));
    auto response = run(makeTurn({user("hi")}, std::vector<MCPTool>{searchTool()}));
    ASSERT_EQ(response.toolCalls().size(), 1u);
    EXPECT_EQ(response.toolCalls()[0].name(), "search");
    EXPECT_EQ(response.toolCalls()[0].arguments(), (Json{{"q", "dogs"}}));
    EXPECT_EQ(response.usage(), LLMUsage());

    reply.content = R"({"name": "delete_everything", "arguments": {}})";
    provider.enqueue(fake::completionResponse(reply));
    EXPECT_TRUE(run(makeTurn({user("hi")}, std::vector<MCPTool>{searchTool()})).toolCalls().empty());
    provider.enqueue(fake::completionResponse(reply));
    EXPECT_TRUE(run(makeTurn({user("hi")})).toolCalls().empty()) << "no tools offered: no text calls";
}

// ---- streamed answers ----

TEST_F(Llm_OpenAIPath, StreamedFragmentsAreAssembledByIndex) {
    install("gpt-4.1");
    const std::vector<Json> chunks = {
        fake::chunk(Json{{"role", "assistant"}, {"content", ""}}),
        fake::toolCallChunk(0, std::string("call_1"), std::string("search"), std::nullopt),
        fake::toolCallChunk(1, std::string("call_2"), std::nullopt, std::nullopt),
        fake::toolCallChunk(0, std::nullopt, std::nullopt, std::string("{\"q\":")),
        fake::toolCallChunk(1, std::nullopt, std::string("fetch"), std::string("{}")),
        fake::toolCallChunk(0, std::nullopt, std::nullopt, std::string("\"ca")),
        fake::toolCallChunk(0, std::nullopt, std::nullopt, std::string("ts\"}")),
        fake::toolCallChunk(2, std::nullopt, std::nullopt, std::string("{}")), // never named: left out
        fake::finishChunk("tool_calls"),
        fake::textChunk("after the finish reason"), // reading stops at the finish reason
    };
    provider.enqueue(fake::streamResponse(chunks));
    QStringList pieces;
    auto turn = makeTurn({user("hi")}, std::vector<MCPTool>{searchTool()});
    turn.onStreamChunk = [&](const QString& t) { pieces << t; };
    const auto response = run(std::move(turn));
    ASSERT_EQ(response.toolCalls().size(), 2u);
    EXPECT_EQ(response.toolCalls()[0], LLMToolCall("search", Json{{"q", "cats"}}, QString("call_1")));
    EXPECT_EQ(response.toolCalls()[1], LLMToolCall("fetch", Json::object(), QString("call_2")));
    EXPECT_EQ(response.finishReason(), "toolCalls");
    EXPECT_EQ(response.content(), "");
    EXPECT_TRUE(pieces.isEmpty());
    EXPECT_EQ(provider.lastJson()["stream"], true);
    EXPECT_EQ(keysOf(provider.lastJson()).back(), "stream");
}

TEST_F(Llm_OpenAIPath, StreamedTextSplitInsideCharactersArrivesIntact) {
    install("gpt-4.1");
    const std::string text = "Grüße: ä und 😀 fertig";
    fake::Reply reply;
    reply.content = text;
    const auto events = fake::sseEvents(fake::streamChunks(reply, 3));
    provider.enqueue(test_support::streamResponse(
        events, test_support::Chunking::at(offsetsInside(events, {"ä", "😀", "ü"}), 15), "text/event-stream"));
    QStringList pieces;
    auto turn = makeTurn({user("hi")});
    turn.onStreamChunk = [&](const QString& t) { pieces << t; };
    const auto response = run(std::move(turn));
    EXPECT_EQ(response.content(), QString::fromStdString(text));
    EXPECT_EQ(joined(pieces), QString::fromStdString(text));
    EXPECT_FALSE(response.content().contains(QChar(0xFFFD)));
    EXPECT_EQ(response.usage(), LLMUsage::zero());
}

TEST_F(Llm_OpenAIPath, StreamedTextWithoutFragmentsIsParsedForToolCalls) {
    install("gpt-4.1");
    fake::Reply reply;
    reply.content = R"(<tool_call>{"name": "search", "arguments": {"q": "owls"}}</tool_call>)";
    provider.enqueue(fake::streamResponse(fake::streamChunks(reply, 5)));
    auto turn = makeTurn({user("hi")}, std::vector<MCPTool>{searchTool()});
    turn.onStreamChunk = [](const QString&) {};
    const auto response = run(std::move(turn));
    ASSERT_EQ(response.toolCalls().size(), 1u);
    EXPECT_EQ(response.toolCalls()[0].arguments(), (Json{{"q", "owls"}}));
}

// ---- failures ----

TEST_F(Llm_OpenAIPath, FailuresNameTheProvider) {
    install("gpt-4.1");
    provider.enqueue(fake::errorResponse(400, "Unknown parameter: 'top_k'"));
    EXPECT_EQ(errorOf([&] { run(makeTurn({user("hi")})); }),
              "OpenAI generation failed: HttpException: HTTP 400 BadRequest: "
              R"({"error":{"message":"Unknown parameter: 'top_k'","type":"invalid_request_error",)"
              R"("param":null,"code":null}})");
    EXPECT_EQ(provider.requestCount(), 1) << "a client error is not tried again";

    provider.enqueue(test_support::FakeResponse::json(Json{{"id", "x"}, {"choices", Json::array()}}));
    EXPECT_EQ(errorOf([&] { run(makeTurn({user("hi")})); }),
              "OpenAI generation failed: Exception: The chat completion has no choices");

    auto failing = makeTurn({user("hi")});
    failing.onStreamChunk = [](const QString&) {};
    provider.enqueue(fake::streamResponse({fake::textChunk("partial")}, test_support::Chunking::perEvent(), false));
    provider.enqueue(test_support::FakeResponse::stream({{"data: {\"error\": {\"message\": \"quota gone\"}}\n\n"}}));
    EXPECT_EQ(errorOf([&] { run(failing); }),
              "OpenAI generation failed: SocketException: Connection closed before the answer arrived (" +
                  provider.baseUrl().mid(7).toStdString() + ")")
        << "half an answer, with neither [DONE] nor a finish reason, was cut short";
    EXPECT_EQ(errorOf([&] { run(failing); }), "OpenAI generation failed: Exception: quota gone");

    gw->installProviderPath(LLMProvider::openai, nullptr, "gpt-4.1");
    EXPECT_EQ(errorOf([&] { await(gw->generateChatCompletion({user("hi")})); }), "OpenAI not initialized");
}

TEST_F(Llm_OpenAIPath, FailureWhileReadingAbortsTheStream) {
    install("gpt-4.1");
    std::vector<QByteArray> events = fake::sseEvents(
        {fake::textChunk("one"), fake::textChunk("two"), fake::textChunk("three"), fake::textChunk("four")});
    std::vector<test_support::Piece> pieces;
    for (const auto& e : events) pieces.push_back({e, 700});
    provider.enqueue(FakeResponse::stream(std::move(pieces)));
    auto turn = makeTurn({user("hi")});
    turn.onStreamChunk = [](const QString&) { throw std::runtime_error("listener gone"); };
    EXPECT_EQ(errorOf([&] { run(turn); }), "OpenAI generation failed: Exception: listener gone");
    // The rest of the answer would take seconds: the peer sees the connection
    // closed long before that.
    EXPECT_TRUE(provider.server().waitForClosedConnections(1, 1500));
}

TEST_F(Llm_OpenAIPath, BusyProviderIsTriedAgainUnderTheRetryPolicy) {
    install("gpt-4.1");
    provider.enqueueRepeated(fake::errorResponse(429, "slow down", "rate_limit_exceeded"), 2);
    fake::Reply reply;
    reply.content = "finally";
    provider.enqueue(fake::completionResponse(reply));
    EXPECT_EQ(run(makeTurn({user("hi")})).content(), "finally");
    EXPECT_EQ(provider.requestCount(), 3);

    provider.enqueueRepeated(fake::errorResponse(503, "down"), 4);
    EXPECT_NE(errorOf([&] { run(makeTurn({user("hi")})); }).find("HTTP 503"), std::string::npos);
    EXPECT_EQ(provider.requestCount(), 7) << "one try and three retries";
}

// ---- configuration ----

struct OpenAIConfigTest : OpenAIPathTest {
    static void SetUpTestSuite() { ASSERT_TRUE(test_support::KeyringSession::ensure()); }
    void SetUp() override { OpenAIPath::setApiBaseUrlForTesting(provider.url("/v1")); }
    void TearDown() override { OpenAIPath::setApiBaseUrlForTesting(std::nullopt); }
};
using Llm_OpenAIConfig = OpenAIConfigTest;

TEST_F(Llm_OpenAIConfig, SetUpStoresTheKeyAndTurnsReachTheEndpoint) {
    await(norbrel::PreferencesStore::instance()->setDouble("llm_temperature", 0.9));
    await(norbrel::PreferencesStore::instance()->setInt("llm_max_tokens", 123));
    int told = 0;
    gw->addListener([&] { ++told; });

    await(gw->initializeOpenAI("sk-live", "gpt-4.1"));
    EXPECT_EQ(gw->provider(), LLMProvider::openai);
    EXPECT_EQ(gw->model(), "gpt-4.1");
    EXPECT_DOUBLE_EQ(gw->temperature(), 0.9);
    EXPECT_EQ(gw->maxTokens(), 123);
    EXPECT_GE(told, 1);
    EXPECT_EQ(await(norbrel::SecureStorage::instance()->read("openai_api_key")), QString("sk-live"));
    auto path = std::dynamic_pointer_cast<OpenAIPath>(gw->providerPath(LLMProvider::openai));
    ASSERT_TRUE(path);
    EXPECT_EQ(path->client()->options().timeout, std::chrono::seconds(600));
    EXPECT_EQ(path->client()->options().retry.maxRetries, 3);

    fake::Reply reply;
    reply.content = "hello";
    provider.enqueue(fake::completionResponse(reply));
    EXPECT_EQ(await(gw->generateChatCompletion({user("hi")})).content(), "hello");
    EXPECT_EQ(provider.lastRequest().header("Authorization"), "Bearer sk-live");
    EXPECT_EQ(provider.lastJson()["max_tokens"], 123);
    EXPECT_DOUBLE_EQ(provider.lastJson()["temperature"].get<double>(), 0.9);

    // A streamed turn through the gateway's dispatch.
    reply.content = "streamed";
    provider.enqueue(fake::streamResponse(fake::streamChunks(reply, 2)));
    QStringList pieces;
    norbrel::ChatCompletionOptions options;
    options.onStreamChunk = [&](const QString& t) { pieces << t; };
    EXPECT_EQ(await(gw->generateChatCompletion({user("hi")}, options)).content(), "streamed");
    EXPECT_EQ(joined(pieces), "streamed");
    EXPECT_GT(pieces.size(), 1);
}
