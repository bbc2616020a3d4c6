#pragma once
// The playground's on-device model driver and its process-wide slot. The slot
// stays empty (the playground offers no on-device model) until the start-up
// registers the on-device adapter library's driver in it.

#include "mcp_core/llm/llm_response.h"
#include "mcp_core/models/chat_message.h"
#include "mcp_core/models/mcp_models.h"
#include "mcp_core/utils/cancel_token.h"

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mcp_ui_core {

struct EmbeddedVramInfo {
    std::int64_t free = 0;
    std::int64_t total = 0;
    bool operator==(const EmbeddedVramInfo&) const = default;
};

class EmbeddedLlmDriver {
public:
    virtual ~EmbeddedLlmDriver() = default;

    virtual QCoro::Task<void> initialize(QString modelPath, int contextSize, int gpuLayers,
                                         std::function<void(double)> onProgress) = 0;
    // Fails with "Embedded model not loaded. Call initialize() first." without
    // a model and "No user messages in conversation." without a non-system
    // message; with "CancelledException: Generation cancelled" when `cancel`
    // fires (the pieces already passed stay passed).
    virtual QCoro::Task<mcp_core::LLMResponse> generateResponse(std::vector<mcp_core::MCPTool> tools,
                                                                std::int64_t maxTokens,
                                                                std::vector<mcp_core::ChatMessage> messages, int topK,
                                                                double repeatPenalty, double temperature, double topP,
                                                                std::function<void(const QString&)> onStreamChunk = {},
                                                                mcp_core::CancelToken cancel = {}) = 0;
    virtual bool isLoaded() const = 0;
    virtual std::optional<QString> currentModelPath() const = 0;
    virtual EmbeddedVramInfo getVramInfo() = 0;
    virtual bool isGpuSupported() = 0;
    // Readies what the two queries above ask, off the UI thread; never fails.
    virtual QCoro::Task<void> prepareDevices() { co_return; }
    virtual QCoro::Task<void> dispose() = 0;

    // The registered driver; nullptr while none is.
    static EmbeddedLlmDriver* current();
    static void setCurrent(EmbeddedLlmDriver* driver);
};

} // namespace mcp_ui_core
