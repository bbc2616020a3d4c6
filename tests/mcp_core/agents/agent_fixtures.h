/*
 * Feeds an agent engine from a queue of prepared model turns and collects what the run emits. Each
 * model request takes one turn from the queue, after the request itself has been recorded, and
 * answers it either as one response or as a stream of chunks. The reader gathers the events and a
 * possible closing error into one outcome that tests query by event type. The gateway slots are
 * static, so a model must exist before the run starts and outlive it, and of two living models the
 * newer one gets the requests.
 */
#pragma once
// Shared pieces of the agent engine tests: a scripted on-device model plugged
// into the library gateway's embedded slots (no HTTP), a recording local tool,
// and a reader that runs an agent to its end.

#include "mcp_core/agents/mcp_agent_engine.h"
#include "mcp_core/llm/llm_service.h"
#include "mcp_core/tools/mcp_local_tool.h"
#include "mcp_core/utils/error_text.h"
#include "tests/mcp_core/mcp/mcp_fixtures.h" // readable QString values
#include "tests/support/coro.h"

#include <QCoroTimer>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace agent_test {

using namespace mcp_core;

// One scripted model turn.
struct Turn {
    // When streamed, this travels in the last event and is independent of the fragments, so a test
    // can make the two differ.
    LLMResponse response;
    std::vector<QString> fragments;   // streamed: the text pieces before the last event
    bool sendDone = true;             // streamed: false ends the stream without its last event
    std::optional<QString> doneError; // streamed: the last event reports a cut-off
    std::optional<QString> fail;      // raise this instead of answering (streamed: after the fragments)
    bool hang = false;                // never answer (streamed: after the fragments)

    // Leaves the fragments empty, so a streamed run of this turn sends its last event and no text
    // pieces before it.
    static Turn text(const QString& content) { return Turn{LLMResponse(content)}; }
    static Turn call(const QString& id, const QString& name, Json args = Json::object(), const QString& content = {}) {
        return Turn{LLMResponse(content, {LLMToolCall(id, name, std::move(args))})};
    }
    static Turn calls(std::vector<LLMToolCall> calls, const QString& content = {}) {
        return Turn{LLMResponse(content, std::move(calls))};
    }
};

// What one model request carried, held by value so that a test can inspect it after the run has
// moved on.
struct ModelCall {
    LlmConfig config;
    std::vector<ChatMessage> messages;
    std::vector<MCPTool> tools;
    QString systemPrompt;
    bool streamed = false;

    QStringList toolNames() const {
        QStringList names;
        for (const auto& t : tools) names << t.name();
        return names;
    }
    // Needs a request with at least one message, since back() on an empty vector is undefined.
    const ChatMessage& last() const { return messages.back(); }
};

// A hang is a long sleep, not an endless wait: a turn that nobody abandons wakes after 60 seconds
// and goes on to its failure or answer.
inline QCoro::Task<void> sleepLong() { co_await QCoro::sleepFor(std::chrono::seconds(60)); }

// Installs itself in the embedded slots for its lifetime; answers turns in order.
class ScriptedModel {
public:
    // The old handlers are saved in the initializer list, before the body overwrites the slots.
    ScriptedModel() : _savedOne(LLMService::embeddedHandler), _savedStream(LLMService::embeddedStreamHandler) {
        // The turn is taken in the handler, outside the coroutine, so the call is recorded and
        // onCall has run before the answer starts. The cancel token is ignored: a scripted turn
        // does not end itself on a cancel.
        LLMService::embeddedHandler = [this](LlmConfig c, std::vector<ChatMessage> m, std::vector<MCPTool> t,
                                             std::optional<QString> sp,
                                             mcp_core::CancelToken) { return one(takeTurn(c, m, t, sp, false)); };
        LLMService::embeddedStreamHandler = [this](LlmConfig c, std::vector<ChatMessage> m, std::vector<MCPTool> t,
                                                   std::optional<QString> sp, mcp_core::CancelToken) {
            return stream(takeTurn(c, m, t, sp, true));
        };
    }
    ~ScriptedModel() {
        LLMService::embeddedHandler = _savedOne;
        LLMService::embeddedStreamHandler = _savedStream;
    }
    // The installed handlers capture this, so a copy would leave them pointing at the first object
    // while both destructors restore the slots.
    ScriptedModel(const ScriptedModel&) = delete;
    ScriptedModel& operator=(const ScriptedModel&) = delete;

    ScriptedModel& then(Turn turn) {
        _turns.push_back(std::move(turn));
        return *this;
    }
    // Called when a turn is taken, before it answers (to cancel a run, for instance).
    std::function<void(int callIndex)> onCall;

    // One entry per request, including a request that found no turn left, so its size is the
    // number of model requests.
    std::vector<ModelCall> calls;

