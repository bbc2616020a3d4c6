#include "norbrel/services/conversation/function_hint_generation_service.h"

namespace norbrel {

FunctionHintGenerationService& FunctionHintGenerationService::instance() {
    static FunctionHintGenerationService service;
    return service;
}

// No hint is generated until the generator is there.
QCoro::Task<void> FunctionHintGenerationService::ensureSkillsForBuiltInTools() { co_return; }

} // namespace norbrel
