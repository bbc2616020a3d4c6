#pragma once
// The application's store of on-device models. What is here is the user's
// list of custom model entries, kept as one JSON text under
// "embedded_llm_custom_models" in the preferences store.

#include "norbrel/services/embedded_llm/embedded_gguf_model.h"

#include <QCoroTask>

#include <vector>

namespace norbrel {

class EmbeddedModelManager {
public:
    static constexpr const char* kCustomModelsKey = "embedded_llm_custom_models";

    static EmbeddedModelManager& instance();

    // The stored entries in list order; an absent list, or one that cannot be
    // read, gives an empty list. Never fails.
    QCoro::Task<std::vector<EmbeddedGgufModel>> loadCustomModels();
    // Replaces the stored list; a failing write reaches the caller.
    QCoro::Task<void> saveCustomModels(std::vector<EmbeddedGgufModel> models);
};

} // namespace norbrel
