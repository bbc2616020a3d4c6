#pragma once
// The model stage of tool preselection: asks a model, with a fixed prompt,
// for the minimal set of tool names a request needs. Bounded by 6 s; on any
// doubt (time-out, transport error, an answer cut off while thinking, no
// readable list) it gives every candidate back, and only an explicit empty
// list means "no tools".
//
// The model call holds only what it uses: when the limit passes, the call is
// cancelled and whatever it still produces is dropped without touching the
// caller.

#include "norbrel_api/models/mcp_models.h"

#include "mcp_core/utils/cancel_token.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <vector>

namespace norbrel {

class LLMService;

class LLMToolSelector {
public:
    static constexpr std::chrono::milliseconds kTimeLimit{6000};

    // Never fails. `cancel` ends the wait early (the candidates come back).
    static QCoro::Task<std::vector<norbrel_api::MCPTool>> filterTools(std::vector<norbrel_api::MCPTool> candidates,
                                                                      std::shared_ptr<LLMService> llmService,
                                                                      QString prompt,
                                                                      mcp_core::CancelToken cancel = {});

    // The prompt sent for these candidates and this user prompt.
    static QString buildPrompt(const std::vector<norbrel_api::MCPTool>& candidates, const QString& prompt);
    // The tool names of an answer: a JSON list, else the first bracketed part.
    static QStringList _extractToolNames(const QString& answer);
};

} // namespace norbrel
