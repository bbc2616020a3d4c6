// The gateway's frame: order of the checks, consent, the dispatch table, the
// Mistral and no_tool rules, the on-device path and the small accessors, with
// recording stand-ins in place of the provider paths.
#include "tests/norbrel/services/llm/gateway_fixtures.h"

#include "tests/support/error_of.h"
#include "tests/support/log_capture.h"

#include "mcp_core/utils/http_error.h"

#include <gtest/gtest.h>

using namespace llm_test;
using mcp_core::Json;
using norbrel::ChatCompletionOptions;
using norbrel::LLMProvider;
using norbrel::LLMService;
using norbrel_api::AttachmentType;
using norbrel_api::MessageAttachment;
using test_support::await;
using test_support::errorOf;

namespace {

const char* const kConsentText =
    "AI data-sharing consent is required before sending prompts to remote AI providers. Open LLM Settings and enable "
    "\"Allow sending my prompts/data to AI providers\".";

ChatMessage userWithPdf() {
    std::vector<MessageAttachment> files{MessageAttachment("a1", AttachmentType::document, std::nullopt, "r.pdf", 3,
                                                           "application/pdf", QByteArray("%PD"))};
    return user("read this").withAttachments(files);
}

class FakeEmbedded : public norbrel::LlmEmbeddedBackend {
public:
    bool loaded = true;
    std::vector<norbrel::LlmTurn> calls; // what generateResponse received
    bool isLoaded() const override { return loaded; }
    QCoro::Task<LLMResponse> generateResponse(std::vector<ChatMessage> conversation,
                                              std::optional<std::vector<MCPTool>> tools, std::int64_t maxTokens,
                                              double temperature, norbrel::StreamChunkCallback onToken,
                                              mcp_core::CancelToken) override {
        calls.push_back({conversation, tools, false, maxTokens, temperature, onToken});
        if (onToken) onToken("tok");
        co_return LLMResponse("on-device", {}, {}, "stop");
    }
};

struct EmbeddedScope {
    std::shared_ptr<FakeEmbedded> backend = std::make_shared<FakeEmbedded>();
    EmbeddedScope() { norbrel::LlmEmbeddedBackend::setCurrent(backend); }
    ~EmbeddedScope() { norbrel::LlmEmbeddedBackend::setCurrent(nullptr); }
};

} // namespace

// ---- the order of the first steps ----

TEST(Llm_GatewayFrame, UnconfiguredGatewayFailsBeforeConsentAndAttachments) {
    GatewayEnvironment env(/*consent=*/false);
    auto gw = std::make_shared<TestGateway>();
    EXPECT_FALSE(gw->isConfigured());
    EXPECT_EQ(errorOf([&] { await(gw->generateChatCompletion({userWithPdf()})); }), "LLM service not configured");
    EXPECT_FALSE(gw->pdfEngineReady()) << "no attachment may be read by a turn that cannot be sent";
}

TEST(Llm_GatewayFrame, MissingConsentStopsTheTurnBeforeAnythingIsRead) {
    GatewayEnvironment env(/*consent=*/false);
    auto gw = std::make_shared<TestGateway>();
    auto path = gw->use(LLMProvider::openai, "gpt-4.1");
    EXPECT_EQ(errorOf([&] { await(gw->generateChatCompletion({userWithPdf()})); }), kConsentText);
    EXPECT_TRUE(path->turns.empty());
    EXPECT_FALSE(gw->pdfEngineReady());

    GatewayEnvironment::setConsent(true);
    EXPECT_EQ(await(gw->generateChatCompletion({user("hi")})).content(), "ok");
    EXPECT_EQ(path->turns.size(), 1u);
}

