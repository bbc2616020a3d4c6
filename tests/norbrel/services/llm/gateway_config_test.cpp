// Configuring the gateway from provider words, the on-device set-up, the
// second gateway of the "LLM 2" settings and the fast completion.
#include "tests/norbrel/services/llm/provider_fixtures.h"

#include "norbrel/platform/secure_storage.h"
#include "norbrel/services/llm/claude_path.h"

#include "tests/support/error_of.h"
#include "tests/support/keyring_session.h"

#include <gtest/gtest.h>

using namespace llm_test;
using norbrel::LLMProvider;
using norbrel::LLMService;
using test_support::await;
using test_support::errorOf;
using test_support::FakeLlmProvider;
using test_support::FakeResponse;
namespace ollama = test_support::ollama;

namespace {

// A configuration that completes without configuring anything.
class InertGateway : public TestGateway {
public:
    QCoro::Task<void> initializeOllama(QString, QString, std::optional<QString>, bool) override { co_return; }
};

FakeResponse tagsResponse() { return FakeResponse::json(Json{{"models", Json::array({Json{{"name", "qwen3:8b"}}})}}); }

} // namespace

TEST(Llm_GatewayConfig, ProviderWordTable) {
    GatewayEnvironment env;
    EngineScope engine;
    struct Case {
        QString word;
        std::optional<QString> key;
        std::optional<QString> baseUrl;
        QString model;
        bool native;
        QString call; // empty: nothing is configured
        LLMProvider provider;
    };
    const std::vector<Case> cases = {
        {"Anthropic", "sk-a", std::nullopt, "", true, "claude sk-a claude-sonnet-4.5", LLMProvider::claude},
        {"claude", std::nullopt, std::nullopt, "claude-opus-4", true, "claude  claude-opus-4", LLMProvider::claude},
        {"google", std::nullopt, std::nullopt, "", true, "gemini  gemini-3.8-flash", LLMProvider::gemini},
        {"GEMINI", "AIzaK", std::nullopt, "gemini-pro-x", true, "gemini AIzaK gemini-pro-x", LLMProvider::gemini},
        {"OpenAI", std::nullopt, QString("ignored"), "", true, "openai  gpt-5-mini", LLMProvider::openai},
        {"mistral", std::nullopt, std::nullopt, "", true,
         "compatible (no key) https://api.mistral.ai/v1 mistral-medium-latest", LLMProvider::openaiCompatible},
        {"Mistral", QString("mk"), QString(""), "mistral-small", true,
         "compatible mk https://api.mistral.ai/v1 mistral-small", LLMProvider::openaiCompatible},
        {"ollama", QString(""), QString(""), "", false,
         "ollama http://127.0.0.1:11434/api llama3.1:latest (no key) text", LLMProvider::ollama},
        {"ollama", QString("ok"), QString("http://gpu:11434"), "qwen3:8b", true,
         "ollama http://gpu:11434 qwen3:8b ok native", LLMProvider::ollama},
        {"openai_compatible", std::nullopt, std::nullopt, "", true, "compatible (no key)  local-model",
         LLMProvider::openaiCompatible},
        {"OpenAICompatible", QString(""), QString("http://h:1234/v1"), "m", true, "compatible  http://h:1234/v1 m",
         LLMProvider::openaiCompatible},
        {"embedded", std::nullopt, std::nullopt, "tiny.gguf", true, "embedded 99 /models/tiny.gguf",
         LLMProvider::embedded},
        {"cohere", QString("k"), std::nullopt, "command-r", true, "", LLMProvider::none},
        {"", QString("k"), std::nullopt, "m", true, "", LLMProvider::none},
    };
    for (const auto& c : cases) {
        auto gw = std::make_shared<RecordingGateway>();
        await(gw->initializeFromParams(c.key, c.baseUrl, c.model, c.word, c.native));
        const std::string label = c.word.toStdString() + " " + c.model.toStdString();
        EXPECT_EQ(gw->calls.join("|"), c.call) << label;
        EXPECT_EQ(gw->provider(), c.provider) << label;
    }
}