    // The edit runs after the defaults are set and may therefore replace the provider or the model
    // too.
    static LlmConfig config(const std::function<void(LlmConfig::Fields&)>& edit = {}) {
        LlmConfig::Fields f;
        f.provider = LlmProvider::embedded;
        f.model = QStringLiteral("scripted");
        if (edit) edit(f);
        return LlmConfig(f);
    }

private:
    // Records first, then calls onCall with the index of that record (0 for the first request),
    // then looks at the queue. A turn added inside onCall can thus still answer the same request.
    Turn takeTurn(LlmConfig c, std::vector<ChatMessage> m, std::vector<MCPTool> t, std::optional<QString> sp,
                  bool streamed) {
        calls.push_back(ModelCall{std::move(c), std::move(m), std::move(t), sp.value_or(QString()), streamed});
        if (onCall) onCall(static_cast<int>(calls.size()) - 1);
        // An exhausted script answers with a failing turn, so a surplus request shows up as a
        // readable error and front() is not called on an empty deque.
        if (_turns.empty()) return Turn{LLMResponse(), {}, true, std::nullopt, QStringLiteral("no scripted turn left")};
        Turn turn = std::move(_turns.front());
        _turns.pop_front();
        return turn;
    }
    // Neither coroutine touches the model object, so an abandoned one is harmless.
    static QCoro::Task<LLMResponse> one(Turn turn) {
        if (turn.hang) co_await sleepLong();
        if (turn.fail) throw std::runtime_error(turn.fail->toStdString());
        co_return turn.response;
    }
    // The order matters: fragments go out first, then the hang, the failure or the last event.
    // Fragments {"half"} with fail set give one chunk and then the exception.
    static LLMStream stream(Turn turn) {
        for (const QString& f : turn.fragments) co_yield LLMStreamChunk::fragment(f);
        if (turn.hang) co_await sleepLong();
        if (turn.fail) throw std::runtime_error(turn.fail->toStdString());
        if (turn.sendDone) co_yield LLMStreamChunk::done(turn.response, turn.doneError);
    }

    LLMService::EmbeddedHandler _savedOne;
    LLMService::EmbeddedStreamHandler _savedStream;
    std::deque<Turn> _turns;
};

// A local tool that records its calls and answers through a function.
class FakeTool : public McpLocalTool {
public:
    using Answer = std::function<MCPToolResult(const Json& args)>;
    FakeTool(QString name, Answer answer = {}) : _name(std::move(name)), _answer(std::move(answer)) {}

    QString name() const override { return _name; }
    QString description() const override { return QStringLiteral("Fake ") + _name; }
    Json inputSchema() const override { return tool_schema::object(Json::object()); }
    // The arguments are recorded before the answer function runs, so a call whose answer throws is
    // counted as well.
    QCoro::Task<MCPToolResult> execute(Json arguments) override {
        calls.push_back(arguments);
        if (!_answer) co_return MCPToolResult::text(_name + QStringLiteral(" result"));
        co_return _answer(arguments);
    }

    std::vector<Json> calls;

private:
    QString _name;
    Answer _answer;
};

// Events and error can both be filled: what arrived before a failure is kept beside it.
struct RunOutcome {
    std::vector<AgentEventPtr> events;
    std::optional<QString> error; // what the stream raised at its end

    std::vector<AgentEventKind> kinds() const {
        std::vector<AgentEventKind> out;
        for (const auto& e : events) out.push_back(e->kind());
        return out;
    }
    // Picks the events of one type in their order of arrival. The pointers refer to events held by
    // this outcome, so keep it while using them.
    template <class T>
    std::vector<const T*> all() const {
        std::vector<const T*> out;
        for (const auto& e : events)
            if (const T* t = e->as<T>()) out.push_back(t);
        return out;
    }
    QStringList logs() const {
        QStringList out;
        for (const auto* l : all<AgentLogEvent>()) out << l->message();
        return out;
    }
    // Null when the run ended without a final result, as a failed run does; callers check it
    // first.
    const AgentFinalResultEvent* final() const {
        const auto finals = all<AgentFinalResultEvent>();
        return finals.empty() ? nullptr : finals.back();
    }
};

// An empty optional from next() is the normal end. An exception ends the reading too and becomes
// the error text.
inline QCoro::Task<RunOutcome> readToEnd(AgentEventStreamPtr stream) {
    RunOutcome out;
    try {
        while (true) {
            auto event = co_await stream->next();
            if (!event) break;
            out.events.push_back(*event);
        }
    } catch (const std::exception& e) {
        out.error = errorText(e);
    }
    co_return out;
}

// Waits for the whole run, so a test body needs no coroutine. The agent must have been set on the
// engine before.
inline RunOutcome runToEnd(McpAgentEngine& engine, const QString& key) {
    return test_support::await(readToEnd(engine.runAsync(key)));
}

// The edit comes last and can override any field. The fixed key is the one tests pass to status(),
// cancel() and manager().
inline Agent makeAgent(const LlmConfig& config, std::vector<SubPromptStep> steps, McpLocalToolList tools = {},
                       const std::function<void(Agent::Fields&)>& edit = {}) {
    Agent::Fields f;
    f.key = QStringLiteral("agent-1");
    f.name = QStringLiteral("Tester");
    f.llmConfig = config;
    f.systemPrompt = QStringLiteral("You test.");
    f.prompts = std::move(steps);
    f.localTools = std::move(tools);
    if (edit) edit(f);
    return Agent(std::move(f));
}

// The switch has no default, so a compiler can warn when a new enumerator is not handled here.
inline const char* kindName(AgentEventKind k) {
    switch (k) {
    case AgentEventKind::log: return "log";
    case AgentEventKind::textChunk: return "chunk";
    case AgentEventKind::usage: return "usage";
    case AgentEventKind::assistantResult: return "assistant";
    case AgentEventKind::toolResult: return "tool";
    case AgentEventKind::skillsChanged: return "skills";
    case AgentEventKind::finalResult: return "final";
    case AgentEventKind::error: return "error";
    }
    return "?";
}

// Joins the names with single blanks, as in "log log usage", so a failed comparison prints words
// instead of enum numbers.
inline std::string kindsText(const std::vector<AgentEventKind>& kinds) {
    std::string out;
    for (auto k : kinds) out += std::string(out.empty() ? "" : " ") + kindName(k);
    return out;
}

} // namespace agent_test
