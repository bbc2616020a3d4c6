#pragma once
// Repairs the model choices stored in tasks (a task's own model settings and
// those of its agents) when the application's model lists or the user's
// settings changed under them. Both operations go over all stored tasks and
// save each changed task once; neither throws.

#include <QCoroTask>

namespace norbrel {

class LlmTaskResyncService {
public:
    // At every start in local mode, before the schedules are armed: a model
    // that is in no built-in list of its provider, in no saved profile and is
    // neither configured model is moved to a valid one. Records that say "",
    // "llm2" or "none" name no model of their own and are left alone. Returns
    // the number of tasks saved.
    static QCoro::Task<int> migrateInvalidModels();

    // After the secondary model's settings changed (sent to a task server,
    // restored by an import): tasks whose own settings say "llm2" get the
    // current secondary values copied in. Returns the number of tasks saved.
    static QCoro::Task<int> resyncLlm2Tasks();
    // Makes every save of the settings that changes the secondary model
    // (the settings dialog, a vault restore) start resyncLlm2Tasks once,
    // without waiting for it. The start-up installs it.
    static void resyncAfterSecondModelSaves();
};

} // namespace norbrel
