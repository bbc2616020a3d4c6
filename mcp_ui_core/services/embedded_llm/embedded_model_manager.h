#pragma once
// The playground's store of on-device models: the application's store with
// the playground's policy. It also finds model files in ".models" of the home
// folder (USERPROFILE, else HOME), which it never changes, and resolves a
// file name to the first folder that holds it.
//
// The library cannot reach the application's preferences store or settings,
// so the application installs them at start-up (setEnvironment); the
// preferences handle is taken on first use and kept.

#include "mcp_ui_core/services/embedded_llm/model_store_core.h"

namespace mcp_ui_core {

class EmbeddedModelManager {
public:
    struct Environment {
        std::function<std::shared_ptr<ModelPreferences>()> preferences;
        std::function<QString()> hubRoot; // empty: the public hub
    };
    static constexpr const char* kDefaultHubRoot = "https://huggingface.co";

    static EmbeddedModelManager& instance();
    static void setEnvironment(Environment environment);
    // Forgets the kept preferences handle (tests).
    static void resetInstance();

    QCoro::Task<QString> getModelsDirectory() { return _core.getModelsDirectory(); }
    QCoro::Task<QString> fullPathForFilename(QString filename) {
        return _core.fullPathForFilename(std::move(filename));
    }
    QCoro::Task<QSet<QString>> listDownloadedFilenames() { return _core.listDownloadedFilenames(); }
    QCoro::Task<void> deleteModel(QString filename) { return _core.deleteModel(std::move(filename)); }
    QCoro::Task<void> deleteAllModels() { return _core.deleteAllModels(); }
    QCoro::Task<std::vector<EmbeddedGgufModel>> loadCustomModels() { return _core.loadCustomModels(); }
    QCoro::Task<void> saveCustomModels(std::vector<EmbeddedGgufModel> models) {
        return _core.saveCustomModels(std::move(models));
    }
    QCoro::Task<void> addCustomModel(EmbeddedGgufModel model) { return _core.addCustomModel(std::move(model)); }
    QCoro::Task<void> removeCustomModel(QString id) { return _core.removeCustomModel(std::move(id)); }
    QCoro::Task<int> getGpuLayers(QString filename) { return _core.getGpuLayers(std::move(filename)); }
    QCoro::Task<void> saveGpuLayers(QString filename, int layers) {
        return _core.saveGpuLayers(std::move(filename), layers);
    }
    QCoro::Task<void> downloadModel(QString url, QString filename, std::function<void(double)> onProgress,
                                    DownloadCancelToken cancel, QString expectedSha256 = {}) {
        return _core.downloadModel(std::move(url), std::move(filename), std::move(onProgress), std::move(cancel),
                                   std::move(expectedSha256));
    }
    QCoro::Task<std::vector<HfDiscoveryResult>> discoverPopularModels(std::optional<QString> search, QString sort);

    // The folders searched, in order (the default folder, then ~/.models when it exists).
    QStringList _candidateDirectories() const { return _core.candidateDirectories(); }
    ModelStoreCore& core() { return _core; }

private:
    EmbeddedModelManager();
    ModelStoreCore _core;
    std::shared_ptr<ModelPreferences> _preferences;
};

} // namespace mcp_ui_core
