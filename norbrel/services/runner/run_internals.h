#pragma once
// Pieces of a workflow run shared by its source files: the clean-up of a
// step's tool sources.
#include "mcp_core/utils/date_time.h"
#include "norbrel/services/runner/task_runner_service.h"
#include "norbrel/services/runner/executor_output.h"
#include "norbrel_api/models/chat_message.h"

#include <QCoroTask>
#include <QStringList>

#include <memory>
#include <vector>

namespace norbrel {

class MultiMCPManager;

namespace run_internals {

// Clears the manager and disposes every source that was registered in it
// (adapters end their servers, remote clients their sessions). Never throws.
QCoro::Task<void> clearAndDispose(std::shared_ptr<MultiMCPManager> manager);

} // namespace run_internals
} // namespace norbrel
