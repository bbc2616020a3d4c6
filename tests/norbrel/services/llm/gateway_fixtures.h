#pragma once
// Shared pieces of the gateway tests: a recording stand-in for a provider
// path, a gateway whose configuration fields the tests may set, and message
// builders.

#include "norbrel/config/app_preferences_service.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/services/llm/llm_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/utils/awaitable_result.h"

#include "tests/support/coro.h"
#include "tests/support/temp_home.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace llm_test {

using norbrel::ChatMessage;
using norbrel::LLMResponse;
using norbrel::LLMToolCall;
using norbrel::LlmTurn;
using norbrel::LLMUsage;
using norbrel_api::ChatRole;
using norbrel_api::MCPTool;

// Records every turn it is handed and answers with `answer` (or "ok").
class RecordingPath : public norbrel::LlmProviderPath {
public:
    explicit RecordingPath(QString endpoint = {}) : address(std::move(endpoint)) {}

    QString endpoint() const override { return address; }
    QCoro::Task<LLMResponse> generate(norbrel::LLMService&, LlmTurn turn) override {
        turns.push_back(turn);
        if (failure) std::rethrow_exception(failure);
        co_return answer ? answer(turns.back()) : LLMResponse(QStringLiteral("ok"), {}, LLMUsage(1, 2, 3), "stop");
    }

    QString address;
    std::vector<LlmTurn> turns;
    std::function<LLMResponse(const LlmTurn&)> answer;
    std::exception_ptr failure;
};

// A gateway whose endpoint fields can be set the way a configuration would.
class TestGateway : public norbrel::LLMService {
public:
    void setBaseUrl(std::optional<QString> url) { _baseUrl = std::move(url); }
    void setTemperatureField(double t) { _temperature = t; }

    // Installs a fresh recording path for `provider` and returns it.
    std::shared_ptr<RecordingPath> use(norbrel::LLMProvider provider, const QString& model = QStringLiteral("m"),
                                       const QString& endpoint = {}) {
        auto path = std::make_shared<RecordingPath>(endpoint);
        installProviderPath(provider, path, model);
        return path;
    }
};

// Records which configuration ran with which values ("gemini <key> <model>",
// "ollama <url> <model> <key> native|text", ...) and marks the provider
// configured; Gemini may be told to reject its key the way its key check does.
class RecordingGateway : public TestGateway {
public:
    QStringList calls;
    bool rejectGeminiKey = false;

    QCoro::Task<void> initializeGemini(QString apiKey, QString model) override {
        calls << "gemini " + apiKey + " " + model;
        if (rejectGeminiKey)
            throw std::runtime_error("Invalid API key format. Gemini API keys should start with \"AIza\".");
        installProviderPath(norbrel::LLMProvider::gemini, std::make_shared<RecordingPath>(), model);
        co_return;
    }
    QCoro::Task<void> initializeOpenAI(QString apiKey, QString model) override {
        record(norbrel::LLMProvider::openai, "openai " + apiKey + " " + model, model);
        co_return;
    }
    QCoro::Task<void> initializeClaude(QString apiKey, QString model) override {
        record(norbrel::LLMProvider::claude, "claude " + apiKey + " " + model, model);
        co_return;
    }
    QCoro::Task<void> initializeOllama(QString baseUrl, QString model, std::optional<QString> apiKey,
                                       bool native) override {
        calls << "ollama " + baseUrl + " " + model + " " + apiKey.value_or("(no key)") + (native ? " native" : " text");
        installProviderPath(norbrel::LLMProvider::ollama, std::make_shared<RecordingPath>(baseUrl), model);
        co_return;
    }
    QCoro::Task<void> initializeOpenAICompatible(std::optional<QString> apiKey, QString baseUrl, QString model,
                                                 norbrel::OpenAICompatibleTargets) override {
        record(norbrel::LLMProvider::openaiCompatible,
               "compatible " + apiKey.value_or("(no key)") + " " + baseUrl + " " + model, model);
        co_return;
    }
    QCoro::Task<void> initializeEmbedded(int gpuLayers, QString path, std::function<void(double)>) override {
        record(norbrel::LLMProvider::embedded, "embedded " + QString::number(gpuLayers) + " " + path, path);
        co_return;
    }

private:
    void record(norbrel::LLMProvider provider, const QString& call, const QString& model) {
        calls << call;
        installProviderPath(provider, std::make_shared<RecordingPath>(), model);
    }
};

// An on-device engine that "loads" at once; files live under "/models/".
class FakeEngine : public norbrel::LlmEmbeddedBackend {
public:
    bool loaded = false;
    bool loadSucceeds = true;
    std::exception_ptr loadFailure; // raised by initialize when set
    QString path;
    QStringList loads; // "<path> <gpu layers>"
    std::vector<double> progress;
    int unloads = 0;
    // While set, a load waits for it after it started.
    std::optional<norbrel::AwaitableResult> gate;

    bool isLoaded() const override { return loaded; }
    QString loadedModelPath() const override { return path; }
    QCoro::Task<void> initialize(QString modelPath, int gpuLayers, std::function<void(double)> onProgress,
                                 mcp_core::CancelToken = {}) override {
        loads << modelPath + " " + QString::number(gpuLayers);
        if (gate) {
            auto waiting = gate->wait();
            co_await waiting;
        }
        if (loadFailure) std::rethrow_exception(loadFailure);
        if (onProgress) onProgress(0.0);
        loaded = loadSucceeds;
        path = loadSucceeds ? modelPath : QString();
        if (onProgress && loadSucceeds) onProgress(1.0);
        co_return;
    }
    QCoro::Task<QString> fullPathForFilename(QString fileName) override { co_return "/models/" + fileName; }
    QCoro::Task<void> dispose() override {
        ++unloads;
        loaded = false;
        path.clear();
        co_return;
    }
    QCoro::Task<LLMResponse> generateResponse(std::vector<ChatMessage>, std::optional<std::vector<MCPTool>>,
                                              std::int64_t, double, norbrel::StreamChunkCallback,
                                              mcp_core::CancelToken = {}) override {
        co_return LLMResponse("on-device", {}, {}, "stop");
    }
};

struct EngineScope {
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    EngineScope() { norbrel::LlmEmbeddedBackend::setCurrent(engine); }
    ~EngineScope() { norbrel::LlmEmbeddedBackend::setCurrent(nullptr); }
};

inline ChatMessage message(ChatRole role, const QString& content, const QString& id = QStringLiteral("m1")) {
    return ChatMessage(id, content, role, mcp_core::DateTime::fromMillisSinceEpoch(1700000000000));
}
inline ChatMessage user(const QString& content) { return message(ChatRole::user, content); }
inline ChatMessage systemMessage(const QString& content) { return message(ChatRole::system, content, "s1"); }

inline MCPTool tool(const QString& name) { return MCPTool(name, QStringLiteral("does ") + name); }

// A fresh home, preferences and application preferences; consent as given.
struct GatewayEnvironment {
    test_support::TempHome home;
    // The home starts and ends every process-wide service afresh.
    explicit GatewayEnvironment(bool consent = true) { setConsent(consent); }
    static void setConsent(bool consent) {
        test_support::await(norbrel::AppPreferencesService::instance().setAiDataSharingConsent(consent));
    }
};

} // namespace llm_test
