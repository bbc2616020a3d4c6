#pragma once
// What an agent run reports: the eight kinds of AgentEvent, and the stream of
// one run's events that McpAgentEngine::runAsync hands to its caller.
//
// Events are immutable and shared (AgentEventPtr); the same object goes to the
// engine's listeners and to the run's stream.

#include "mcp_core/models/chat_message.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace mcp_core {

enum class AgentEventKind { log, textChunk, usage, assistantResult, toolResult, skillsChanged, finalResult, error };

class AgentEvent {
public:
    virtual ~AgentEvent() = default;
    virtual AgentEventKind kind() const = 0;

    // The event as its concrete class, or nullptr.
    template <class T>
    const T* as() const {
        return dynamic_cast<const T*>(this);
    }

protected:
    AgentEvent() = default;
};

using AgentEventPtr = std::shared_ptr<const AgentEvent>;

class AgentLogEvent : public AgentEvent {
public:
    explicit AgentLogEvent(QString message) : _message(std::move(message)) {}
    AgentEventKind kind() const override { return AgentEventKind::log; }
    const QString& message() const { return _message; }

private:
    QString _message;
};

// One non-empty text fragment of a streamed model turn.
class AgentTextChunkEvent : public AgentEvent {
public:
    explicit AgentTextChunkEvent(QString text) : _text(std::move(text)) {}
    AgentEventKind kind() const override { return AgentEventKind::textChunk; }
    const QString& text() const { return _text; }

private:
    QString _text;
};

// The tokens of one model turn: reported by the provider, else estimated.
class AgentUsageEvent : public AgentEvent {
public:
    explicit AgentUsageEvent(std::int64_t totalTokens) : _totalTokens(totalTokens) {}
    AgentEventKind kind() const override { return AgentEventKind::usage; }
    std::int64_t totalTokens() const { return _totalTokens; }

private:
    std::int64_t _totalTokens;
};

// A model answer without tool calls, as added to the conversation.
class AgentAssistantResultEvent : public AgentEvent {
public:
    explicit AgentAssistantResultEvent(ChatMessage message) : _message(std::move(message)) {}
    AgentEventKind kind() const override { return AgentEventKind::assistantResult; }
    const ChatMessage& message() const { return _message; }

private:
    ChatMessage _message;
};

// An executed tool's result message, as added to the conversation.
class AgentToolResultEvent : public AgentEvent {
public:
    explicit AgentToolResultEvent(ChatMessage message) : _message(std::move(message)) {}
    AgentEventKind kind() const override { return AgentEventKind::toolResult; }
    const ChatMessage& message() const { return _message; }

private:
    ChatMessage _message;
};

class AgentSkillsChangedEvent : public AgentEvent {
public:
    explicit AgentSkillsChangedEvent(QStringList activeSkills) : _activeSkills(std::move(activeSkills)) {}
    AgentEventKind kind() const override { return AgentEventKind::skillsChanged; }
    const QStringList& activeSkills() const { return _activeSkills; }

private:
    QStringList _activeSkills;
};

// Once, at the end of a successful run.
class AgentFinalResultEvent : public AgentEvent {
public:
    AgentFinalResultEvent(QString text, std::vector<ChatMessage> messages)
        : _text(std::move(text)), _messages(std::move(messages)) {}
    AgentEventKind kind() const override { return AgentEventKind::finalResult; }
    const QString& text() const { return _text; }
    // The whole conversation at the end of the run.
    const std::vector<ChatMessage>& messages() const { return _messages; }

private:
    QString _text;
    std::vector<ChatMessage> _messages;
};

// A run failed, or its agent key is not registered.
class AgentErrorEvent : public AgentEvent {
public:
    explicit AgentErrorEvent(std::exception_ptr error);
    AgentEventKind kind() const override { return AgentEventKind::error; }
    const std::exception_ptr& error() const { return _error; }
    // The error's text form ("Exception: ...").
    const QString& errorText() const { return _text; }

private:
    std::exception_ptr _error;
    QString _text;
};

namespace detail {
class AgentEventChannel;
}

// The events of one run, in the order they were emitted, from the run's very
// first event on: nothing is lost when the caller starts reading late. Single
// reader; one shared object between the engine (writing) and the caller (reading).
class AgentEventStream {
public:
    AgentEventStream();
    ~AgentEventStream();
    AgentEventStream(const AgentEventStream&) = delete;
    AgentEventStream& operator=(const AgentEventStream&) = delete;

    // The next event; nothing once the run has ended and every event was read.
    // A failed run raises its error after its last event (and again on every
    // later call).
    QCoro::Task<std::optional<AgentEventPtr>> next();

    // True once the run has ended (its events may still be unread).
    bool isClosed() const;
    // The failure the run ended with, once it has ended so.
    std::exception_ptr failure() const;

    // Writer side (the engine).
    void add(AgentEventPtr event);
    void addError(std::exception_ptr error);
    void close();

private:
    std::shared_ptr<detail::AgentEventChannel> _channel;
};

using AgentEventStreamPtr = std::shared_ptr<AgentEventStream>;

} // namespace mcp_core
