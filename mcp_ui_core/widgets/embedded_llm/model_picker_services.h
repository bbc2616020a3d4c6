#pragma once
// Where the on-device model picker keeps and runs its models: the device's
// model store and inference engine, or the task server's (server mode, in the
// application's copy only). The picker's own logic is the same for all; it
// reaches models only through this interface, and asks isServerMode() where
// the two ways differ (downloads followed as server jobs, the loaded model as
// the server reports it).
//
// Every operation is called on the UI thread; the picker holds its services
// by shared pointer, so an operation may outlive the picker.

#include "mcp_ui_core/services/embedded_llm/download_cancel_token.h"
#include "mcp_ui_core/services/embedded_llm/embedded_gguf_model.h"

#include <QCoroTask>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace mcp_ui_core {

class ModelStoreCore;
class EmbeddedLlmDriver;

struct PickerGpuInfo {
    bool supported = false;
    std::int64_t vramFree = 0;
};

// One state of a download job on the server.
struct ServerDownloadJob {
    QString status; // lower case; empty when absent
    double progress = 0;
    QString error;
};

class ModelPickerServices {
public:
    virtual ~ModelPickerServices() = default;

    virtual bool isServerMode() const { return false; }

    virtual QCoro::Task<std::vector<EmbeddedGgufModel>> loadCustomModels() = 0;
    virtual QCoro::Task<QSet<QString>> listDownloadedFilenames() = 0;
    // GPU layers stay on the desktop in both ways.
    virtual QCoro::Task<int> getGpuLayers(QString filename) = 0;
    virtual QCoro::Task<void> saveGpuLayers(QString filename, int layers) = 0;
    // Never fails: not supported and 0 free bytes when it cannot be told.
    virtual QCoro::Task<PickerGpuInfo> gpuInfo() = 0;
    // Stores an entry, replacing one with the same id.
    virtual QCoro::Task<void> addCustomModel(EmbeddedGgufModel model) = 0;
    virtual QCoro::Task<void> removeCustomModel(QString id) = 0;
    virtual QCoro::Task<void> deleteModel(QString filename) = 0;
    // Every downloaded file; the server's way deletes them one by one (the picker does that).
    virtual QCoro::Task<void> deleteAllModels() = 0;

    // Whether an inference engine is there at all (the library's driver slot).
    virtual bool hasEngine() const { return true; }
    // The engine holds this file (local), as the adapter reports it.
    virtual bool isLoadedLocally(const QString& filename) const = 0;
    // An entry added from disk whose file exists at its url (outside the models folder).
    virtual bool existsAtUrl(const EmbeddedGgufModel& model) const = 0;
    virtual QCoro::Task<void> loadModel(EmbeddedGgufModel model, int gpuLayers,
                                        std::function<void(double)> onProgress) = 0;
    virtual QCoro::Task<void> unloadModel() = 0;

    // Local downloads.
    virtual QCoro::Task<QString> expectedSha256(QString filename) = 0;
    virtual QCoro::Task<void> downloadModel(QString url, QString filename, std::function<void(double)> onProgress,
                                            DownloadCancelToken cancel, QString expectedSha256) = 0;

    // Server mode only.
    virtual QCoro::Task<std::optional<QString>> serverLoadedFilename();
    // The job id; fails with "Server did not return a job id" when the answer has none.
    virtual QCoro::Task<QString> startServerDownload(EmbeddedGgufModel model);
    virtual QCoro::Task<ServerDownloadJob> serverDownloadJob(QString jobId);
    virtual QCoro::Task<void> cancelServerDownload(QString jobId);
    virtual QCoro::Task<void> deleteServerModelFile(QString filename);
};

// What a local picker needs of an inference engine.
class PickerEngine {
public:
    virtual ~PickerEngine() = default;
    virtual bool isLoaded() const = 0;
    virtual std::optional<QString> currentModelPath() const = 0;
    virtual QCoro::Task<void> initialize(QString path, int contextSize, int gpuLayers,
                                         std::function<void(double)> onProgress) = 0;
    virtual QCoro::Task<void> dispose() = 0;
    virtual bool isGpuSupported() = 0;
    virtual std::int64_t vramFree() = 0;
    // Readies what the two queries above ask, off the UI thread; never fails.
    virtual QCoro::Task<void> prepareDevices() { co_return; }
};

// The device's models: one model store and one engine (none: the notice, no
// GPU, nothing loaded, loads fail with the not-registered text).
class LocalPickerServices : public ModelPickerServices {
public:
    struct Options {
        // The load path is the entry's url when a file exists there, before
        // the store's resolution of the file name.
        bool loadFromUrlFirst = false;
    };
    LocalPickerServices(ModelStoreCore& store, std::function<PickerEngine*()> engine, Options options);

    QCoro::Task<std::vector<EmbeddedGgufModel>> loadCustomModels() override;
    QCoro::Task<QSet<QString>> listDownloadedFilenames() override;
    QCoro::Task<int> getGpuLayers(QString filename) override;
    QCoro::Task<void> saveGpuLayers(QString filename, int layers) override;
    QCoro::Task<PickerGpuInfo> gpuInfo() override;
    QCoro::Task<void> addCustomModel(EmbeddedGgufModel model) override;
    QCoro::Task<void> removeCustomModel(QString id) override;
    QCoro::Task<void> deleteModel(QString filename) override;
    QCoro::Task<void> deleteAllModels() override;
    bool hasEngine() const override { return _engine() != nullptr; }
    bool isLoadedLocally(const QString& filename) const override;
    bool existsAtUrl(const EmbeddedGgufModel& model) const override;
    QCoro::Task<void> loadModel(EmbeddedGgufModel model, int gpuLayers,
                                std::function<void(double)> onProgress) override;
    QCoro::Task<void> unloadModel() override;
    QCoro::Task<QString> expectedSha256(QString filename) override;
    QCoro::Task<void> downloadModel(QString url, QString filename, std::function<void(double)> onProgress,
                                    DownloadCancelToken cancel, QString expectedSha256) override;

    static constexpr const char* kDriverMissing =
        "Embedded LLM driver not registered. To run local GGUF models offline, the host application must include "
        "the mcp_ui_embedded package and call McpUiEmbedded::register.";

private:
    ModelStoreCore& _store;
    std::function<PickerEngine*()> _engine;
    Options _options;
};

// The library's driver slot as a picker engine; nullptr while the slot is empty.
PickerEngine* driverSlotEngine();

} // namespace mcp_ui_core
