#pragma once
// Generates the usage hints of tools that have none, with the configured
// model, in the background.
//
// Only the operation the start-up calls is declared so far; the generator
// itself fills this class in place.

#include <QCoroTask>

namespace norbrel {

class FunctionHintGenerationService {
public:
    static FunctionHintGenerationService& instance();

    // Nothing in server mode, while a pass runs, or without a configured
    // model; otherwise generates and stores the missing hints. Never raises.
    QCoro::Task<void> ensureSkillsForBuiltInTools();
};

} // namespace norbrel
