#pragma once
// Runs the agents of the agent library. An agent is a model configuration, a
// system prompt, sub-prompt steps and the tools it may use; a run sends the
// steps to the model one after the other, lets the model call tools in
// between and ends with the agent's final answer. The engine keeps the
// registered agents by key and each key's status, gives every run its own tool
// registry, and reports everything as AgentEvent objects: to the engine's
// listeners and to the run's own stream.
//
// One run per key at a time: a second run of a key that is still running is
// refused with an error (its stream gets an AgentErrorEvent and the error), and
// the first run goes on untouched.
//
// Runs hold the engine's state by shared pointer, so destroying the engine
// while a run is in flight is safe; the run finishes on its own.

#include "mcp_core/agents/agent.h"
#include "mcp_core/agents/agent_events.h"
#include "mcp_core/mcp/multi_mcp_manager.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mcp_core {

class McpAgentEngine {
public:
    using EventListener = std::function<void(const AgentEventPtr&)>;

    McpAgentEngine();
    ~McpAgentEngine();
    McpAgentEngine(const McpAgentEngine&) = delete;
    McpAgentEngine& operator=(const McpAgentEngine&) = delete;

    // Stores each agent under its key, in list order, replacing one stored under
    // the same key; others stay registered. A running run keeps the record it started with.
    void setAgents(const std::vector<Agent>& agents);
    std::optional<Agent> agent(const QString& key) const;

    // None for a key that never ran.
    std::optional<AgentStatus> status(const QString& key) const;
    // The tool registry of the key's run in progress, or null.
    std::shared_ptr<MultiMCPManager> manager(const QString& key) const;

    // Asks the key's run to stop: it ends as finished at the next point it checks,
    // and a model turn in flight is aborted. A tool call already started runs to its end.
    void cancel(const QString& key);
    bool isCancelRequested(const QString& key) const;

    // Starts one run of the key and returns its stream, which holds every event of
    // the run from the first on and then ends; a failed run's stream raises the
    // error after its events.
    AgentEventStreamPtr runAsync(const QString& key);
    // The run itself; runAsync is its only caller. Yields the final answer.
    QCoro::Task<QString> _executeAgent(QString key, AgentEventStreamPtr stream);

    // Every event of every run, in order, called synchronously as it is emitted.
    int addEventListener(EventListener listener);
    void removeEventListener(int id);

    // Hooks that apply to every agent (before the agent's own).
    void addHook(AgentHookPtr hook);
    std::vector<AgentHookPtr> hooks() const;

    // The rules appended to every system prompt.
    static const QString kToolRulesText;

    struct State;

private:
    std::shared_ptr<State> _s;
};

} // namespace mcp_core
