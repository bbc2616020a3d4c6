#pragma once
// What the agent inspector shows, computed from the playground's state
// without any widget: the active model, the token and character counts, the
// context use, the cost and the price line, and the log rows of the
// conversation. The panel recomputes it at most once per event-loop turn.

#include "mcp_ui_core/services/model_pricing_service.h"

#include "mcp_core/models/chat_message.h"
#include "mcp_core/models/llm_config.h"
#include "mcp_core/utils/date_time.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace mcp_ui_core {

class PlaygroundController;

struct InspectorLogEntry {
    QString type; // "user", "assistant", "tool_call", "tool_response", "system"
    QString summary;
    std::optional<QString> details;
    mcp_core::DateTime time;
};

enum class InspectorPriceLine { resolving, local, unknown, live };

struct InspectorInputs {
    std::vector<mcp_core::ChatMessage> messages;
    QString systemPrompt;
    mcp_core::LlmConfig config; // the active one
    std::optional<ModelPriceInfo> price;
    bool fetchingPrice = false;
    bool generating = false;
    std::optional<mcp_core::DateTime> clearTime;
    bool ascending = true;

    static InspectorInputs of(const PlaygroundController& controller);
};

struct InspectorModel {
    QString modelName; // empty: no model selected
    QString providerName;
    bool generating = false;
    std::int64_t sentChars = 0;
    std::int64_t receivedChars = 0;
    int toolCalls = 0;
    std::int64_t inputTokens = 0;
    std::int64_t outputTokens = 0;
    std::int64_t contextWindow = 0;
    double usageShare = 0;
    bool usageHigh = false; // above 0.85
    double cost = 0;
    InspectorPriceLine priceLine = InspectorPriceLine::unknown;
    double inputPrice = 0;
    double outputPrice = 0;
    std::vector<InspectorLogEntry> logs;

    static InspectorModel compute(const InspectorInputs& inputs);
    // Characters to tokens: divided by 3.8, halves away from zero.
    static std::int64_t tokensOf(std::int64_t chars);
    // 09:05:30
    static QString formatTimestamp(const mcp_core::DateTime& time);
};

inline constexpr std::int64_t kLocalContextWindow = 131072;
inline constexpr std::int64_t kRemoteContextWindow = 1048576;

} // namespace mcp_ui_core
