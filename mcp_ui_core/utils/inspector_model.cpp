/*
 * Turns a snapshot of the playground into the inspector's figures and log rows. The snapshot
 * leaves the clear time and sort order at their defaults, for the caller to set. The computation
 * goes over the messages twice: first to add up characters, from which tokens, context share and
 * cost follow, then to build the rows. Only the second pass heeds the clear time, so clearing the
 * log leaves the totals as they were.
 */
#include "mcp_ui_core/utils/inspector_model.h"

#include "mcp_ui_core/utils/chat_content.h"
#include "mcp_ui_core/utils/provider_names.h"

#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/playground_controller.h"

#include "mcp_core/models/llm_provider.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace mcp_ui_core {

using mcp_core::ChatRole;
using mcp_core::MessageType;

namespace {

QString tr(const char* key) { return McpPlaygroundLocalizations::text(key); }

// A cut text is three characters longer than the limit, so a limit of 80 gives up to 83.
QString oneLine(const QString& text, int limit) {
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (line.size() > limit) return line.left(limit) + QStringLiteral("...");
    return line;
}

} // namespace

InspectorInputs InspectorInputs::of(const PlaygroundController& controller) {
    InspectorInputs in;
    in.messages = controller.messages();
    in.systemPrompt = controller.systemPrompt();
    in.config = controller.effectiveLlmConfig();
    in.price = controller.activeModelPrice();
    in.fetchingPrice = controller.isFetchingPrice();
    in.generating = controller.isGenerating();
    return in;
}

std::int64_t InspectorModel::tokensOf(std::int64_t chars) {
    // 10 characters give 2.63 and so 3 tokens; a single character gives 0.26 and so 0.
    return static_cast<std::int64_t>(std::llround(static_cast<double>(chars) / 3.8));
}

QString InspectorModel::formatTimestamp(const mcp_core::DateTime& time) {
    const auto f = time.fields();
    return QStringLiteral("%1:%2:%3")
        .arg(f.hour, 2, 10, QLatin1Char('0'))
        .arg(f.minute, 2, 10, QLatin1Char('0'))
        .arg(f.second, 2, 10, QLatin1Char('0'));
}

