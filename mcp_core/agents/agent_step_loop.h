#pragma once
// The working part of an agent run: the sub-prompt steps one after the other,
// each with its tool loop (model turn, tool call, result, next turn). The
// engine prepares an AgentRun and awaits runAgentSteps; the run then ends
// normally (after the last step, at the turn limit or on cancellation) or
// with the error the loop raised.

#include "mcp_core/agents/agent.h"
#include "mcp_core/agents/agent_events.h"
#include "mcp_core/mcp/multi_mcp_manager.h"
#include "mcp_core/utils/cancel_token.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mcp_core {

// Everything one run works on. Owned by the run's coroutines through a shared
// pointer, so it outlives the engine if need be.
struct AgentRun {
    QString key;
    Agent agent;
    LlmConfig config;
    std::vector<SubPromptStep> steps;
    std::vector<ChatMessage> conversation;
    std::vector<MCPTool> tools; // the run's tool list: local tools, then the registry's
    McpLocalToolList localTools;
    std::shared_ptr<MultiMCPManager> manager;
    std::vector<AgentHookPtr> hooks;
    QString systemPrompt;
    std::vector<SkillDefinition> skills; // by unique name, in the agent's order
    QStringList activeSkills;            // in activation order
    QString finalAnswer;                 // the last answer that ended a tool loop

    // Set by the engine.
    std::function<void(AgentEventPtr)> emit;
    std::function<bool()> isCancelled;
    CancelToken cancel; // cancelled with the key's flag, so a model turn in flight is aborted

    // The offered tools with those of the active skills; the first of a name wins.
    std::vector<MCPTool> currentTools() const;
    // The local tool of this name (active skills' tools after the run's own), or null.
    McpLocalToolPtr findLocalTool(const QString& name) const;
    // The system prompt with the instructions of the active skills.
    QString currentSystemPrompt() const;
    const SkillDefinition* findSkill(const QString& name) const;
};

QCoro::Task<void> runAgentSteps(std::shared_ptr<AgentRun> run);

namespace step_loop {

// How long a streamed model turn may stay without an event (75 s; tests shorten it).
extern std::chrono::milliseconds streamIdleTimeout;

// A tool-result content as step outputs and duplicate notes quote it: the value of
// "tool_result" when the content is a JSON object that has one, else the content.
QString reducedToolContent(const QString& content);
// The content a tool result takes for an Ollama model.
QString ollamaWrapped(const QString& toolName, const QString& callId, const QString& text);
// The step text with the carries put in for their placeholders.
QString substituteCarries(QString text, const std::optional<QString>& toolResultCarry,
                          const std::optional<QString>& taskResultCarry);
// The loop's own answers to calls it did not run carry {"loopNote": kind} as
// their result's metadata: "duplicate", "blocked", or "notRun" (only the first
// call of a model turn is run). The kind, or none for a result a tool gave.
std::optional<QString> loopNoteKind(const ChatMessage& message);
bool isNotRunNote(const ChatMessage& message);
MCPToolResult loopNote(const QString& text, bool isError, const char* kind);

} // namespace step_loop
} // namespace mcp_core
