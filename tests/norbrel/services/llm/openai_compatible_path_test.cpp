// The OpenAI-compatible path against the scripted provider: the set-up with
// the test keyring, request bodies, streamed and whole answers, the
// single-answer fall-back, the failure mapping and the server-mode proxy.
#include "tests/norbrel/services/llm/openai_fixtures.h"

#include "norbrel/platform/secure_storage.h"
#include "norbrel/services/llm/request_patch_client.h"

#include "tests/support/error_of.h"
#include "tests/support/keyring_session.h"
#include "tests/support/spin.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace llm_test;
using norbrel::LLMProvider;
using norbrel::OpenAICompatiblePath;
using norbrel::SecureStorage;
using test_support::FakeResponse;

using test_support::errorOf;

namespace {

struct CompatibleTest : ::testing::Test {
    static void SetUpTestSuite() { ASSERT_TRUE(test_support::KeyringSession::ensure()); }
    void SetUp() override {
        for (const QString& key : await(SecureStorage::instance()->readAll()).keys())
            await(SecureStorage::instance()->remove(key));
    }

    GatewayEnvironment env;
    test_support::FakeLlmProvider provider;
    std::shared_ptr<OpenAIGateway> gw = std::make_shared<OpenAIGateway>();

    // A path to the fake's "/v1" that retries without waiting.
    void install(std::optional<QString> model = QString("qwen2.5")) {
        auto transport = std::make_shared<norbrel::_MistralPatchClient>(
            mcp_core::HttpClient(), std::nullopt, std::nullopt, std::nullopt, false, QUrl(provider.url("/v1")));
        gw->installProviderPath(LLMProvider::openaiCompatible,
                                std::make_shared<OpenAICompatiblePath>(clientFor(provider, transport, "lk")),
                                model.value_or("x"));
        gw->setCompatibleModel(model);
    }
    LLMResponse run(LlmTurn turn) {
        auto path = gw->providerPath(LLMProvider::openaiCompatible);
        return await(path->generate(*gw, std::move(turn)));
    }
    LlmTurn streamed(std::vector<ChatMessage> messages, QStringList& pieces,
                     std::optional<std::vector<MCPTool>> tools = std::nullopt) {
        auto turn = makeTurn(std::move(messages), std::move(tools));
        turn.onStreamChunk = [&pieces](const QString& t) { pieces << t; };
        return turn;
    }
    // Spins the event loop until `done` holds (for work started without waiting).
    static bool eventually(const std::function<bool()>& done) { return test_support::spinUntil(done, 3000); }
    std::optional<QString> stored(const QString& key) { return await(SecureStorage::instance()->read(key)); }
};

MCPTool lookupTool() {
    return MCPTool("lookup", QString("finds"), Json{{"type", "object"}, {"properties", Json::object()}});
}

} // namespace

using Llm_OpenAICompatiblePath = CompatibleTest;

// ---- set-up ----

