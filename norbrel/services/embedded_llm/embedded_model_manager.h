#pragma once
// The application's store of on-device models: the shared store core with
// the application's policy. Model files live in "models" of the documents
// folder only; a file name resolves to that folder, or to the file of an
// entry added from disk; the preferences store is fetched anew for each
// operation; the hub is ServiceEndpoints::modelHub.
//
// The same models folder and preference keys serve the playground's store
// (mcp_ui_core::EmbeddedModelManager), which installLibraryModelStore points
// at the application's preferences store and hub.

#include "mcp_ui_core/services/embedded_llm/model_store_core.h"
#include "norbrel/services/embedded_llm/embedded_gguf_model.h"
#include "norbrel/services/embedded_llm/hub_discovery.h"

#include <QCoroTask>

#include <vector>

namespace norbrel {

using DownloadCancelToken = mcp_ui_core::DownloadCancelToken;

class EmbeddedModelManager {
public:
    static constexpr const char* kCustomModelsKey = mcp_ui_core::ModelStoreCore::kCustomModelsKey;
    static constexpr const char* kGpuLayersPrefix = mcp_ui_core::ModelStoreCore::kGpuLayersPrefix;

    static EmbeddedModelManager& instance();

    QCoro::Task<QString> getModelsDirectory() { return _core.getModelsDirectory(); }
    // The models folder's file when it is there, else the file of an entry of
    // that name added from disk, else where the models folder would hold it.
    QCoro::Task<QString> fullPathForFilename(QString filename) {
        return _core.fullPathForFilename(std::move(filename));
    }
    QCoro::Task<QSet<QString>> listDownloadedFilenames() { return _core.listDownloadedFilenames(); }
    QCoro::Task<void> deleteModel(QString filename) { return _core.deleteModel(std::move(filename)); }
    QCoro::Task<void> deleteAllModels() { return _core.deleteAllModels(); }

    // The stored entries in list order; an absent list, or one that cannot be
    // read, gives an empty list.
    QCoro::Task<std::vector<EmbeddedGgufModel>> loadCustomModels() { return _core.loadCustomModels(); }
    // Replaces the stored list; a failing write reaches the caller.
    QCoro::Task<void> saveCustomModels(std::vector<EmbeddedGgufModel> models) {
        return _core.saveCustomModels(std::move(models));
    }
    QCoro::Task<void> addCustomModel(EmbeddedGgufModel model) { return _core.addCustomModel(std::move(model)); }
    QCoro::Task<void> removeCustomModel(QString id) { return _core.removeCustomModel(std::move(id)); }
    QCoro::Task<int> getGpuLayers(QString filename) { return _core.getGpuLayers(std::move(filename)); }
    QCoro::Task<void> saveGpuLayers(QString filename, int layers) {
        return _core.saveGpuLayers(std::move(filename), layers);
    }

    // `expectedSha256` (hex) checks the bytes; the picker passes the hash the hub
    // dialog stored for the file.
    QCoro::Task<void> downloadModel(QString url, QString filename, std::function<void(double)> onProgress,
                                    DownloadCancelToken cancel, QString expectedSha256 = {}) {
        return _core.downloadModel(std::move(url), std::move(filename), std::move(onProgress), std::move(cancel),
                                   std::move(expectedSha256));
    }
    bool isDownloading(const QString& filename) const { return mcp_ui_core::ModelStoreCore::isDownloading(filename); }

    QCoro::Task<std::vector<HfDiscoveryResult>> discoverPopularModels(std::optional<QString> search, QString sort);

    mcp_ui_core::ModelStoreCore& core() { return _core; }

private:
    EmbeddedModelManager();
    mcp_ui_core::ModelStoreCore _core;
};

// Gives the playground's model store the application's preferences store and
// model hub. The start-up calls it before anything uses that store.
void installLibraryModelStore();

} // namespace norbrel
