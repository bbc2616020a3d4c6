#pragma once
// The working state of one step of a playground turn, and the tools a step
// (and the sub-agents it starts) can reach. Internal to the controller's turn.

#include "mcp_core/agents/delegate_task_tool.h"
#include "mcp_core/agents/tool_loop_guard.h"
#include "mcp_core/mcp/multi_mcp_manager.h"
#include "mcp_core/memory/episodic_memory.h"
#include "mcp_core/models/chat_message.h"
#include "mcp_core/models/sub_prompt_step.h"
#include "mcp_core/tools/mcp_discovery_tools.h"

#include <QSet>
#include <QString>

#include <memory>
#include <vector>

namespace mcp_ui_core {

// Held by shared pointer: a tool call abandoned by a stop runs on with it.
struct PlaygroundToolSet {
    std::shared_ptr<mcp_core::MultiMCPManager> manager;
    mcp_core::McpLocalToolList localTools; // all of them, enabled or not
    QSet<QString> enabled;
    bool progressive = false;
    std::shared_ptr<mcp_core::McpListToolsTool> listTools;
    std::shared_ptr<mcp_core::McpCallToolTool> callTool;
    std::shared_ptr<mcp_core::RetrieveMemoryTool> retrieveMemory;
    std::shared_ptr<mcp_core::DelegateTaskTool> delegate;
    // What the step could offer, and what it offers: sub-agents choose from
    // the offer, so they reach only tools the user enabled.
    std::vector<mcp_core::MCPTool> candidates;
    std::vector<mcp_core::MCPTool> offered;
};

struct PlaygroundTurnStep {
    explicit PlaygroundTurnStep(mcp_core::SubPromptStep step) : definition(std::move(step)) {}

    mcp_core::SubPromptStep definition;
    int number = 1;
    QString text; // with the placeholders replaced
    bool consumesToolResult = false;
    std::vector<mcp_core::ChatMessage> log; // what this step added to the conversation
    QString systemPrompt;
    std::vector<mcp_core::MCPTool> offered;
    std::shared_ptr<PlaygroundToolSet> tools;
    mcp_core::ToolLoopGuard guard;
};

} // namespace mcp_ui_core