TEST_F(Llm_OpenAICompatiblePath, SetUpWithoutKeySendsNotNeededAndRemovesTheStoredKey) {
    await(SecureStorage::instance()->write("openai_compatible_api_key", "old-key"));
    await(norbrel::PreferencesStore::instance()->setBool("llm_hide_think_blocks", false));
    await(norbrel::PreferencesStore::instance()->setBool("llm_use_simplified_prompts", true));
    await(norbrel::PreferencesStore::instance()->setInt("llm_max_tokens", 77));

    await(gw->initializeOpenAICompatible(QString(""), provider.url("/v1/"), "qwen2.5"));
    EXPECT_EQ(gw->provider(), LLMProvider::openaiCompatible);
    EXPECT_EQ(gw->model(), "qwen2.5");
    EXPECT_EQ(gw->baseUrl(), provider.url("/v1/"));
    EXPECT_EQ(gw->openAICompatibleModel(), QString("qwen2.5"));
    EXPECT_FALSE(gw->hideThinkBlocks());
    EXPECT_TRUE(gw->useSimplifiedPrompts());
    const auto prefs = norbrel::PreferencesStore::instance();
    EXPECT_EQ(prefs->getString("openai_compatible_url"), provider.url("/v1/"));
    EXPECT_EQ(prefs->getString("openai_compatible_model"), QString("qwen2.5"));
    EXPECT_TRUE(eventually([&] { return !stored("openai_compatible_api_key"); }));
    EXPECT_TRUE(eventually([&] { return prefs->getString("llm_provider") == QString("openaiCompatible"); }));

    fake::Reply reply;
    reply.content = "hi there";
    provider.enqueue(fake::completionResponse(reply));
    gw->setUseSimplifiedPrompts(false);
    EXPECT_EQ(await(gw->generateChatCompletion({user("hi")})).content(), "hi there");
    const auto request = provider.lastRequest();
    EXPECT_EQ(request.path, "/v1/chat/completions");
    EXPECT_EQ(request.header("Authorization"), "Bearer not-needed");
    EXPECT_EQ(provider.lastJson()["max_tokens"], 77);

    await(gw->initializeOpenAICompatible(QString("lk-2"), provider.url("/v1"), "qwen2.5"));
    EXPECT_TRUE(eventually([&] { return stored("openai_compatible_api_key") == QString("lk-2"); }));
    provider.enqueue(fake::completionResponse(reply));
    await(gw->generateChatCompletion({user("hi")}));
    EXPECT_EQ(provider.lastRequest().header("Authorization"), "Bearer lk-2");
}

TEST_F(Llm_OpenAICompatiblePath, MistralIsKnownByDomainOrModelName) {
    struct Case {
        QString url;
        QString model;
        bool mistral;
    };
    const std::vector<Case> cases = {
        {"https://api.mistral.ai/v1", "open-model-x", true},
        {"http://127.0.0.1:1234/v1", "MISTRAL-small-24b", true},
        {"http://127.0.0.1:1234/v1", "qwen2.5", false},
    };
    for (const auto& c : cases) {
        await(gw->initializeOpenAICompatible(QString("k"), c.url, c.model));
        auto path = std::dynamic_pointer_cast<OpenAICompatiblePath>(gw->providerPath(LLMProvider::openaiCompatible));
        ASSERT_TRUE(path);
        auto transport = std::dynamic_pointer_cast<norbrel::_MistralPatchClient>(path->client()->transport());
        ASSERT_TRUE(transport);
        EXPECT_EQ(transport->isMistral(), c.mistral) << c.url.toStdString() << " " << c.model.toStdString();
        EXPECT_EQ(path->client()->options().timeout, std::chrono::seconds(600));
        EXPECT_EQ(path->client()->options().retry.maxRetries, 3);
    }
}

// ---- requests ----

TEST_F(Llm_OpenAICompatiblePath, GoldenRequestBodies) {
    install();
    gw->setReasoningEffort(QString("high"));
    provider.enqueue(fake::completionResponse({}));
    run(makeTurn({systemMessage("S"), user("hi")}, std::vector<MCPTool>{lookupTool()}, 512, 0.4));
    EXPECT_EQ(provider.lastBody().toStdString(),
              R"({"model":"qwen2.5","messages":[{"role":"system","content":"S"},{"role":"user","content":"hi"}],)"
              R"("max_tokens":512,"temperature":0.4,"tools":[{"type":"function","function":{"name":"lookup",)"
              R"("description":"finds","parameters":{"type":"object","properties":{}}}}],"reasoning_effort":"high"})");
    EXPECT_EQ(provider.lastRequest().header("Authorization"), "Bearer lk");

    // Streamed, with no model of its own, no limit and no tools.
    install(std::nullopt);
    gw->setReasoningEffort(std::nullopt);
    provider.enqueue(fake::streamResponse(fake::streamChunks(fake::Reply{})));
    QStringList pieces;
    auto turn = streamed({user("hi")}, pieces);
    turn.maxTokens = 0;
    run(std::move(turn));
    EXPECT_EQ(provider.lastBody().toStdString(),
              R"({"model":"local-model","messages":[{"role":"user","content":"hi"}],"temperature":0.5,"stream":true})");
}

