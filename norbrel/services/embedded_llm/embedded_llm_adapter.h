#pragma once
// The application's on-device adapter: one GGUF model at a time in llama.cpp,
// used by the gateway and the task runner through LlmEmbeddedBackend and by
// the model picker directly. One load attempt with the requested settings;
// loads run one after the other, in arrival order.

#include "norbrel/services/llm/provider_path.h"

#include "mcp_ui_embedded/binding/inference.h"
#include "mcp_ui_embedded/binding/load_queue.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace norbrel {

class EmbeddedLlmAdapter : public LlmEmbeddedBackend {
public:
    // `backend` none: the application's automatic native back end, made on first use.
    explicit EmbeddedLlmAdapter(std::shared_ptr<mcp_ui_embedded::InferenceBackend> backend = nullptr);
    ~EmbeddedLlmAdapter() override;

    static std::shared_ptr<EmbeddedLlmAdapter> instance();
    // Drops the engine (freeing its model), pending loads and the back end's
    // test settings; tests only.
    static void resetInstance();

    // A caller still waiting for its turn when `cancel` fires drops its load
    // and fails with "CancelledException: Model load cancelled".
    QCoro::Task<void> initialize(QString modelPath, int contextSize = 4096, int gpuLayers = 0,
                                 std::function<void(double)> onProgress = {}, mcp_core::CancelToken cancel = {});
    bool isLoaded() const override;
    std::optional<QString> currentModelPath() const { return _currentModelPath; }
    QCoro::Task<void> dispose() override;
    mcp_ui_embedded::VramInfo getVramInfo();
    bool isGpuSupported();
    std::shared_ptr<mcp_ui_embedded::InferenceBackend> backend();
    // The back end, made on a worker when it is first needed: opening the
    // engine's library and loading its device code takes tens of
    // milliseconds, too long for the UI thread.
    QCoro::Task<std::shared_ptr<mcp_ui_embedded::InferenceBackend>> preparedBackend();
    // Never fails: without a back end the device queries answer false and (0, 0).
    QCoro::Task<void> prepareDevices();

    // LlmEmbeddedBackend
    QString loadedModelPath() const override { return _currentModelPath.value_or(QString()); }
    QCoro::Task<void> initialize(QString modelPath, int gpuLayers, std::function<void(double)> onProgress,
                                 mcp_core::CancelToken cancel = {}) override;
    QCoro::Task<LLMResponse> generateResponse(std::vector<norbrel_api::ChatMessage> conversation,
                                              std::optional<std::vector<norbrel_api::MCPTool>> tools,
                                              std::int64_t maxTokens, double temperature, StreamChunkCallback onToken,
                                              mcp_core::CancelToken cancel = {}) override;
    QCoro::Task<QString> fullPathForFilename(QString fileName) override;

    QCoro::Task<void> _unloadCurrentModel();

    // Fixed generation settings of this copy.
    static constexpr int kTopK = 40;
    static constexpr double kTopP = 0.9;
    static constexpr double kRepeatPenalty = 1.15;

private:
    std::shared_ptr<mcp_ui_embedded::InferenceBackend> _backend;
    std::shared_ptr<mcp_ui_embedded::InferenceEngine> _engine;
    std::optional<QString> _currentModelPath;
    mcp_ui_embedded::LoadQueue _loads;
};

// Registers EmbeddedLlmAdapter::instance() as the gateway's on-device back end.
void registerEmbeddedLlmBackend();

// The way out: stops any answer in progress and frees the models of both
// copies (the application's and the playground library's) on their workers.
QCoro::Task<void> disposeEmbeddedModels();

} // namespace norbrel
