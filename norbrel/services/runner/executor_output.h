#pragma once
// What one answered agent step of a run leaves for the delivery: the agent,
// its conversation, its output and which model answered. The run fills one
// per step, in step order, successful or failed; the combined delivery reads
// them after the last step.

#include "mcp_core/utils/date_time.h"
#include "norbrel_api/models/agent.h"
#include "norbrel_api/models/chat_message.h"

#include <QString>

#include <vector>

namespace norbrel {

struct ExecutorOutput {
    norbrel_api::Agent executor;                    // the step's agent
    std::vector<norbrel_api::ChatMessage> messages; // a copy of the step conversation's messages
    QString assistantText;                          // the step output
    mcp_core::DateTime startTime;                   // local time at which the step began
    QString provider;                               // the gateway's provider member name ("openai")
    QString model;                                  // the gateway's model name
};

} // namespace norbrel
