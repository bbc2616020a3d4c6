#pragma once
// Tool calls that a model wrote into its answer text, in the five forms the
// conversation accepts (tagged JSON, bare JSON, call syntax, labelled JSON,
// legacy "Called tool:" lines), tried in that order; the first call found is
// the only one returned. This is the conversation's own parser: the gateway's
// text calls (services/llm/text_tool_calls.cpp) accept other forms and are a
// separate thing.
//
// Stateless: the conversation service hands in the tool list it holds. Every
// helper is bounded on pathological answers (a long text of braces and
// quotes, thousands of call labels): a search that hits its limit is logged
// and counts as finding nothing further.

#include "norbrel/services/llm/response.h"
#include "norbrel_api/models/mcp_models.h"

#include "mcp_core/utils/json_fwd.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <vector>

namespace norbrel {

class ChatTextToolCalls {
public:
    // At most one call, without an id; empty when none is found. Never fails.
    // `tools` (the tool manager's whole list) gives the parameter names of
    // positional arguments in the call syntax.
    static std::vector<LLMToolCall> _parseTextToolCalls(const QString& answer,
                                                        const std::vector<norbrel_api::MCPTool>& tools);

    // The JSON object text at the start of `text`, or the empty text when it
    // does not start with "{" or ends before the object closes.
    static QString _extractBalancedJson(QStringView text);

    // The text between the "(" at `openAt` and its matching ")", or nothing.
    static std::optional<QString> _extractBalancedParens(QStringView text, qsizetype openAt);

    // The argument map of a call written as `toolName(argsText)`.
    static mcp_core::Json _parsePyCallArgs(const QString& toolName, const QString& argsText,
                                           const std::vector<norbrel_api::MCPTool>& tools);

    // The argument texts, split at top-level commas outside quotes and brackets.
    static QStringList _splitCallArgs(const QString& argsText);

    // One argument text as a value: text, bool, null, integer, real or list.
    static mcp_core::Json _parseArgValue(const QString& text);
};

} // namespace norbrel
