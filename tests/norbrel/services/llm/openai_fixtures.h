#pragma once
// Shared pieces of the OpenAI and OpenAI-compatible path tests: a gateway
// whose generation fields can be set, turns, clients pointed at the scripted
// provider, and a cut of a stream inside chosen characters.

#include "tests/norbrel/services/llm/gateway_fixtures.h"

#include "norbrel/services/llm/openai_client.h"
#include "norbrel/services/llm/openai_path.h"

#include "tests/support/fake_llm_provider.h"

#include <QCoroTask>

#include <string>
#include <vector>

namespace llm_test {

using mcp_core::Json;
using test_support::await;
namespace fake = test_support::openai;

class OpenAIGateway : public TestGateway {
public:
    void setServiceTier(std::optional<QString> tier) { _serviceTier = std::move(tier); }
    void setReasoningEffort(std::optional<QString> effort) { _reasoningEffort = std::move(effort); }
    void setCompatibleModel(std::optional<QString> model) { _openAICompatibleModel = std::move(model); }
};

inline LlmTurn makeTurn(std::vector<ChatMessage> messages, std::optional<std::vector<MCPTool>> tools = std::nullopt,
                        std::optional<std::int64_t> maxTokens = std::nullopt, double temperature = 0.5) {
    LlmTurn turn;
    turn.messages = std::move(messages);
    turn.tools = std::move(tools);
    turn.maxTokens = maxTokens;
    turn.temperature = temperature;
    return turn;
}

// A client for the fake's "/v1" that retries without real waiting.
inline std::shared_ptr<norbrel::OpenAIChatClient> clientFor(const test_support::FakeLlmProvider& provider,
                                                            std::shared_ptr<norbrel::ChatHttpTransport> transport = {},
                                                            const QString& key = QStringLiteral("sk-test")) {
    norbrel::OpenAIChatClientOptions options;
    options.apiKey = key;
    options.baseUrl = provider.url("/v1");
    options.sleep = [](std::chrono::milliseconds, mcp_core::CancelToken) -> QCoro::Task<void> { co_return; };
    if (!transport) transport = std::make_shared<norbrel::PlainChatTransport>();
    return std::make_shared<norbrel::OpenAIChatClient>(std::move(options), std::move(transport));
}

// Byte offsets just inside each occurrence of the given UTF-8 characters in
// the joined events: a cut there splits the character between two pieces.
inline std::vector<int> offsetsInside(const std::vector<QByteArray>& events, const std::vector<QByteArray>& chars) {
    QByteArray all;
    for (const auto& e : events) all += e;
    std::vector<int> cuts;
    for (const auto& c : chars)
        for (qsizetype at = all.indexOf(c); at >= 0; at = all.indexOf(c, at + 1))
            cuts.push_back(static_cast<int>(at + 1));
    return cuts;
}

inline QString joined(const QStringList& pieces) { return pieces.join(QString()); }

inline std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

} // namespace llm_test
