#pragma once
// The operations both on-device model stores share: the models folder and
// the files in it, the user's list of model entries and the GPU layers per
// model file (both in the preferences store), downloads and the model-hub
// search. The application's store and the playground's each own one core
// with their own policy (which folders are searched, how a file name is
// resolved, where the preferences and the hub are).
//
// Everything runs on the UI thread. The running downloads are known to every
// core (both stores share the models folder), one per file name: a second
// download of a file waits for the first to return, and deleting a file first
// cancels its download and waits for it, so no partial file is ever written
// by two or deleted under its writer.

#include "mcp_ui_core/services/embedded_llm/download_cancel_token.h"
#include "mcp_ui_core/services/embedded_llm/embedded_gguf_model.h"
#include "mcp_ui_core/services/embedded_llm/hub_discovery.h"
#include "mcp_ui_core/services/embedded_llm/model_preferences.h"

#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mcp_ui_core {

struct ModelStorePolicy {
    // The preferences store; asked on every operation that reads or writes it.
    std::function<std::shared_ptr<ModelPreferences>()> preferences;
    // Also search <USERPROFILE, else HOME>/.models (never created or changed).
    bool searchHomeModelsFolder = false;
    // fullPathForFilename falls back to an entry added from disk: its url is
    // the absolute path of an existing file of that name.
    bool resolveDiskEntries = false;
    // The hub's root with its scheme, without a trailing slash.
    std::function<QString()> hubRoot;
    std::chrono::milliseconds downloadIdleLimit{60000};
    std::chrono::milliseconds searchTimeout{30000};
};

class ModelStoreCore {
public:
    static constexpr const char* kCustomModelsKey = "embedded_llm_custom_models";
    static constexpr const char* kGpuLayersPrefix = "embedded_gpu_layers_";
    // The SHA-256 (hex) the hub listed for a model file, which its download checks.
    static constexpr const char* kSha256Prefix = "embedded_model_sha256_";

    explicit ModelStoreCore(ModelStorePolicy policy);
    ModelStoreCore(const ModelStoreCore&) = delete;
    ModelStoreCore& operator=(const ModelStoreCore&) = delete;

    ModelStorePolicy& policy() { return _policy; }

    // A model file name is one path component: not empty, no "/" or "\", not
    // "." or "..". Throws "Invalid model file name: <name>" otherwise.
    static void checkFilename(const QString& filename);

    // <documents>/models, created when missing; throws when it cannot be made.
    static QString modelsDirectory();
    // The default folder (left out when it cannot be made), then the home
    // folder's ".models" when the policy searches it and it exists.
    QStringList candidateDirectories() const;

    QCoro::Task<QString> getModelsDirectory();
    QCoro::Task<QString> fullPathForFilename(QString filename);
    // ".gguf" files (any case) directly inside the candidate folders.
    QCoro::Task<QSet<QString>> listDownloadedFilenames();
    QCoro::Task<void> deleteModel(QString filename);
    // Deletes the model files and partial downloads (*.gguf, *.gguf.part, any
    // case) of the default folder; other files and sub-folders stay.
    QCoro::Task<void> deleteAllModels();

    QCoro::Task<std::vector<EmbeddedGgufModel>> loadCustomModels();
    QCoro::Task<void> saveCustomModels(std::vector<EmbeddedGgufModel> models);
    QCoro::Task<void> addCustomModel(EmbeddedGgufModel model);
    QCoro::Task<void> removeCustomModel(QString id);

    QCoro::Task<int> getGpuLayers(QString filename);
    QCoro::Task<void> saveGpuLayers(QString filename, int layers);
    // The hash stored for a file; empty when none is.
    QCoro::Task<QString> getExpectedSha256(QString filename);
    QCoro::Task<void> saveExpectedSha256(QString filename, QString sha256);

    // Downloads into the default folder (model_download.h has the rules).
    QCoro::Task<void> downloadModel(QString url, QString filename, std::function<void(double)> onProgress,
                                    DownloadCancelToken cancel, QString expectedSha256 = {});
    static bool isDownloading(const QString& filename);

    // The hub's GGUF repositories for a search text (blank: none) and a sort
    // key, in the hub's order. Fails with "HuggingFace API error: <status>".
    QCoro::Task<std::vector<HfDiscoveryFields>> searchHub(std::optional<QString> search, QString sort);

private:
    std::shared_ptr<ModelPreferences> prefs() const;
    static QCoro::Task<void> stopDownload(QString filename);

    ModelStorePolicy _policy;
};

} // namespace mcp_ui_core