TEST(Llm_GatewayConfig, ConfigurationErrorsReachTheCaller) {
    GatewayEnvironment env;
    auto gw = std::make_shared<TestGateway>();
    EXPECT_EQ(errorOf([&] { await(gw->initializeFromParams(QString("bad"), std::nullopt, "", "gemini", true)); }),
              "Invalid API key format. Gemini API keys should start with \"AIza\".");
    EXPECT_EQ(gw->provider(), LLMProvider::none);
}

TEST(Llm_GatewayConfig, OnDeviceSetUpLoadsOnlyWhatIsNotLoadedYet) {
    GatewayEnvironment env;
    EngineScope scope;
    auto& engine = *scope.engine;
    auto gw = std::make_shared<TestGateway>();
    std::vector<double> progress;
    const auto onProgress = [&](double f) { progress.push_back(f); };

    await(gw->initializeEmbedded(20, "/models/a.gguf", onProgress));
    EXPECT_EQ(gw->provider(), LLMProvider::embedded);
    EXPECT_EQ(gw->model(), "/models/a.gguf");
    EXPECT_EQ(engine.loads, QStringList{"/models/a.gguf 20"});
    EXPECT_EQ(progress, (std::vector<double>{0.0, 1.0}));

    await(gw->initializeEmbedded(20, "/models/a.gguf"));
    EXPECT_EQ(engine.loads.size(), 1) << "the path already loaded and ready is not loaded again";

    await(gw->initializeEmbedded(5, "/models/b.gguf"));
    EXPECT_EQ(engine.loads.last(), "/models/b.gguf 5");

    engine.loadSucceeds = false;
    EXPECT_EQ(errorOf([&] { await(gw->initializeEmbedded(5, "/models/broken.gguf")); }),
              "Embedded model failed to load: /models/broken.gguf");
    EXPECT_EQ(gw->provider(), LLMProvider::embedded) << "set before the load";
    EXPECT_EQ(gw->model(), "/models/broken.gguf");

    norbrel::LlmEmbeddedBackend::setCurrent(nullptr);
    EXPECT_EQ(errorOf([&] { await(gw->initializeEmbedded(5, "/models/c.gguf")); }),
              "Embedded model failed to load: /models/c.gguf");
}

class Llm_SecondModel : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(test_support::KeyringSession::ensure()); }
    void TearDown() override { LLMService::setLlm2FactoryForTesting({}); }

    GatewayEnvironment env;
    ProviderScope scope;
    FakeLlmProvider second{"/api/chat"};

    // The task server's form of the LLM settings, with the second model as given.
    static void useSecondModel(const QString& provider, const QString& model, const QString& baseUrl) {
        norbrel::LlmSettingsService::instance().applyRemoteState(Json{{"provider", "openai"},
                                                                      {"model", "gpt-4.1"},
                                                                      {"api_key", "k"},
                                                                      {"provider2", provider.toStdString()},
                                                                      {"model2", model.toStdString()},
                                                                      {"base_url2", baseUrl.toStdString()},
                                                                      {"use_native_tool_call2", false}});
    }
};

TEST_F(Llm_SecondModel, BuiltOnceKeptAndDroppedWithTheFilteringSource) {
    auto gw = std::make_shared<TestGateway>();
    useSecondModel("", "", "");
    EXPECT_EQ(await(gw->getLlm2Service()), nullptr) << "no second model configured";

    useSecondModel("ollama", "qwen3:8b", second.baseUrl());
    second.enqueue("/api/tags", tagsResponse());
    const auto llm2 = await(gw->getLlm2Service());
    ASSERT_NE(llm2, nullptr);
    EXPECT_EQ(llm2->provider(), LLMProvider::ollama);
    EXPECT_EQ(llm2->model(), "qwen3:8b");
    EXPECT_FALSE(llm2->useNativeToolCall());
    EXPECT_EQ(gw->llm2Service(), llm2);
    EXPECT_EQ(await(gw->getLlm2Service()), llm2);
    EXPECT_EQ(second.requestCount(), 1) << "the kept gateway is not configured again";

    gw->setToolFilteringLlmSource("llm2");
    EXPECT_EQ(gw->llm2Service(), nullptr);
    second.enqueue("/api/tags", tagsResponse());
    const auto rebuilt = await(gw->getLlm2Service());
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_NE(rebuilt, llm2);
    EXPECT_EQ(second.requestCount(), 2);
}

