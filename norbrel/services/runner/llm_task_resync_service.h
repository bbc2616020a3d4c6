#pragma once
// Repairs stored tasks whose model is no longer valid for their provider.
//
// Only the operation the start-up calls is declared so far; the repair
// itself fills this class in place.

#include <QCoroTask>

namespace norbrel {

class LlmTaskResyncService {
public:
    // Gives every stored task (and agent) whose model is not valid a valid one
    // and saves it; returns the number of tasks saved, 0 when the tasks can't
    // be read.
    static QCoro::Task<int> migrateInvalidModels();
};

} // namespace norbrel