TEST(Llm_GatewayFrame, ConsentMatrix) {
    GatewayEnvironment env(/*consent=*/false);
    EmbeddedScope embedded;
    struct Case {
        LLMProvider provider;
        std::optional<QString> baseUrl; // OpenAI-compatible endpoint
        QString endpoint;               // the path's own address (Ollama)
        bool needsConsent;
    };
    const std::vector<Case> cases = {
        {LLMProvider::openai, {}, {}, true},
        {LLMProvider::gemini, {}, {}, true},
        {LLMProvider::claude, {}, {}, true},
        {LLMProvider::openaiCompatible, QString("https://api.example.com/v1"), {}, true},
        {LLMProvider::openaiCompatible, std::nullopt, {}, true},
        {LLMProvider::openaiCompatible, QString("http://localhost:1234/v1"), {}, false},
        {LLMProvider::openaiCompatible, QString("http://127.0.0.1:8080"), {}, false},
        {LLMProvider::openaiCompatible, QString("http://[::1]:8080/v1"), {}, false},
        {LLMProvider::openaiCompatible, QString("localhost:1234"), {}, true}, // no scheme: not a host
        {LLMProvider::ollama, {}, "http://127.0.0.1:11434/api", false},
        {LLMProvider::ollama, {}, "http://localhost:11434", false},
        {LLMProvider::ollama, {}, "http://127.0.0.2:11434", false},
        {LLMProvider::ollama, {}, "http://[::1]:11434", false},
        {LLMProvider::ollama, {}, "http://gpu-box.lan:11434", true},
        {LLMProvider::ollama, {}, "https://ollama.example.com", true},
        {LLMProvider::ollama, {}, "http://10.0.0.5:11434/api", true},
        {LLMProvider::embedded, {}, {}, false},
    };
    for (const auto& c : cases) {
        auto gw = std::make_shared<TestGateway>();
        if (c.provider == LLMProvider::embedded) gw->installProviderPath(LLMProvider::embedded, nullptr, "model.gguf");
        else gw->use(c.provider, "some-model", c.endpoint);
        gw->setBaseUrl(c.baseUrl);
        const std::string label =
            norbrel::llmProviderText(c.provider).toStdString() + " " + c.baseUrl.value_or(c.endpoint).toStdString();
        EXPECT_EQ(gw->_requiresAiDataSharingConsent(), c.needsConsent) << label;
        const std::string outcome = errorOf([&] { await(gw->generateChatCompletion({user("hi")})); });
        EXPECT_EQ(outcome, c.needsConsent ? kConsentText : "(no error)") << label;
    }
}

// ---- dispatch ----

TEST(Llm_GatewayFrame, DispatchTablePassesEachPathItsArguments) {
    GatewayEnvironment env;
    struct Case {
        LLMProvider provider;
        bool streamed;
        bool force;  // forceNoToolCalls reaches the path
        bool limits; // temperature and output limit reach the path
        bool callback;
    };
    const std::vector<Case> cases = {
        {LLMProvider::ollama, false, false, true, false},
        {LLMProvider::ollama, true, false, true, true},
        {LLMProvider::openaiCompatible, true, true, true, true},
        {LLMProvider::openaiCompatible, false, true, true, false},
        {LLMProvider::openai, true, true, true, true},
        {LLMProvider::openai, false, false, true, false},
        {LLMProvider::gemini, true, true, false, true},
        {LLMProvider::gemini, false, false, false, false},
        {LLMProvider::claude, true, false, true, true},
        {LLMProvider::claude, false, false, true, false},
    };
    for (const auto& c : cases) {
        auto gw = std::make_shared<TestGateway>();
        // A path of another provider must stay unused.
        auto other = gw->use(c.provider == LLMProvider::openai ? LLMProvider::claude : LLMProvider::openai);
        auto path = gw->use(c.provider, "model-x", "http://127.0.0.1:11434");
        QStringList chunks;
        ChatCompletionOptions options;
        options.availableTools = std::vector<MCPTool>{tool("search")};
        options.forceNoToolCalls = true;
        options.maxTokens = 300;
        options.temperature = 0.25;
        if (c.streamed) options.onStreamChunk = [&](const QString& t) { chunks << t; };
        const std::string label = norbrel::llmProviderText(c.provider).toStdString() + (c.streamed ? " streamed" : "");

        await(gw->generateChatCompletion({user("hi")}, options));
        ASSERT_EQ(path->turns.size(), 1u) << label;
        EXPECT_TRUE(other->turns.empty()) << label;
        const auto& turn = path->turns.front();
        ASSERT_TRUE(turn.tools.has_value()) << label;
        EXPECT_EQ(turn.tools->size(), 1u) << label << ": the tool list goes unchanged";
        EXPECT_EQ(turn.forceNoToolCalls, c.force) << label;
        EXPECT_EQ(turn.maxTokens, c.limits ? std::optional<std::int64_t>(300) : std::nullopt) << label;
        EXPECT_EQ(turn.temperature, c.limits ? std::optional<double>(0.25) : std::nullopt) << label;
        EXPECT_EQ(static_cast<bool>(turn.onStreamChunk), c.callback) << label;
        ASSERT_EQ(turn.messages.size(), 1u);
        EXPECT_EQ(turn.messages[0].content(), "hi");
    }
}

