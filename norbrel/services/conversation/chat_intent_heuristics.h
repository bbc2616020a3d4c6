#pragma once
// Text heuristics of the conversation for models that refuse a mail or
// document request although the tool is connected, or leave out a required
// argument: the predicates that recognise such a request and refusal, the
// query builders that derive a search from the user's own words, the forced
// call the conversation then makes itself, and the numeric series found in
// recent tool results.
//
// Stateless: the conversation service hands in its tool list and the queries
// it remembers (_lastGmailQuery, _lastWebSearchQuery).

#include "norbrel/services/llm/response.h"
#include "norbrel_api/models/chat_message.h"
#include "norbrel_api/models/mcp_models.h"

#include "mcp_core/utils/json_fwd.h"

#include <QRegularExpression>
#include <QString>

#include <optional>
#include <vector>

namespace norbrel {

// A tool call the conversation makes in place of a refusal.
struct ForcedToolCall {
    // Text "Calling tools to retrieve the requested information...", finish
    // reason "forced_tool_call", the one call (no id), the real answer's usage.
    LLMResponse response;
    // For a Gmail call: the query, which the conversation keeps as _lastGmailQuery.
    std::optional<QString> gmailQuery;
};

class ChatIntentHeuristics {
public:
    // The meta tools always count; any other name must be in `tools` (the
    // manager's whole list, hidden tools included).
    static bool _hasToolNamed(const QString& name, const std::vector<norbrel_api::MCPTool>& tools);

    static bool _looksLikeEmailIntent(const QString& userText);
    static bool _shouldForceGmailSearch(const QString& userText, const QString& answerText,
                                        const std::vector<norbrel_api::MCPTool>& tools);
    static bool _shouldForceGmailListDisplay(const QString& userText, const QString& answerText,
                                             const std::vector<norbrel_api::MCPTool>& tools,
                                             const std::optional<QString>& lastGmailQuery);
    static QString _buildGmailQueryFromUserMessage(const QString& userText,
                                                   const std::optional<QString>& previousQuery);

    static bool _looksLikeDocumentIntent(const QString& userText);
    static bool _shouldForceDocumentSearch(const QString& userText, const QString& answerText,
                                           const std::vector<norbrel_api::MCPTool>& tools);
    static QString _buildDocumentSearchQueryFromUserMessage(const QString& userText);

    // The trimmed user text, else the trimmed last query, else empty.
    static QString _buildWebSearchQueryFromUserMessage(const QString& userText,
                                                       const std::optional<QString>& lastQuery);

    // The newest tool result's first numeric series (3 values at least).
    static std::vector<double> _extractNumericSeriesFromRecentToolResults(
        const std::vector<norbrel_api::ChatMessage>& messages);
    static std::vector<double> _extractPreferredNumericSeries(const mcp_core::Json& value);
    static std::vector<double> _findFirstNumericList(const mcp_core::Json& value);
    static std::vector<double> _toNumericList(const mcp_core::Json& value);

    // The forced call for a refusal, asking the three predicates in order;
    // nothing when none holds. Logs which one was made.
    static std::optional<ForcedToolCall> _forcedToolCallFor(const QString& userText, const QString& answerText,
                                                            const std::vector<norbrel_api::MCPTool>& tools,
                                                            const std::optional<QString>& lastGmailQuery,
                                                            const LLMUsage& usage);

    // The English and German month names with a year ("im März 2024"), shared
    // with the Gmail query normalisation; group 1 the name, group 2 the year.
    static const QRegularExpression& _monthYearPattern();
    // "after:<Y>/<MM>/01 before:<Y2>/<MM2>/01" for a match of that pattern.
    static QString _monthRangeOf(const QRegularExpressionMatch& match);
};

} // namespace norbrel