// ---- streamed answers ----

TEST_F(Llm_OpenAICompatiblePath, StreamedToolCallsAreAssembledByIndex) {
    install();
    const std::vector<Json> chunks = {
        fake::textChunk("Let me look."),
        fake::toolCallChunk(0, std::string("call_1"), std::nullopt, std::nullopt), // the id alone
        fake::toolCallChunk(0, std::nullopt, std::string("lookup"), std::nullopt), // then the name alone
        fake::toolCallChunk(0, std::nullopt, std::nullopt, std::string("{\"q\": ")),
        fake::toolCallChunk(1, std::nullopt, std::string("lookup"), std::string("")), // no arguments at all
        fake::toolCallChunk(2, std::string("call_3"), std::string("lookup"), std::string("{\"broken")),
        fake::toolCallChunk(0, std::nullopt, std::nullopt, std::string("\"ä\"}")),
        fake::finishChunk("length"),
        fake::finishChunk("tool_calls"), // the last one seen wins
    };
    provider.enqueue(fake::streamResponse(chunks, test_support::Chunking::bytes(5, 1)));
    QStringList pieces;
    const auto response = run(streamed({user("hi")}, pieces, std::vector<MCPTool>{lookupTool()}));
    EXPECT_EQ(response.content(), "Let me look.");
    EXPECT_EQ(joined(pieces), "Let me look.");
    ASSERT_EQ(response.toolCalls().size(), 2u) << "the call with broken arguments is dropped, the others stay";
    EXPECT_EQ(response.toolCalls()[0], LLMToolCall("lookup", Json{{"q", "ä"}}, QString("call_1")));
    EXPECT_EQ(response.toolCalls()[1], LLMToolCall("lookup", Json::object(), QString("")));
    EXPECT_EQ(response.finishReason(), "toolCalls");
    EXPECT_EQ(response.usage(), LLMUsage::zero());
}

TEST_F(Llm_OpenAICompatiblePath, ForcedNoToolsKeepsNoCallsAndDoesNotParseTheText) {
    install();
    const std::vector<Json> chunks = {
        fake::textChunk(R"({"name": "lookup", "arguments": {}})"),
        fake::toolCallChunk(0, std::string("c"), std::string("lookup"), std::string("{}")),
        fake::finishChunk("tool_calls"),
    };
    provider.enqueue(fake::streamResponse(chunks));
    QStringList pieces;
    auto turn = streamed({user("hi")}, pieces, std::vector<MCPTool>{lookupTool()});
    turn.forceNoToolCalls = true;
    EXPECT_TRUE(run(turn).toolCalls().empty());
    EXPECT_FALSE(provider.lastJson().contains("tools"));

    // Without fragments the text is parsed, for offered tools only.
    provider.enqueue(fake::streamResponse({chunks[0], chunks[2]}));
    turn.forceNoToolCalls = false;
    ASSERT_EQ(run(turn).toolCalls().size(), 1u);
    provider.enqueue(fake::streamResponse({chunks[0], chunks[2]}));
    EXPECT_TRUE(run(streamed({user("hi")}, pieces)).toolCalls().empty());
}

TEST_F(Llm_OpenAICompatiblePath, StreamSplitInsideCharactersThroughThePatchClient) {
    install();
    const std::string text = "Maß, ä, 😀 und 🎉.";
    fake::Reply reply;
    reply.content = text;
    reply.toolCalls = {{"call_1", "lookup", R"({"city": "Köln"})"}};
    const auto events = fake::sseEvents(fake::streamChunks(reply, 2));
    provider.enqueue(test_support::streamResponse(
        events, test_support::Chunking::at(offsetsInside(events, {"ä", "😀", "🎉", "ö", "ß"}), 10), "text/event-stream"));
    QStringList pieces;
    const auto response = run(streamed({user("hi")}, pieces, std::vector<MCPTool>{lookupTool()}));
    EXPECT_EQ(response.content(), QString::fromStdString(text));
    EXPECT_EQ(joined(pieces), QString::fromStdString(text));
    ASSERT_EQ(response.toolCalls().size(), 1u);
    EXPECT_EQ(response.toolCalls()[0].arguments(), (Json{{"city", "Köln"}}));
}