TEST(Llm_GatewayFrame, ServerProxyForAnOnDeviceModelIsAnsweredWithoutStreaming) {
    GatewayEnvironment env;
    struct Case {
        QString baseUrl;
        QString model;
        bool streamed;
    };
    const std::vector<Case> cases = {
        {"https://tasks.example.com/api/v1/llm", "qwen2.5-7b-q4.gguf", false},
        {"https://tasks.example.com/api/v1/llm2", "Qwen.GGUF ", false},
        {"https://tasks.example.com/api/v1/llm", "gpt-4.1", true},
        {"https://api.example.com/v1", "model.gguf", true},
    };
    for (const auto& c : cases) {
        auto gw = std::make_shared<TestGateway>();
        auto path = gw->use(LLMProvider::openaiCompatible, c.model);
        gw->setBaseUrl(c.baseUrl);
        ChatCompletionOptions options;
        options.onStreamChunk = [](const QString&) {};
        await(gw->generateChatCompletion({user("hi")}, options));
        ASSERT_EQ(path->turns.size(), 1u);
        EXPECT_EQ(static_cast<bool>(path->turns[0].onStreamChunk), c.streamed) << c.baseUrl.toStdString();
    }
}

TEST(Llm_GatewayFrame, OutputLimitBelowOneMeansNoLimit) {
    GatewayEnvironment env;
    EmbeddedScope embedded;
    for (std::int64_t stored : {0, -5, 700}) {
        for (std::optional<std::int64_t> passed :
             {std::optional<std::int64_t>{}, std::optional<std::int64_t>{0}, std::optional<std::int64_t>{-1}}) {
            auto gw = std::make_shared<TestGateway>();
            gw->applySessionLimits(stored, std::nullopt, std::nullopt);
            auto path = gw->use(LLMProvider::openai);
            ChatCompletionOptions options;
            options.maxTokens = passed;
            await(gw->generateChatCompletion({user("hi")}, options));
            const bool storedCounts = !passed && stored > 0;
            EXPECT_EQ(path->turns.at(0).maxTokens, storedCounts ? std::optional<std::int64_t>(stored) : std::nullopt)
                << "stored " << stored << " passed " << passed.value_or(99);
        }
    }
    // The on-device path is given 1024 instead of no limit.
    auto gw = std::make_shared<TestGateway>();
    gw->installProviderPath(LLMProvider::embedded, nullptr, "m.gguf");
    ChatCompletionOptions options;
    options.maxTokens = 0;
    await(gw->generateChatCompletion({user("hi")}, options));
    ASSERT_EQ(embedded.backend->calls.size(), 1u);
    EXPECT_EQ(embedded.backend->calls[0].maxTokens, 1024);
}

TEST(Llm_GatewayFrame, MissingClientFailsWithTheProviderWordAndIsLogged) {
    GatewayEnvironment env;
    const std::vector<std::pair<LLMProvider, const char*>> cases = {
        {LLMProvider::openai, "OpenAI not initialized"},
        {LLMProvider::gemini, "Gemini not initialized"},
        {LLMProvider::claude, "Claude not initialized"},
        {LLMProvider::ollama, "Ollama not initialized"},
        {LLMProvider::openaiCompatible, "OpenAI-compatible provider not initialized"},
    };
    for (const auto& [provider, text] : cases) {
        test_support::LogCapture logs;
        auto gw = std::make_shared<TestGateway>();
        gw->installProviderPath(provider, nullptr, "m");
        gw->setBaseUrl("http://localhost:1/v1");
        EXPECT_EQ(errorOf([&] { await(gw->generateChatCompletion({user("hi")})); }), text);
        EXPECT_TRUE(logs.contains(QString("Error generating chat completion: Exception: ") + text))
            << logs.lines().join("\n").toStdString();
    }
}

