#pragma once
// The conversation walk shared by the chat-style providers (OpenAI and its kin,
// Ollama): they agree on how a conversation is cut into turns — the system
// prompt first, runs of assistant messages merged into one turn, runs of tool
// results answered together — and differ only in how each turn is written.
// Internal to the gateway.

#include "mcp_core/models/chat_message.h"
#include "mcp_core/utils/json_read.h"

#include <QStringList>

#include <optional>
#include <span>
#include <vector>

namespace mcp_core::message_walk {

// What a tool result with no text is sent as: the services refuse empty content.
inline const QString kEmptyToolResult = QStringLiteral("(empty result)");

inline Json roleMessage(const char* role, const QString& content) {
    Json m = Json::object();
    m["role"] = role;
    m["content"] = toStd(content);
    return m;
}

// One turn made of consecutive assistant messages: their texts joined by line
// breaks, and the tool-call messages in order.
struct AssistantRun {
    QString text;
    std::vector<const ChatMessage*> calls;
};

// The "tool_calls" of the assistant turn that tool results written next would
// answer: the nearest entry of `out` past tool entries only, or nothing when that
// entry is not an assistant turn or declares no calls list.
inline const Json* answeredToolCalls(const Json& out) {
    for (auto it = out.rbegin(); it != out.rend(); ++it) {
        const Json* role = it->is_object() ? json::find(*it, "role") : nullptr;
        if (role && *role == "tool") continue;
        if (!role || *role != "assistant") return nullptr;
        const Json* calls = json::find(*it, "tool_calls");
        return calls && calls->is_array() ? calls : nullptr;
    }
    return nullptr;
}

// Walks `messages` and returns the provider's message list. `user(m)` writes a
// user turn; `assistant(out, run)` and `tools(out, results)` append what a run
// of assistant messages or tool results becomes.
template <class User, class Assistant, class Tools>
Json walkChat(const std::vector<ChatMessage>& messages, const std::optional<QString>& systemPrompt, User&& user,
              Assistant&& assistant, Tools&& tools) {
    Json out = Json::array();
    if (systemPrompt && !systemPrompt->trimmed().isEmpty()) out.push_back(roleMessage("system", *systemPrompt));
    const size_t n = messages.size();
    size_t i = 0;
    while (i < n) {
        const ChatMessage& m = messages[i];
        switch (m.role()) {
        case ChatRole::system:
            if (!m.content().isEmpty()) out.push_back(roleMessage("system", m.content()));
            ++i;
            break;
        case ChatRole::user:
            out.push_back(user(m));
            ++i;
            break;
        case ChatRole::assistant: {
            QStringList texts;
            AssistantRun run;
            for (; i < n && messages[i].role() == ChatRole::assistant; ++i) {
                const ChatMessage& a = messages[i];
                if (a.type() == MessageType::toolCall && a.toolName()) run.calls.push_back(&a);
                else if (!a.content().isEmpty()) texts << a.content();
            }
            run.text = texts.join(QLatin1Char('\n'));
            assistant(out, run);
            break;
        }
        case ChatRole::tool: {
            size_t end = i;
            while (end < n && messages[end].role() == ChatRole::tool) ++end;
            tools(out, std::span<const ChatMessage>(messages.data() + i, end - i));
            i = end;
            break;
        }
        }
    }
    return out;
}

} // namespace mcp_core::message_walk