InspectorModel InspectorModel::compute(const InspectorInputs& in) {
    InspectorModel m;
    m.modelName = in.config.model();
    m.providerName = shownProviderName(in.config.provider());
    m.generating = in.generating;

    // Sizes of texts are UTF-16 units, not bytes. The system prompt is counted once, however many
    // messages follow.
    m.sentChars = in.systemPrompt.size();
    for (const auto& msg : in.messages) {
        if (msg.role() == ChatRole::user) {
            m.sentChars += msg.content().size();
            // An attachment's stated size wins over the length of its bytes, and one with neither
            // adds 0. Its bytes are added one for one as if they were characters.
            if (msg.attachments())
                for (const auto& a : *msg.attachments())
                    m.sentChars += a.size() ? *a.size() : a.bytes() ? a.bytes()->size() : 0;
        } else if (msg.role() == ChatRole::tool) {
            m.sentChars += msg.content().size();
        } else if (msg.role() == ChatRole::assistant && msg.type() != MessageType::toolCall) {
            // An assistant's tool call enters neither sum; it only raises the call counter below.
            m.receivedChars += msg.content().size();
        }
        if (msg.type() == MessageType::toolCall) ++m.toolCalls;
    }
    m.inputTokens = tokensOf(m.sentChars);
    m.outputTokens = tokensOf(m.receivedChars);

    const bool local = ModelPricingService::isLocalOrFree(in.config);
    const auto& price = in.price;
    // The window is a divisor below, so a listed value under 1 is passed over for the default,
    // which depends on whether the model is local.
    if (price && price->contextWindow() && *price->contextWindow() >= 1) m.contextWindow = *price->contextWindow();
    else m.contextWindow = local ? kLocalContextWindow : kRemoteContextWindow;
    // With the local default, 100000 input and 20000 output tokens give 120000 / 131072, about
    // 0.92, which counts as high. The clamp holds the share at 1 when a conversation outgrows the
    // window.
    m.usageShare = std::clamp(
        static_cast<double>(m.inputTokens + m.outputTokens) / static_cast<double>(m.contextWindow), 0.0, 1.0);
    m.usageHigh = m.usageShare > 0.85;
    // Prices are per million tokens: 200000 input tokens at 3 and 10000 output tokens at 15 cost
    // 0.6 + 0.15 = 0.75. In the other cases the cost stays 0, so 0 can also mean that the price is
    // unknown.
    if (!local && price && price->isKnown() && !price->isFree())
        m.cost = static_cast<double>(m.inputTokens) / 1e6 * price->inputPricePerMillion() +
                 static_cast<double>(m.outputTokens) / 1e6 * price->outputPricePerMillion();

    // The first match wins: a running fetch hides an older price, and a local model shows as local
    // even if a price is listed for it.
    if (in.fetchingPrice) m.priceLine = InspectorPriceLine::resolving;
    else if (local) m.priceLine = InspectorPriceLine::local;
    else if (!price || !price->isKnown()) m.priceLine = InspectorPriceLine::unknown;
    else m.priceLine = InspectorPriceLine::live;
    if (price) {
        m.inputPrice = price->inputPricePerMillion();
        m.outputPrice = price->outputPricePerMillion();
    }

    for (const auto& msg : in.messages) {
        // A message stamped exactly at the clear time is dropped too; only later ones get a row.
        if (in.clearTime && !msg.timestamp().isAfter(*in.clearTime)) continue;
        const QString text = msg.content().trimmed();
        InspectorLogEntry e{{}, {}, std::nullopt, msg.timestamp()};
        // Inside this switch, continue goes on to the next message and leaves no row, while break
        // leads to the push at the end of the loop.
        switch (msg.role()) {
        case ChatRole::user:
            if (text.isEmpty()) continue;
            e.type = QStringLiteral("user");
            e.summary = tr("inspectorUserPrompt") + text;
            if (text.size() > 80) e.details = text;
            break;
        case ChatRole::assistant:
            if (text.isEmpty()) continue;
            if (msg.type() == MessageType::toolCall) {
                e.type = QStringLiteral("tool_call");
                const QString name = msg.toolName().value_or(tr("inspectorToolWord"));
                // Compact JSON on one line. The replace handler swaps invalid UTF-8 for a
                // replacement character, where the default one would throw and lose the whole
                // model.
                const QString args = msg.toolArguments()
                                         ? QString::fromStdString(msg.toolArguments()->dump(
                                               -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace))
                                         : QString();
                e.summary = tr("inspectorCalledTool") + name;
                if (!args.isEmpty()) {
                    // The summary shows at most 100 characters of the arguments; the details keep
                    // them whole.
                    e.summary += QStringLiteral(" (") +
                                 (args.size() > 100 ? args.left(100) + QStringLiteral("...") : args) + QLatin1Char(')');
                    e.details = args;
                }
            } else if (QString stopped = McpPlaygroundLocalizations::stopNoteShown(text); !stopped.isNull()) {
                // The controller's own note, in the interface language as in its bubble.
                e.type = QStringLiteral("assistant");
                e.summary = stopped;
            } else {
                e.type = QStringLiteral("assistant");
                e.summary = oneLine(text, 80);
                if (text.size() > 80) e.details = text;
            }
            break;
        case ChatRole::system:
            if (text.isEmpty()) continue;
            e.type = QStringLiteral("system");
            e.summary = tr("inspectorSystemPrompt") + oneLine(text, 80);
            e.details = text;
            break;
        case ChatRole::tool:
            e.type = QStringLiteral("tool_response");
            {
                // The playground's own note to the model reads in the interface language.
                const QString shown = chat_content::shownResultText(text);
                // Unlike the other roles, a tool message with blank text still gets a row, which
                // says that the tool ran.
                e.summary = shown.isEmpty() ? tr("inspectorExecuted") : QStringLiteral("→ ") + oneLine(shown, 150);
                if (!shown.isEmpty()) e.details = shown;
            }
            break;
        }
        m.logs.push_back(std::move(e));
    }
    // Rows follow the message order and are not sorted by time; descending is that order reversed.
    if (!in.ascending) std::reverse(m.logs.begin(), m.logs.end());
    return m;
}

} // namespace mcp_ui_core