TEST(Llm_GatewayFrame, PathErrorsAreRaisedUnchanged) {
    GatewayEnvironment env;
    auto gw = std::make_shared<TestGateway>();
    auto path = gw->use(LLMProvider::openai);
    path->failure = std::make_exception_ptr(mcp_core::HttpError::fromStatus(401, "bad key"));
    try {
        await(gw->generateChatCompletion({user("hi")}));
        FAIL() << "the turn must fail";
    } catch (const mcp_core::HttpError& e) {
        EXPECT_EQ(e.status(), 401);
    }
    EXPECT_EQ(gw->provider(), LLMProvider::openai) << "a failed turn leaves the configuration alone";
}

TEST(Llm_GatewayFrame, ToolCallingRulesFollowTheSetting) {
    GatewayEnvironment env;
    auto gw = std::make_shared<TestGateway>();
    auto path = gw->use(LLMProvider::openai);
    const std::vector<ChatMessage> conversation{systemMessage("Be brief."), user("hi")};
    const auto original = conversation;
    await(gw->generateChatCompletion(conversation));
    EXPECT_EQ(path->turns.at(0).messages.at(0).content(), "Be brief.\n\n" + LLMService::toolCallingRulesText());
    EXPECT_EQ(conversation, original) << "the caller's list is not changed";
}

TEST(Llm_GatewayFrame, MistralTemperatureRule) {
    GatewayEnvironment env;
    struct Case {
        LLMProvider provider;
        QString model;
        std::optional<QString> baseUrl;
        bool tools;
        double temperature;
        double sent;
    };
    const std::vector<Case> cases = {
        {LLMProvider::openaiCompatible, "open-mixtral", QString("https://api.mistral.ai/v1"), true, 0.7, 0.2},
        {LLMProvider::openaiCompatible, "open-mixtral", QString("https://API.MISTRAL.AI/v1"), true, 0.31, 0.2},
        {LLMProvider::openaiCompatible, "open-mixtral", QString("https://api.mistral.ai/v1"), true, 0.3, 0.3},
        {LLMProvider::openaiCompatible, "open-mixtral", QString("https://api.mistral.ai/v1"), false, 0.7, 0.7},
        {LLMProvider::ollama, "Mistral-Nemo", std::nullopt, true, 0.9, 0.2},
        {LLMProvider::openai, "gpt-4.1", QString("https://api.mistral.ai/v1"), true, 0.7, 0.7},
        {LLMProvider::openaiCompatible, "local-model", QString("http://localhost:1234/v1"), true, 0.7, 0.7},
    };
    for (const auto& c : cases) {
        auto gw = std::make_shared<TestGateway>();
        auto path = gw->use(c.provider, c.model, "http://localhost:11434");
        gw->setBaseUrl(c.baseUrl);
        ChatCompletionOptions options;
        options.temperature = c.temperature;
        if (c.tools) options.availableTools = std::vector<MCPTool>{tool("search")};
        await(gw->generateChatCompletion({user("hi")}, options));
        EXPECT_DOUBLE_EQ(path->turns.at(0).temperature.value_or(-1), c.sent)
            << c.model.toStdString() << " " << c.temperature;
    }
    // Without an argument the service's own temperature is the one checked.
    auto gw = std::make_shared<TestGateway>();
    auto path = gw->use(LLMProvider::ollama, "mistral:7b", "http://localhost:11434");
    gw->setTemperatureField(0.8);
    ChatCompletionOptions options;
    options.availableTools = std::vector<MCPTool>{tool("search")};
    await(gw->generateChatCompletion({user("hi")}, options));
    EXPECT_DOUBLE_EQ(path->turns.at(0).temperature.value_or(-1), 0.2);
}

