#pragma once
// The task server's models for the application's model picker (server mode):
// files, entries, downloads and the loaded model live on the server; the GPU
// layers stay in the desktop's preferences and travel with each load.

#include "mcp_ui_core/widgets/embedded_llm/model_picker_services.h"
#include "norbrel_api/services/server_api_client.h"

namespace norbrel {

// Reads the server's entry list, replaces the entry with the same id (or
// appends it) and writes the whole list back.
QCoro::Task<void> addServerCustomModel(norbrel_api::ServerApiClient client, mcp_ui_core::EmbeddedGgufModel model);

class ServerPickerServices : public mcp_ui_core::ModelPickerServices {
public:
    explicit ServerPickerServices(norbrel_api::ServerApiClient client);

    bool isServerMode() const override { return true; }
    QCoro::Task<std::vector<mcp_ui_core::EmbeddedGgufModel>> loadCustomModels() override;
    QCoro::Task<QSet<QString>> listDownloadedFilenames() override;
    QCoro::Task<int> getGpuLayers(QString filename) override;
    QCoro::Task<void> saveGpuLayers(QString filename, int layers) override;
    QCoro::Task<mcp_ui_core::PickerGpuInfo> gpuInfo() override;
    QCoro::Task<void> addCustomModel(mcp_ui_core::EmbeddedGgufModel model) override;
    QCoro::Task<void> removeCustomModel(QString id) override;
    QCoro::Task<void> deleteModel(QString filename) override;
    QCoro::Task<void> deleteAllModels() override;
    bool isLoadedLocally(const QString&) const override { return false; }
    bool existsAtUrl(const mcp_ui_core::EmbeddedGgufModel&) const override { return false; }
    QCoro::Task<void> loadModel(mcp_ui_core::EmbeddedGgufModel model, int gpuLayers,
                                std::function<void(double)> onProgress) override;
    QCoro::Task<void> unloadModel() override;
    QCoro::Task<QString> expectedSha256(QString) override { co_return QString(); }
    QCoro::Task<void> downloadModel(QString, QString, std::function<void(double)>, mcp_ui_core::DownloadCancelToken,
                                    QString) override;

    QCoro::Task<std::optional<QString>> serverLoadedFilename() override;
    QCoro::Task<QString> startServerDownload(mcp_ui_core::EmbeddedGgufModel model) override;
    QCoro::Task<mcp_ui_core::ServerDownloadJob> serverDownloadJob(QString jobId) override;
    QCoro::Task<void> cancelServerDownload(QString jobId) override;
    QCoro::Task<void> deleteServerModelFile(QString filename) override;

    const norbrel_api::ServerApiClient& client() const { return _client; }

private:
    norbrel_api::ServerApiClient _client;
};

} // namespace norbrel
