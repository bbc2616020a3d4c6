#pragma once
// Which model writes a prompt for the agent on screen, and the one request
// that asks it. The agent's own model comes first (its profile, or its own
// provider and model, else the first model of the settings); the model of
// the interactive task context only when none of those can be set up. The
// gateway asks for the data-sharing consent itself and refuses without it.

#include "mcp_core/utils/cancel_token.h"
#include "norbrel/screens/workflow_edit/task_edit_state.h"

#include <QCoroTask>
#include <QString>

#include <memory>

namespace norbrel {

class LLMService;

namespace prompt_generation {

// The gateway for the agent's model settings; null when none is configured.
// Errors of a provider set-up raise.
QCoro::Task<std::shared_ptr<LLMService>> agentModel(AgentLlmFields llm, TaskEditEnvironment env);
// The model service of the interactive task context; null when there is
// none or its provider is none.
std::shared_ptr<LLMService> contextModel();
// `agentModel`, else `contextModel`; null when neither has a model.
QCoro::Task<std::shared_ptr<LLMService>> chooseModel(AgentLlmFields llm, TaskEditEnvironment env);

// "<provider member name> / <model>" of a gateway.
QString targetOf(const LLMService& llm);

// One turn of a system and a user message without tools; the answer's text.
QCoro::Task<QString> ask(std::shared_ptr<LLMService> llm, QString system, QString user, int maxTokens,
                         mcp_core::CancelToken cancel);

} // namespace prompt_generation
} // namespace norbrel
