#pragma once
// Shared pieces of the provider path tests: the hosted providers pointed at
// the loopback fake, retries without real waits, conversation builders and a
// wait for work the gateway starts without awaiting.

#include "tests/norbrel/services/llm/gateway_fixtures.h"

#include "norbrel/services/llm/path_support.h"

#include "tests/support/fake_llm_provider.h"
#include "tests/support/spin.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <chrono>
#include <string>
#include <vector>

namespace llm_test {

using mcp_core::Json;
using norbrel_api::MCPContent;
using norbrel_api::MCPToolResult;
using norbrel_api::MessageAttachment;

// Points Anthropic and Google AI at `baseUrl` and records, instead of
// waiting, the client's retry waits and the gateway's overload waits.
struct ProviderScope {
    std::vector<std::chrono::milliseconds> clientWaits;
    std::vector<std::chrono::milliseconds> overloadWaits;

    explicit ProviderScope(const QString& baseUrl = {}) {
        if (!baseUrl.isEmpty()) {
            norbrel::llm_paths::setAnthropicApiBaseUrlForTesting(baseUrl);
            norbrel::llm_paths::setGoogleAiApiBaseUrlForTesting(baseUrl);
        }
        norbrel::llm_paths::setProviderRetrySleepForTesting(
            [this](std::chrono::milliseconds d, mcp_core::CancelToken) -> QCoro::Task<void> {
                clientWaits.push_back(d);
                co_return;
            });
        norbrel::LLMService::setRetryWaitForTesting([this](std::chrono::milliseconds d) -> QCoro::Task<void> {
            overloadWaits.push_back(d);
            co_return;
        });
    }
    ~ProviderScope() {
        norbrel::llm_paths::setAnthropicApiBaseUrlForTesting(std::nullopt);
        norbrel::llm_paths::setGoogleAiApiBaseUrlForTesting(std::nullopt);
        norbrel::llm_paths::setProviderRetrySleepForTesting({});
        norbrel::LLMService::setRetryWaitForTesting({});
    }
};

// Spins the event loop until `done` holds or `timeoutMs` passed.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 30000) {
    return test_support::spinUntil(done, timeoutMs);
}

// A tool message as the conversation engine writes it, with a text result.
inline ChatMessage toolMessage(const QString& id, const QString& name, const QString& argumentsJson,
                               const QString& result) {
    return message(ChatRole::tool, "Called tool: " + name + "\nArguments: " + argumentsJson, id)
        .withToolResult(MCPToolResult({MCPContent::textBlock(result)}));
}

inline ChatMessage assistant(const QString& content) { return message(ChatRole::assistant, content, "a1"); }

inline MCPTool toolWithSchema(const QString& name, std::optional<Json> schema,
                              std::optional<QString> description = {}) {
    return MCPTool(name, std::move(description), std::move(schema));
}

inline ChatMessage userWithAttachment(const QString& text, const QString& name, const QString& mime,
                                      const QByteArray& bytes) {
    std::vector<MessageAttachment> files{
        MessageAttachment("f1", norbrel_api::AttachmentType::other, std::nullopt, name, bytes.size(), mime, bytes)};
    return user(text).withAttachments(files);
}

inline QString q(const Json& j) { return QString::fromStdString(j.dump()); }

} // namespace llm_test
