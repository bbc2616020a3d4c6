#pragma once
// The playground library's on-device adapter: one GGUF model at a time in
// llama.cpp, reached by the playground only through its driver slot. A load
// steps down a ladder of attempts (GPU, then CPU; on a context that cannot be
// allocated, smaller contexts) before it gives up.

#include "mcp_ui_core/services/embedded_llm/embedded_llm_driver.h"
#include "mcp_ui_embedded/binding/inference.h"
#include "mcp_ui_embedded/binding/load_queue.h"

#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace mcp_ui_embedded {

class EmbeddedLlmAdapter : public mcp_ui_core::EmbeddedLlmDriver {
public:
    // `backend` none: the automatic native back end, made on first use.
    explicit EmbeddedLlmAdapter(std::shared_ptr<InferenceBackend> backend = nullptr);
    ~EmbeddedLlmAdapter() override;

    static EmbeddedLlmAdapter& instance();
    // Drops the engine (freeing its model) and any pending load; tests only.
    static void resetInstance();

    QCoro::Task<void> initialize(QString modelPath, int contextSize, int gpuLayers,
                                 std::function<void(double)> onProgress) override;
    QCoro::Task<mcp_core::LLMResponse> generateResponse(std::vector<mcp_core::MCPTool> tools, std::int64_t maxTokens,
                                                        std::vector<mcp_core::ChatMessage> messages, int topK,
                                                        double repeatPenalty, double temperature, double topP,
                                                        std::function<void(const QString&)> onStreamChunk = {},
                                                        mcp_core::CancelToken cancel = {}) override;
    bool isLoaded() const override;
    std::optional<QString> currentModelPath() const override { return _currentModelPath; }
    mcp_ui_core::EmbeddedVramInfo getVramInfo() override;
    bool isGpuSupported() override;
    QCoro::Task<void> dispose() override;

    // The attempts of the ladder, as (context size, GPU layers), in order.
    static std::vector<std::pair<int, int>> attemptOrder(int contextSize, int gpuLayers);

    std::shared_ptr<InferenceBackend> backend();
    // The back end, made on a worker when it is first needed: opening the
    // engine's library and loading its device code takes tens of
    // milliseconds, too long for the UI thread.
    QCoro::Task<std::shared_ptr<InferenceBackend>> preparedBackend();
    // Never fails: without a back end the device queries answer false and (0, 0).
    QCoro::Task<void> prepareDevices() override;

    // Internal steps, public for tests.
    QCoro::Task<void> _performLoad(QString path, int contextSize, int gpuLayers,
                                   std::function<void(double)> onProgress);
    QCoro::Task<void> _unloadCurrentModel();

private:
    std::shared_ptr<InferenceBackend> _backend;
    std::shared_ptr<InferenceEngine> _engine;
    std::optional<QString> _currentModelPath;
    LoadQueue _loads;
};

// The on-device adapter library's entry point for the start-up.
struct McpUiEmbedded {
    // Puts EmbeddedLlmAdapter::instance() into the playground's driver slot;
    // again: the same object. (C++ reserves the word "register".)
    static void registerDriver();
};

} // namespace mcp_ui_embedded
