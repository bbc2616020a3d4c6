#pragma once
// Helpers of the library gateway tests: configurations aimed at the fake
// provider, stream collection with an optional early stop, and id masking for
// golden comparison of request bodies that carry made-up ids.

#include "mcp_core/llm/llm_service.h"
#include "mcp_core/utils/error_text.h"
#include "tests/support/coro.h"

#include <QRegularExpression>

#include <optional>
#include <vector>

namespace llm_test {

using namespace mcp_core;

inline LlmConfig config(LlmProvider provider, const QString& baseUrl, QString model = QStringLiteral("m1"),
                        std::int64_t timeoutSeconds = 600) {
    LlmConfig::Fields f;
    f.provider = provider;
    f.model = std::move(model);
    f.apiKey = QStringLiteral("sk-test");
    f.baseUrl = baseUrl;
    f.timeoutSeconds = timeoutSeconds;
    return LlmConfig(f);
}

inline LlmConfig withFields(const LlmConfig& c, const std::function<void(LlmConfig::Fields&)>& edit) {
    LlmConfig::Fields f = c.fields();
    edit(f);
    return LlmConfig(f);
}

inline ChatMessage msg(ChatRole role, const QString& content, const QString& id = QStringLiteral("m"),
                       MessageType type = MessageType::text) {
    return ChatMessage(id, content, role, DateTime::fromMillisSinceEpoch(0), type);
}

inline ChatMessage toolCallMsg(const QString& id, const QString& name, const Json& args) {
    return ChatMessage(id, QString(), ChatRole::assistant, DateTime::fromMillisSinceEpoch(0), MessageType::toolCall,
                       name, args);
}

inline ChatMessage toolResultMsg(const QString& id, const QString& content,
                                 std::optional<QString> name = std::nullopt) {
    return ChatMessage(id, content, ChatRole::tool, DateTime::fromMillisSinceEpoch(0), MessageType::toolResponse,
                       std::move(name));
}

// Every "call_" id made of a UUID (with an optional name between) reads "call_<uuid>".
inline std::string maskUuids(const std::string& text) {
    static const QRegularExpression uuid(
        QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    return QString::fromStdString(text).replace(uuid, QStringLiteral("<uuid>")).toStdString();
}

struct Collected {
    std::vector<LLMStreamChunk> chunks;
    std::optional<QString> error; // the error the stream ended with

    QString fragments() const {
        QString all;
        for (const auto& c : chunks)
            if (!c.isDone()) all += c.content();
        return all;
    }
    int doneCount() const {
        int n = 0;
        for (const auto& c : chunks) n += c.isDone() ? 1 : 0;
        return n;
    }
    const LLMStreamChunk& last() const { return chunks.back(); }
};

// Iterates the stream; with `stopAfter` the stream is dropped after that many events.
inline QCoro::Task<Collected> collect(LLMStream stream, int stopAfter = 0) {
    Collected c;
    try {
        auto it = co_await stream.begin();
        while (it != stream.end()) {
            c.chunks.push_back(*it);
            if (stopAfter > 0 && static_cast<int>(c.chunks.size()) >= stopAfter) co_return c;
            co_await ++it;
        }
    } catch (const std::exception& e) {
        c.error = errorText(e);
    }
    co_return c;
}

inline Collected collectNow(LLMStream stream, int stopAfter = 0) {
    return test_support::await(collect(std::move(stream), stopAfter));
}

// The error text a task fails with, or nothing when it succeeds.
template <class T>
std::optional<QString> failureOf(QCoro::Task<T>&& task) {
    try {
        (void)test_support::await(std::move(task));
    } catch (const std::exception& e) {
        return errorText(e);
    }
    return std::nullopt;
}

// Consent given for the test's lifetime; the slot is restored after.
struct ConsentGiven {
    std::function<bool()> saved = LLMService::aiDataSharingConsent;
    ConsentGiven() {
        LLMService::aiDataSharingConsent = [] { return true; };
    }
    ~ConsentGiven() { LLMService::aiDataSharingConsent = saved; }
};

} // namespace llm_test