TEST_F(Llm_SecondModel, AFailedSetUpIsNotKeptAndIsTriedAgain) {
    auto gw = std::make_shared<TestGateway>();
    useSecondModel("ollama", "qwen3:8b", second.baseUrl());
    second.enqueue("/api/tags", FakeResponse::json(Json{{"error", "gone"}}, 404));
    EXPECT_EQ(await(gw->getLlm2Service()), nullptr);
    EXPECT_EQ(gw->llm2Service(), nullptr);

    second.enqueue("/api/tags", tagsResponse());
    EXPECT_NE(await(gw->getLlm2Service()), nullptr);

    // A gateway that ends unconfigured without an error is not kept either.
    gw->setToolFilteringLlmSource("llm1");
    int built = 0;
    LLMService::setLlm2FactoryForTesting([&] {
        ++built;
        return std::make_shared<InertGateway>();
    });
    EXPECT_EQ(await(gw->getLlm2Service()), nullptr);
    EXPECT_EQ(await(gw->getLlm2Service()), nullptr);
    EXPECT_EQ(built, 2);
}

TEST_F(Llm_SecondModel, FastCompletionNeverFailsAndPicksItsGateway) {
    FakeLlmProvider own{"/api/chat"};
    auto gw = std::make_shared<TestGateway>();
    own.enqueue("/api/tags", tagsResponse());
    await(gw->initializeOllama(own.baseUrl(), "llama3.1:latest", std::nullopt));
    useSecondModel("", "", "");

    // This gateway answers: one user message, no tools, 512 tokens, temperature 0.
    own.enqueue(ollama::streamResponse(ollama::streamLines({"tool_a, tool_b"})));
    EXPECT_EQ(await(gw->generateFastCompletion("Pick tools", "llm2")), QString("tool_a, tool_b"))
        << "no second model: this gateway answers";
    const Json body = own.lastJson();
    EXPECT_EQ(body["messages"].dump(), R"([{"role":"user","content":"Pick tools"}])");
    EXPECT_EQ(body["options"].dump(), R"({"temperature":0.0,"num_predict":512})");
    EXPECT_FALSE(body.contains("tools"));

    useSecondModel("ollama", "qwen3:8b", second.baseUrl());
    second.enqueue("/api/tags", tagsResponse());
    second.enqueue(ollama::streamResponse(ollama::streamLines({"from llm2"})));
    const int ownBefore = own.requestCount();
    EXPECT_EQ(await(gw->generateFastCompletion("Pick tools", "llm2")), QString("from llm2"));
    EXPECT_EQ(own.requestCount(), ownBefore);
    EXPECT_EQ(second.lastJson()["model"], "qwen3:8b");

    own.enqueue(ollama::streamResponse(ollama::streamLines({"from llm1"})));
    EXPECT_EQ(await(gw->generateFastCompletion("Pick tools", "llm1")), QString("from llm1"));

    // Failures answer none: a server error, a missing consent, an unconfigured gateway.
    own.enqueue(ollama::errorResponse(400, "bad request"));
    EXPECT_EQ(await(gw->generateFastCompletion("Pick tools", "llm1")), std::nullopt);

    GatewayEnvironment::setConsent(false);
    FakeLlmProvider claude{"/v1/messages"};
    auto remote = std::make_shared<TestGateway>();
    remote->installProviderPath(LLMProvider::claude, std::make_shared<norbrel::ClaudePath>("k", claude.baseUrl()),
                                "claude-sonnet-4.5");
    EXPECT_EQ(await(remote->generateFastCompletion("Pick tools", "llm1")), std::nullopt);
    EXPECT_EQ(claude.requestCount(), 0);
    EXPECT_EQ(await(std::make_shared<TestGateway>()->generateFastCompletion("x", "llm1")), std::nullopt);
}