TEST_F(Llm_OpenAICompatiblePath, EndpointThatRefusesStreamsIsAskedOnceWithoutStreaming) {
    install();
    provider.enqueue(
        fake::errorResponse(400, "Embedded provider does not support streaming. Use non-stream requests."));
    fake::Reply reply;
    reply.content = "whole answer";
    reply.usage = fake::Usage{3, 4, 7};
    provider.enqueue(fake::completionResponse(reply));
    QStringList pieces;
    const auto response = run(streamed({user("hi")}, pieces));
    EXPECT_EQ(pieces, QStringList{"whole answer"}) << "the whole content reaches the callback once";
    EXPECT_EQ(response.content(), "whole answer");
    EXPECT_EQ(response.usage(), LLMUsage(3, 4, 7));
    const auto bodies = provider.bodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_TRUE(Json::parse(bodies[0].toStdString())["stream"].get<bool>());
    EXPECT_FALSE(Json::parse(bodies[1].toStdString()).contains("stream"));

    // Any other streaming failure is not retried that way.
    provider.enqueue(fake::errorResponse(400, "context too long"));
    EXPECT_EQ(errorOf([&] {
                  run(streamed({user("hi")}, pieces));
              }).rfind("OpenAI-compatible provider generation failed: HttpException: HTTP 400", 0),
              0u);
    EXPECT_EQ(provider.requestCount(), 3);
}

// ---- whole answers and failures ----

TEST_F(Llm_OpenAICompatiblePath, WholeAnswerWithContentPartsAndUntypedToolCalls) {
    install();
    // Content as a list of parts and a tool call without a type: the patch
    // client repairs both before the answer is read.
    const Json answer = Json::parse(
        R"({"choices":[{"message":{"role":"assistant","content":[{"type":"text","text":"Part one. "},{"type":"text","text":"Part two."}],)"
        R"("tool_calls":[{"id":"t1","function":{"name":"lookup","arguments":"{\"q\":1}"}},{"id":"t2","function":{"name":"lookup","arguments":"[]"}}]},)"
        R"("finish_reason":"weird"}],"usage":{"prompt_tokens":5,"prompt_tokens_details":{"cached_tokens":null}}})");
    provider.enqueue(FakeResponse::json(answer));
    const auto response = run(makeTurn({user("hi")}, std::vector<MCPTool>{lookupTool()}));
    EXPECT_EQ(response.content(), "Part one. Part two.");
    ASSERT_EQ(response.toolCalls().size(), 1u);
    EXPECT_EQ(response.toolCalls()[0], LLMToolCall("lookup", Json{{"q", 1}}, QString("t1")));
    EXPECT_EQ(response.usage(), LLMUsage(5, 0, 0));
    EXPECT_EQ(response.finishReason(), "unknown");
}

TEST_F(Llm_OpenAICompatiblePath, FailureMapping) {
    install();
    const std::string textOnly = norbrel::kTextOnlyModelMessage;
    struct Case {
        FakeResponse answer;
        std::string expected; // a prefix
    };
    const std::vector<Case> cases = {
        {FakeResponse::json(Json{{"detail", {{{"msg", "Input should be a valid string"}}}}}, 422), textOnly},
        {fake::errorResponse(422, "messages.0.content: expected string"), textOnly},
        {fake::errorResponse(400, "This model does not support vision"), textOnly},
        {fake::errorResponse(400, "model does not support image input"), textOnly},
        {fake::errorResponse(422, "temperature out of range"),
         "OpenAI-compatible provider generation failed: HttpException: HTTP 422 UnprocessableEntity: "},
        {fake::errorResponse(404, "no such model"),
         "OpenAI-compatible provider generation failed: HttpException: HTTP 404"},
        {FakeResponse::json(Json{{"choices", Json::array()}}),
         "OpenAI-compatible provider generation failed: Exception: The chat completion has no choices"},
    };
    for (const auto& c : cases) {
        provider.enqueue(c.answer);
        const std::string error = errorOf([&] { run(makeTurn({user("hi")})); });
        EXPECT_EQ(error.rfind(c.expected, 0), 0u) << error;
    }

    gw->installProviderPath(LLMProvider::openaiCompatible, nullptr, "m");
    EXPECT_EQ(errorOf([&] { await(gw->generateChatCompletion({user("hi")})); }),
              "OpenAI-compatible provider not initialized");
}

