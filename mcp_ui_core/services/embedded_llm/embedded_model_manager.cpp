#include "mcp_ui_core/services/embedded_llm/embedded_model_manager.h"

#include <QMutex>

namespace mcp_ui_core {

namespace {

QMutex g_mutex;
EmbeddedModelManager::Environment& environment() {
    static EmbeddedModelManager::Environment env;
    return env;
}

} // namespace

EmbeddedModelManager& EmbeddedModelManager::instance() {
    static EmbeddedModelManager manager;
    return manager;
}

void EmbeddedModelManager::setEnvironment(Environment env) {
    QMutexLocker lock(&g_mutex);
    environment() = std::move(env);
    instance()._preferences.reset();
}

void EmbeddedModelManager::resetInstance() {
    QMutexLocker lock(&g_mutex);
    instance()._preferences.reset();
}

EmbeddedModelManager::EmbeddedModelManager() : _core(ModelStorePolicy{}) {
    ModelStorePolicy& policy = _core.policy();
    policy.searchHomeModelsFolder = true;
    policy.preferences = [this]() -> std::shared_ptr<ModelPreferences> {
        QMutexLocker lock(&g_mutex);
        if (!_preferences && environment().preferences) _preferences = environment().preferences();
        return _preferences;
    };
    policy.hubRoot = [] {
        QMutexLocker lock(&g_mutex);
        const auto& root = environment().hubRoot;
        return root ? root() : QString::fromLatin1(kDefaultHubRoot);
    };
}

QCoro::Task<std::vector<HfDiscoveryResult>> EmbeddedModelManager::discoverPopularModels(std::optional<QString> search,
                                                                                        QString sort) {
    std::vector<HfDiscoveryFields> listing = co_await _core.searchHub(std::move(search), std::move(sort));
    co_return HfDiscoveryResult::fromListing(std::move(listing));
}

} // namespace mcp_ui_core
