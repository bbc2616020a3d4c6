#include "norbrel/services/embedded_llm/embedded_model_manager.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/utils/app_logger.h"

namespace norbrel {

namespace js = mcp_core::json;
using mcp_core::Json;

EmbeddedModelManager& EmbeddedModelManager::instance() {
    static EmbeddedModelManager manager;
    return manager;
}

QCoro::Task<std::vector<EmbeddedGgufModel>> EmbeddedModelManager::loadCustomModels() {
    std::vector<EmbeddedGgufModel> models;
    try {
        const auto text = PreferencesStore::instance()->getString(kCustomModelsKey);
        if (!text || text->trimmed().isEmpty()) co_return models;
        const Json list = js::parse(*text);
        if (!list.is_array()) co_return models;
        for (const Json& entry : list) models.push_back(EmbeddedGgufModel::fromJson(entry));
    } catch (const std::exception& e) {
        log.info(QStringLiteral("[EmbeddedModelManager] Could not read the custom models: ") + mcp_core::errorText(e));
        models.clear();
    }
    co_return models;
}

QCoro::Task<void> EmbeddedModelManager::saveCustomModels(std::vector<EmbeddedGgufModel> models) {
    Json list = Json::array();
    for (const EmbeddedGgufModel& m : models) list.push_back(m.toJson());
    co_await PreferencesStore::instance()->setString(kCustomModelsKey, js::dump(list));
}

} // namespace norbrel