// ---- server mode ----

TEST_F(Llm_OpenAICompatiblePath, ServerProxyGetsTheTargetHeadersAndOnDeviceModelsAreNotStreamed) {
    GatewayEnvironment::setConsent(false); // the proxy here is on the loopback host: no consent needed
    norbrel::OpenAICompatibleTargets targets;
    targets.targetProvider = QString("openai");
    targets.targetBaseUrl = QString("https://api.openai.com/v1");
    targets.targetApiKey = QString("sk-user");
    await(gw->initializeOpenAICompatible(QString("server-key"), provider.url("/api/v1/llm"), "qwen2.5-7b-q4.gguf",
                                         targets));
    ASSERT_TRUE(gw->_shouldAvoidOpenAICompatibleStreaming());

    fake::Reply reply;
    reply.content = "from the proxy";
    provider.enqueue("/api/v1/llm/chat/completions", fake::completionResponse(reply));
    QStringList pieces;
    norbrel::ChatCompletionOptions options;
    options.onStreamChunk = [&](const QString& t) { pieces << t; };
    EXPECT_EQ(await(gw->generateChatCompletion({user("hi")}, options)).content(), "from the proxy");
    EXPECT_TRUE(pieces.isEmpty());
    const auto request = provider.lastRequest();
    EXPECT_FALSE(request.json().contains("stream"));
    EXPECT_EQ(request.header("Authorization"), "Bearer server-key");
    EXPECT_EQ(request.header("X-Llm-Provider"), "openai");
    EXPECT_EQ(request.header("X-Llm-Base-Url"), "https://api.openai.com/v1");
    EXPECT_EQ(request.header("X-Llm-Api-Key"), "sk-user");
}

TEST_F(Llm_OpenAICompatiblePath, EndpointPredicates) {
    struct Case {
        QString url;
        bool local;
        bool proxy;
    };
    const std::vector<Case> cases = {
        {"http://localhost:1234/v1", true, false},
        {"https://LOCALHOST/any/path", true, false},
        {"http://127.0.0.1:8080", true, false},
        {"http://[::1]:11434/v1", true, false},
        {" http://127.0.0.1:9000/api/v1/llm ", true, true},
        {"localhost:1234", false, false}, // without a scheme the text is no host name
        {"http://127.0.0.2:1234", false, false},
        {"http://localhost.example.com/v1", false, false},
        {"https://tasks.example.com/API/v1/llm2", false, true}, // the second model's proxy
        {"", false, false},
    };
    for (const auto& c : cases) {
        gw->installProviderPath(LLMProvider::openaiCompatible, nullptr, "model.gguf");
        gw->setBaseUrl(c.url);
        EXPECT_EQ(gw->_isLocalOpenAICompatibleEndpoint(), c.local) << c.url.toStdString();
        EXPECT_EQ(gw->_isServerLlmProxyBaseUrl(), c.proxy) << c.url.toStdString();
        EXPECT_EQ(gw->_shouldAvoidOpenAICompatibleStreaming(), c.proxy) << c.url.toStdString();
        gw->installProviderPath(LLMProvider::openaiCompatible, nullptr, "qwen2.5-7b");
        EXPECT_FALSE(gw->_shouldAvoidOpenAICompatibleStreaming()) << c.url.toStdString();
    }
}
