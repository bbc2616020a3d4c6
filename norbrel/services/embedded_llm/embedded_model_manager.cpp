#include "norbrel/services/embedded_llm/embedded_model_manager.h"

#include "mcp_ui_core/services/embedded_llm/embedded_model_manager.h"
#include "norbrel/config/service_endpoints.h"
#include "norbrel/platform/preferences_store.h"

namespace norbrel {

namespace {

// The model stores' view of the preferences store: whichever store is the
// process-wide one at the time of each call.
class AppModelPreferences : public mcp_ui_core::ModelPreferences {
public:
    std::optional<QString> getString(const QString& key) const override {
        return PreferencesStore::instance()->getString(key);
    }
    std::optional<qint64> getInt(const QString& key) const override {
        return PreferencesStore::instance()->getInt(key);
    }
    QCoro::Task<void> setString(QString key, QString value) override {
        auto store = PreferencesStore::instance();
        co_await store->setString(std::move(key), std::move(value));
    }
    QCoro::Task<void> setInt(QString key, qint64 value) override {
        auto store = PreferencesStore::instance();
        co_await store->setInt(std::move(key), value);
    }
};

} // namespace

EmbeddedModelManager& EmbeddedModelManager::instance() {
    static EmbeddedModelManager manager;
    return manager;
}

EmbeddedModelManager::EmbeddedModelManager() : _core(mcp_ui_core::ModelStorePolicy{}) {
    mcp_ui_core::ModelStorePolicy& policy = _core.policy();
    policy.preferences = [] { return std::make_shared<AppModelPreferences>(); };
    policy.resolveDiskEntries = true;
    policy.hubRoot = [] { return ServiceEndpoints::modelHub(); };
}

QCoro::Task<std::vector<HfDiscoveryResult>> EmbeddedModelManager::discoverPopularModels(std::optional<QString> search,
                                                                                        QString sort) {
    std::vector<mcp_ui_core::HfDiscoveryFields> listing = co_await _core.searchHub(std::move(search), std::move(sort));
    co_return HfDiscoveryResult::fromListing(std::move(listing));
}

void installLibraryModelStore() {
    mcp_ui_core::EmbeddedModelManager::setEnvironment({
        [] { return std::shared_ptr<mcp_ui_core::ModelPreferences>(std::make_shared<AppModelPreferences>()); },
        [] { return ServiceEndpoints::modelHub(); },
    });
}

} // namespace norbrel
