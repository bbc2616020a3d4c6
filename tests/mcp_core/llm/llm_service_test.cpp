// The library gateway's frame and its OpenAI-style one-shot turns, against the
// scripted provider.
#include "tests/mcp_core/llm/llm_fixtures.h"

#include "tests/support/fake_llm_provider.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

using namespace llm_test;
using test_support::FakeLlmProvider;
using test_support::FakeResponse;
namespace openai = test_support::openai;

namespace {

// Checks how LLMService picks a route for a turn, when it asks for consent, how it shares clients,
// and how OpenAI-style one-shot requests and answers are translated. Turns over HTTP go to a fake
// server that replays queued responses and counts requests, so a count of 0 proves that a turn was
// refused before sending. The handler and consent slots are static and shared by all tests in the
// process; a test that changes one saves it first and puts it back. The client cache is static as
// well, so its counter is compared with an earlier reading.
const std::vector<ChatMessage> kHello = {msg(ChatRole::user, "hello")};

// The configuration points at the fake although the provider is none, so a request sent by mistake
// would show in the count. The one-shot and streamed forms have different messages, and both are
// compared in full.
TEST(Llm_Gateway, ProviderNoneAndEmptyEmbeddedSlotsFail) {
    FakeLlmProvider fake;
    EXPECT_EQ(failureOf(LLMService::generate(config(LlmProvider::none, fake.baseUrl()), kHello, {})),
              "Exception: LLM provider not configured or unsupported: LlmProvider.none");
    EXPECT_EQ(collectNow(LLMService::generateStream(config(LlmProvider::none, fake.baseUrl()), kHello, "", {})).error,
              "Exception: LLM provider not configured or unsupported for streaming: LlmProvider.none");

    // The slots are emptied on purpose, since an earlier registration would hide the error. The
    // saved values go back before the test ends.
    const auto savedOne = LLMService::embeddedHandler;
    const auto savedStream = LLMService::embeddedStreamHandler;
    LLMService::embeddedHandler = nullptr;
    LLMService::embeddedStreamHandler = nullptr;
    EXPECT_EQ(failureOf(LLMService::generate(config(LlmProvider::embedded, ""), kHello, {})),
              "Exception: Embedded model handler not registered on LLMService.");
    EXPECT_EQ(collectNow(LLMService::generateStream(config(LlmProvider::embedded, ""), kHello, "", {})).error,
              "Exception: Embedded model stream handler not registered on LLMService.");
    LLMService::embeddedHandler = savedOne;
    LLMService::embeddedStreamHandler = savedStream;
    EXPECT_EQ(fake.requestCount(), 0);
}

// Calling generateStream must not start any work; the request belongs to the first step of the
// iteration.
TEST(Llm_Gateway, StreamIsLazyUntilIterated) {
    FakeLlmProvider fake;
    ConsentGiven consent;
    fake.enqueue(openai::streamResponse({openai::textChunk("x")}));
    {
        // The inner block limits the life of the stream, so the second count is taken after it was
        // destroyed without being read.
        LLMStream stream =
            LLMService::generateStream(config(LlmProvider::openaiCompatible, fake.url("/v1")), kHello, "", {});
        QElapsedTimer t;
        // The event loop runs for 100 ms, which gives a request started too early the time to
        // arrive and be counted.
        t.start();
        while (t.elapsed() < 100) QCoreApplication::processEvents();
        EXPECT_EQ(fake.requestCount(), 0);
    }
    EXPECT_EQ(fake.requestCount(), 0);
}

// For the embedded provider the gateway hands the turn to the registered handlers and returns what
// they produce. The fake server is not needed.
TEST(Llm_Gateway, EmbeddedSlotsReceiveTheTurn) {
    const auto savedOne = LLMService::embeddedHandler;
    const auto savedStream = LLMService::embeddedStreamHandler;
    QString seen;
    // The caller's cancel reaches the handlers: it is what stops the local model.
    LLMService::embeddedHandler = [&seen](LlmConfig c, std::vector<ChatMessage> m, std::vector<MCPTool> t,
                                          std::optional<QString> sp,
                                          mcp_core::CancelToken cancel) -> QCoro::Task<LLMResponse> {
        // Packs what arrived into one string, so a single comparison covers model, first message,
        // first tool, system prompt and cancel state. A dash would stand for a missing prompt.
        seen = c.model() + "|" + m.front().content() + "|" + t.front().name() + "|" + sp.value_or("-") + "|" +
               (cancel.isCancelled() ? "cancelled" : "running");
        co_return LLMResponse("local answer");
    };
    LLMService::embeddedStreamHandler = [](LlmConfig, std::vector<ChatMessage>, std::vector<MCPTool>,
                                           std::optional<QString> sp, mcp_core::CancelToken cancel) -> LLMStream {
        co_yield LLMStreamChunk::fragment(sp.value_or("-") + (cancel.isCancelled() ? "|cancelled" : "|running"));
        co_yield LLMStreamChunk::done(LLMResponse("whole"));
    };
    const LlmConfig c = config(LlmProvider::embedded, "", "gguf");
    // The token is cancelled before the turn starts. The gateway still calls the handlers and
    // leaves the reaction to them, which is why both report "cancelled" and the turn still
    // succeeds.
    mcp_core::CancelToken stopped;
    stopped.cancel();
    // No consent is needed for a model on this machine.
    const auto r = test_support::await(LLMService::generate(c, kHello, {MCPTool("t")}, QString("sys"), stopped));
    EXPECT_EQ(r.content(), "local answer");
    EXPECT_EQ(seen, "gguf|hello|t|sys|cancelled");
    const auto s = collectNow(LLMService::generateStream(c, kHello, "sp", {}, stopped));
    // One fragment and the closing chunk. fragments() leaves the closing chunk out, so "whole" is
    // found in its response and not in the joined text.
    ASSERT_EQ(s.chunks.size(), 2u);
    EXPECT_EQ(s.fragments(), "sp|cancelled");
    EXPECT_EQ(s.last().response()->content(), "whole");
    // The one-shot handler refers to the local variable seen, so it must be out of the slot before
    // this function returns.
    LLMService::embeddedHandler = savedOne;
    LLMService::embeddedStreamHandler = savedStream;
}

// Lists which pairs of provider and base URL need consent. It asks the rule directly and sends
// nothing, so the ports need no listener.
TEST(Llm_Gateway, ConsentMatrix) {
    struct ConsentCase {
        LlmProvider provider;
        const char* baseUrl;
        bool required;
    };
    const ConsentCase cases[] = {
        {LlmProvider::openai, "http://127.0.0.1:9", true},
        {LlmProvider::claude, "", true},
        {LlmProvider::gemini, "", true},
        {LlmProvider::mistral, "http://localhost:9", true},
        {LlmProvider::openaiCompatible, "", true},
        {LlmProvider::openaiCompatible, "https://api.example.com/v1", true},
        {LlmProvider::openaiCompatible, "localhost:1234", true},
        {LlmProvider::openaiCompatible, " http://localhost:1234/v1 ", false},
        {LlmProvider::openaiCompatible, "http://127.0.0.2:8080", false},
        {LlmProvider::openaiCompatible, "http://[::1]:8080/v1", false},
        {LlmProvider::ollama, "", false},
        {LlmProvider::ollama, "http://127.0.0.1:11434", false},
        {LlmProvider::ollama, "http://gpu-box.lan:11434", true},
        {LlmProvider::none, "", false},
        {LlmProvider::embedded, "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LLMService::_requiresAiDataSharingConsent(config(c.provider, c.baseUrl)), c.required)
            << toString(c.provider).toStdString() << " " << c.baseUrl;
}

// A missing hook must count as a refusal, just like a hook that returns false. Both are tried with
// a one-shot and a streamed turn.
TEST(Llm_Gateway, NothingLeavesWithoutConsent) {
    FakeLlmProvider fake;
    const auto saved = LLMService::aiDataSharingConsent;
    const QString expected = "Exception: " + LLMService::kConsentRequiredMessage;
    for (bool hookInstalled : {false, true}) {
        // The lambda is wrapped in std::function by hand because a lambda and nullptr have no
        // common type for the conditional operator.
        LLMService::aiDataSharingConsent = hookInstalled ? std::function<bool()>([] { return false; }) : nullptr;
        EXPECT_EQ(failureOf(LLMService::generate(config(LlmProvider::openai, fake.url("/v1")), kHello, {})), expected);
        EXPECT_EQ(
            collectNow(LLMService::generateStream(config(LlmProvider::mistral, fake.url("/v1")), kHello, "", {})).error,
            expected);
    }
    EXPECT_EQ(fake.requestCount(), 0);
    LLMService::aiDataSharingConsent = saved;
}

// Clients are cached under a key made of client kind, API key, base URL and timeout, so turns that
// agree in all four share one. The turns run without a consent object, since a local
// openaiCompatible server needs none.
TEST(Llm_Gateway, ClientCacheKeysAndSharing) {
    FakeLlmProvider fake;
    const QString base = fake.url("/v1");
    for (int i = 0; i < 4; ++i) fake.enqueue(openai::completionResponse({std::string("ok")}));
    const int before = LLMService::_clientFactoryRuns();
    // A timeout of 0 is treated as 600. The first turn builds the client for 600, the second
    // reuses it, the third builds one for 30, and the fourth finds the one for 600 again: four
    // turns, two factory runs.
    for (std::int64_t seconds : {0, 600, 30, 600}) {
        const auto r = test_support::await(
            LLMService::generate(config(LlmProvider::openaiCompatible, base, "m", seconds), kHello, {}));
        EXPECT_EQ(r.content(), "ok");
    }
    EXPECT_EQ(LLMService::_clientFactoryRuns() - before, 2);
    const QStringList keys = LLMService::_clientCacheKeys();
    EXPECT_TRUE(keys.contains("openai_sk-test_" + base + "_600")) << keys.join(", ").toStdString();
    EXPECT_TRUE(keys.contains("openai_sk-test_" + base + "_30"));

    // A blank base URL stands for the provider's own host in the key; no request is needed.
    (void)LLMService::_mistralClient(config(LlmProvider::mistral, "  "));
    EXPECT_TRUE(LLMService::_clientCacheKeys().contains("mistral_sk-test_https://api.mistral.ai/v1_600"));

    // A factory that fails leaves nothing behind, so the next call builds again.
    int runs = 0;
    // The return type is spelled out because a lambda that just throws would be deduced as void
    // and would not fit the function type.
    const std::function<std::shared_ptr<int>()> failing = [&runs]() -> std::shared_ptr<int> {
        ++runs;
        throw std::runtime_error("no client");
    };
    // Two calls with the same key must run the factory twice; a stored failure or an empty client
    // would leave the count at 1.
    EXPECT_THROW(LLMService::_getOrCreateClient<int>("test_failing", failing), std::runtime_error);
    EXPECT_THROW(LLMService::_getOrCreateClient<int>("test_failing", failing), std::runtime_error);
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(LLMService::_clientCacheKeys().contains("test_failing"));
}

// A full OpenAI turn: the request is compared byte for byte, then text, tool calls and usage are
// read back.
TEST(Llm_Gateway, OpenAiTurnGoldenRequestAndAnswer) {
    FakeLlmProvider fake;
    ConsentGiven consent;
    openai::Reply reply;
    reply.content = "Sure.";
    // Arguments arrive as text. The first is a proper object, the second is not JSON, and the
    // third is valid JSON but a list. The last two must both become an empty object without
    // failing the turn.
    reply.toolCalls = {
        {"c1", "get_weather", R"({"city":"Köln"})"}, {"c2", "broken", "{not json"}, {"c3", "list", "[1]"}};
    reply.usage = openai::Usage{11, 7, 18};
    fake.enqueue(openai::completionResponse(reply));

    // The slash at the end of the base URL must not be doubled in the path. The model name is sent
    // with its spaces, since it is replaced just when it is blank, and topK does not appear in the
    // body.
    const LlmConfig c = withFields(config(LlmProvider::openai, fake.url("/v1/")), [](LlmConfig::Fields& f) {
        f.model = " gpt-x ";
        f.maxTokens = 100;
        f.seed = 7;
        f.temperature = 0.5;
        f.topP = 0.9;
        f.topK = 3; // not an OpenAI setting
    });
    // The first schema lacks a type, which is added after the existing keys, and its $ref becomes
    // a plain object. The second tool has no schema and gets an empty one.
    const std::vector<MCPTool> tools = {
        MCPTool("get_weather", QString("Weather"), Json::parse(R"({"properties":{"city":{"$ref":"#/City"}}})")),
        MCPTool("noop")};
    const LLMResponse r = test_support::await(LLMService::generate(c, kHello, tools, QString("Be brief.")));

    const auto req = fake.lastRequest();
    EXPECT_EQ(req.path, "/v1/chat/completions");
    EXPECT_EQ(req.header("Authorization"), "Bearer sk-test");
    EXPECT_EQ(
        req.body.toStdString(),
        R"({"model":" gpt-x ","messages":[{"role":"system","content":"Be brief."},{"role":"user","content":"hello"}],)"
        R"("max_tokens":100,"seed":7,"temperature":0.5,"top_p":0.9,"tools":[)"
        R"({"type":"function","function":{"name":"get_weather","description":"Weather","parameters":)"
        R"({"properties":{"city":{"type":"object"}},"type":"object"}}},)"
        R"({"type":"function","function":{"name":"noop","description":"","parameters":{"type":"object","properties":{}}}}]})");

    EXPECT_EQ(r.content(), "Sure.");
    ASSERT_EQ(r.toolCalls().size(), 3u);
    EXPECT_EQ(r.toolCalls()[0], LLMToolCall("c1", "get_weather", Json{{"city", "Köln"}}));
    EXPECT_EQ(r.toolCalls()[1].arguments(), Json::object());
    EXPECT_EQ(r.toolCalls()[2].arguments(), Json::object());
    ASSERT_TRUE(r.usage());
    // Here the usage is passed on, with the provider's counts under the names the library uses.
    EXPECT_EQ(r.usage()->toJson().dump(), R"({"promptTokens":11,"completionTokens":7,"totalTokens":18})");
}

TEST(Llm_Gateway, OpenAiStyleDefaultsAndMistralTransport) {
    FakeLlmProvider fake;
    ConsentGiven consent;
    // The content is null, which must read as empty text. The usage lacks completion_tokens, which
    // must read as 0.
    fake.enqueue(FakeResponse::json(Json::parse(
        R"({"choices":[{"message":{"content":null,"tool_calls":[{"id":"x","function":{"name":"f","arguments":"{}"}},
            {"id":"y","type":"custom","custom":{}}]}}],"usage":{"prompt_tokens":2,"total_tokens":2}})")));
    fake.enqueue(openai::completionResponse({std::string("m")}));

    // A blank model and no limit; useNativeToolCall off sends no tools.
    LlmConfig c = withFields(config(LlmProvider::openaiCompatible, fake.url("/v1"), "  "),
                             [](LlmConfig::Fields& f) { f.useNativeToolCall = false; });
    const auto r = test_support::await(LLMService::generate(c, kHello, {MCPTool("t")}));
    EXPECT_EQ(fake.lastBody().toStdString(),
              R"({"model":"gpt-4o-mini","messages":[{"role":"user","content":"hello"}],"temperature":0.2})");
    EXPECT_EQ(r.content(), "");
    ASSERT_EQ(r.toolCalls().size(), 1u) << "a call without a type is a function; other types are skipped";
    EXPECT_EQ(r.toolCalls()[0].name(), "f");
    EXPECT_EQ(r.usage()->completionTokens(), 0);

    // Mistral: the same defaults, and images in the flat form.
    const ChatMessage image(
        "u", "see", ChatRole::user, DateTime::fromMillisSinceEpoch(0), MessageType::text, std::nullopt, std::nullopt,
        std::nullopt, std::nullopt,
        std::vector<ChatContentPart>{ImagePart(std::nullopt, std::nullopt, QString("https://i/x.png"))});
    (void)test_support::await(LLMService::generate(config(LlmProvider::mistral, fake.url("/v1"), ""), {image}, {}));
    // The Mistral turn must fall back to the same model name, and its image_url is a plain string,
    // not an object with a url key.
    const Json sent = fake.lastJson();
    EXPECT_EQ(sent["model"], "gpt-4o-mini");
    EXPECT_EQ(sent["messages"][0]["content"][0].dump(), R"({"type":"image_url","image_url":"https://i/x.png"})");
}

// Three turns get a 400 answer, a reply with an empty list of choices, and an HTML page with
// status 200. The last two succeed as HTTP but cannot be read as an answer, so they end as a
// FormatException.
TEST(Llm_Gateway, OpenAiErrorsReachTheCallerUnchanged) {
    FakeLlmProvider fake;
    ConsentGiven consent;
    fake.enqueue(openai::errorResponse(400, "bad model"));
    fake.enqueue(FakeResponse::json(Json{{"choices", Json::array()}}));
    fake.enqueue(FakeResponse::text("<html>oops</html>", 200, "text/html"));
    const LlmConfig c = config(LlmProvider::openaiCompatible, fake.url("/v1"));
    const auto bad = failureOf(LLMService::generate(c, kHello, {}));
    ASSERT_TRUE(bad);
    EXPECT_TRUE(bad->startsWith("HttpException: HTTP 400 BadRequest: ")) << bad->toStdString();
    EXPECT_TRUE(bad->contains("bad model"));
    EXPECT_TRUE(failureOf(LLMService::generate(c, kHello, {}))->startsWith("FormatException: "));
    EXPECT_TRUE(failureOf(LLMService::generate(c, kHello, {}))->startsWith("FormatException: "));
    EXPECT_EQ(fake.requestCount(), 3) << "client errors are not retried";
}

// A 429 is retried inside the same generate call, so the caller sees just the second answer. The
// count of 2 shows that both queued responses were used.
TEST(Llm_Gateway, OverloadedProviderIsTriedAgain) {
    FakeLlmProvider fake;
    ConsentGiven consent;
    fake.enqueue(openai::errorResponse(429, "slow down", "rate_limit"));
    fake.enqueue(openai::completionResponse({std::string("after retry")}));
    const auto r = test_support::await(
        LLMService::generate(config(LlmProvider::openaiCompatible, fake.url("/v1"), "retry-model"), kHello, {}));
    EXPECT_EQ(r.content(), "after retry");
    EXPECT_EQ(fake.requestCount(), 2);
}

// The server accepts the request and does not answer. The configured limit of 1 second has to end
// the turn, and the error text names that limit.
TEST(Llm_Gateway, HungServerEndsWithTheTimeout) {
    FakeLlmProvider fake;
    ConsentGiven consent;
    fake.enqueueHang();
    const auto err =
        failureOf(LLMService::generate(config(LlmProvider::openaiCompatible, fake.url("/v1"), "m", 1), kHello, {}));
    ASSERT_TRUE(err);
    EXPECT_TRUE(err->startsWith("TimeoutException after 1s")) << err->toStdString();
}

} // namespace