TEST(Llm_GatewayFrame, NoToolAnswerReplacesTheResponse) {
    GatewayEnvironment env;
    struct Case {
        std::vector<LLMToolCall> calls;
        QString content;
        std::vector<QString> remaining;
    };
    const std::vector<Case> cases = {
        {{LLMToolCall("no_tool", Json{{"reason", "Nothing fits."}}, QString("c1")),
          LLMToolCall("search", Json{{"q", "x"}}, QString("c2"))},
         "Nothing fits.",
         {"search"}},
        {{LLMToolCall("no_tool", Json::object())}, "No matching tool found.", {}},
        {{LLMToolCall("no_tool", Json{{"reason", 42}})}, "No matching tool found.", {}},
        {{LLMToolCall("a", Json::object()), LLMToolCall("no_tool", Json{{"reason", "first"}}),
          LLMToolCall("no_tool", Json{{"reason", "second"}}), LLMToolCall("b", Json::object())},
         "first",
         {"a", "b"}},
        {{LLMToolCall("search", Json::object())}, "model text", {"search"}},
    };
    for (const auto& c : cases) {
        auto gw = std::make_shared<TestGateway>();
        auto path = gw->use(LLMProvider::openai);
        path->answer = [&](const LlmTurn&) {
            return LLMResponse("model text", c.calls, LLMUsage(5, 6, 11), "toolCalls");
        };
        const auto response = await(gw->generateChatCompletion({user("hi")}));
        EXPECT_EQ(response.content(), c.content);
        ASSERT_EQ(response.toolCalls().size(), c.remaining.size());
        for (std::size_t i = 0; i < c.remaining.size(); ++i) EXPECT_EQ(response.toolCalls()[i].name(), c.remaining[i]);
        EXPECT_EQ(response.usage(), LLMUsage(5, 6, 11));
        EXPECT_EQ(response.finishReason(), "toolCalls");
    }
}

// ---- on-device path ----

TEST(Llm_GatewayFrame, OnDevicePath) {
    GatewayEnvironment env(/*consent=*/false);
    const char* notLoaded =
        "Embedded model is not loaded. Please select and download a model in LLM Settings → Embedded.";
    auto gw = std::make_shared<TestGateway>();
    gw->installProviderPath(LLMProvider::embedded, nullptr, "/models/m.gguf");
    EXPECT_EQ(errorOf([&] { await(gw->generateChatCompletion({user("hi")})); }), notLoaded);

    EmbeddedScope embedded;
    embedded.backend->loaded = false;
    EXPECT_EQ(errorOf([&] { await(gw->generateChatCompletion({user("hi")})); }), notLoaded);

    embedded.backend->loaded = true;
    QStringList tokens;
    ChatCompletionOptions options;
    options.availableTools = std::vector<MCPTool>{tool("search")};
    options.forceNoToolCalls = true;
    options.maxTokens = 64;
    options.temperature = 0.6;
    options.onStreamChunk = [&](const QString& t) { tokens << t; };
    EXPECT_EQ(await(gw->generateChatCompletion({user("hi")}, options)).content(), "on-device");
    const auto& call = embedded.backend->calls.at(0);
    EXPECT_FALSE(call.tools.has_value()) << "forceNoToolCalls sends no tools to the on-device model";
    EXPECT_EQ(call.maxTokens, 64);
    EXPECT_DOUBLE_EQ(call.temperature.value_or(-1), 0.6);
    EXPECT_EQ(tokens, QStringList{"tok"});
}

// ---- accessors ----

