#include "norbrel/services/runner/llm_task_resync_service.h"

namespace norbrel {

// Nothing to repair until the model lists are known here.
QCoro::Task<int> LlmTaskResyncService::migrateInvalidModels() { co_return 0; }

} // namespace norbrel
