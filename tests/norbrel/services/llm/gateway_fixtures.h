#pragma once
// Shared pieces of the gateway tests: a recording stand-in for a provider
// path, a gateway whose configuration fields the tests may set, and message
// builders.

#include "norbrel/services/settings/app_preferences_service.h"
#include "norbrel/services/llm/llm_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/platform/preferences_store.h"

#include "tests/support/coro.h"
#include "tests/support/temp_home.h"

#include <QString>

#include <functional>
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