TEST(Llm_GatewayFrame, SmallModelDetection) {
    GatewayEnvironment env;
    struct Case {
        LLMProvider provider;
        const char* model;
        bool small;
    };
    const std::vector<Case> cases = {
        {LLMProvider::ollama, "llama3.1:8b", true},
        {LLMProvider::openaiCompatible, "qwen2.5-14b", true},
        {LLMProvider::openaiCompatible, "qwen2.5-32b", false},
        {LLMProvider::openai, "gpt-4o-mini", true},
        {LLMProvider::openai, "gpt-4o", false},
        {LLMProvider::ollama, "qwen2.5-32b-mini", true}, // a size above 14 does not stop the name markers
        {LLMProvider::ollama, "phi3:medium", true},
        {LLMProvider::ollama, "Llama-3.2-1.5B-Instruct", true},
        {LLMProvider::ollama, "mixtral-8x7b", false},
        {LLMProvider::claude, "claude-sonnet-4.5", false},
        {LLMProvider::embedded, "/models/huge-70b.gguf", true},
    };
    for (const auto& c : cases) {
        auto gw = std::make_shared<TestGateway>();
        gw->installProviderPath(c.provider, nullptr, c.model);
        EXPECT_EQ(gw->isSlm(), c.small) << c.model;
    }
}

TEST(Llm_GatewayFrame, SessionLimitsAreClampedAndAnnounced) {
    GatewayEnvironment env;
    TestGateway gw;
    int told = 0;
    gw.addListener([&] { ++told; });
    gw.applySessionLimits(5000000, std::nullopt, 10);
    EXPECT_EQ(gw.maxTokens(), 2000000);
    EXPECT_EQ(gw.maxToolOutputSize(), 2560000);
    EXPECT_EQ(gw.tokenWarningThreshold(), 1000);
    gw.applySessionLimits(-3, 200000000, 200000000);
    EXPECT_EQ(gw.maxTokens(), 0);
    EXPECT_EQ(gw.maxToolOutputSize(), 100000000);
    EXPECT_EQ(gw.tokenWarningThreshold(), 100000000);
    gw.applySessionLimits(std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(told, 3);

    gw.setIsMultiModal(false);
    EXPECT_EQ(told, 3) << "the multimodal switch tells nobody";
    gw.setUseSimplifiedPrompts(true);
    EXPECT_EQ(told, 4);
    gw.dispose();
    gw.setUseSimplifiedPrompts(false);
    EXPECT_EQ(told, 4) << "a disposed gateway tells nobody";
}

TEST(Llm_GatewayFrame, ToolFilteringValuesFallBackToTheSettings) {
    GatewayEnvironment env;
    TestGateway gw;
    EXPECT_EQ(gw.toolFilteringLlmSource(), "llm1");
    gw.setToolFilteringLlmSource("llm2");
    EXPECT_EQ(gw.toolFilteringLlmSource(), "llm2");
    gw.setToolFilteringLlmSource("");
    EXPECT_EQ(gw.toolFilteringLlmSource(), "llm1");
    EXPECT_EQ(gw.toolDeliveryStrategy(), norbrel::LlmSettingsService::instance().toolDeliveryStrategy());

    EXPECT_TRUE(gw.enable2ndStageToolFiltering()) << "no value anywhere: on unless the settings say small model";
    gw.setEnable2ndStageToolFiltering(false);
    EXPECT_FALSE(gw.enable2ndStageToolFiltering());
    gw.setEnable2ndStageToolFiltering(std::nullopt);
    EXPECT_TRUE(gw.enable2ndStageToolFiltering());
}

TEST(Llm_GatewayFrame, ProviderEnumerationTexts) {
    const std::vector<std::pair<LLMProvider, const char*>> names = {
        {LLMProvider::none, "none"},        {LLMProvider::gemini, "gemini"},
        {LLMProvider::openai, "openai"},    {LLMProvider::claude, "claude"},
        {LLMProvider::ollama, "ollama"},    {LLMProvider::openaiCompatible, "openaiCompatible"},
        {LLMProvider::embedded, "embedded"}};
    for (const auto& [p, name] : names) {
        EXPECT_EQ(norbrel::llmProviderName(p), name);
        EXPECT_EQ(norbrel::llmProviderFromName(name), p);
        EXPECT_EQ(norbrel::llmProviderText(p), QString("LLMProvider.") + name);
    }
    EXPECT_EQ(norbrel::llmProviderFromName("openai_compatible"), LLMProvider::none);
    EXPECT_EQ(norbrel::llmProviderFromName("OpenAI"), LLMProvider::none);
}
