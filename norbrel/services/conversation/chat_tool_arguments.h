#pragma once
// The argument pipeline of a tool call, run by the tool loop before the call
// is sent: Gmail query normalisation, Python keyword aliases ("from_"),
// coercion to the tool's schema, the two repairs of missing required values,
// and validation with the error text handed back to the model.
//
// Stateless: the conversation service hands in what the steps read of it. No
// step modifies the map it is given; each returns the map to use and whether
// it differs from the one given (a step that changes nothing gives back the
// same content and `changed` false). Integers and reals stay apart: 5.0 is a
// real, "5.0" a text.

#include "norbrel_api/models/chat_message.h"
#include "norbrel_api/models/mcp_models.h"

#include "mcp_core/utils/json_read.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace norbrel {

// An argument map as one step left it.
struct ToolArguments {
    mcp_core::Json arguments;
    bool changed = false;
};

// A failed check: what failed, why, how to fix it.
struct ValidationError {
    QString what;
    QString why;
    QString fix;
    bool operator==(const ValidationError&) const = default;
};

// What the steps read of the conversation.
struct ToolArgumentContext {
    // The text of the newest user message; empty when there is none.
    QString lastUserText;
    // _lastWebSearchQuery.
    std::optional<QString> lastWebSearchQuery;
    // The conversation's messages, oldest first (for the series repair).
    const std::vector<norbrel_api::ChatMessage>* messages = nullptr;
};

class ChatToolArguments {
public:
    // search_gmail only: date shortcuts and month-year phrases rewritten, and
    // "includeBody" set when the user asked for content.
    static ToolArguments _normalizeToolArguments(const QString& toolName, const mcp_core::Json& arguments,
                                                 const ToolArgumentContext& context);
    static QString _normalizeGmailDateShortcuts(const QString& query);
    static QString _normalizeGmailMonthYear(const QString& query);

    static ToolArguments _remapPythonKeywordAliases(const mcp_core::Json& arguments, const norbrel_api::MCPTool& tool);
    static ToolArguments _coerceToolArgumentsToSchema(const QString& toolName, const mcp_core::Json& arguments,
                                                      const norbrel_api::MCPTool& tool);
    static mcp_core::Json _coerceValueToSchema(const mcp_core::Json& value, const mcp_core::Json& schema);
    static std::optional<mcp_core::Json> _coerceObjectValue(const mcp_core::Json& value, const mcp_core::Json& schema);
    static std::optional<mcp_core::Json> _coerceArrayValue(const mcp_core::Json& value, const mcp_core::Json& schema);
    static std::optional<mcp_core::Json> _coerceIntegerValue(const mcp_core::Json& value);
    static std::optional<mcp_core::Json> _coerceNumberValue(const mcp_core::Json& value);
    static std::optional<mcp_core::Json> _coerceBooleanValue(const mcp_core::Json& value);
    static QStringList _splitLooseArrayString(const QString& text);

    // matplotlib_statistical_summary's "data" from a recent tool result and
    // web_search's "query" from the user's words; never an invented value.
    static ToolArguments _repairMissingRequiredToolArgs(const QString& toolName, const mcp_core::Json& arguments,
                                                        const ToolArgumentContext& context);

    // The error text for the model, or nothing when the call may go ahead. The
    // text starts "[RECOVERABLE]" when `autoRecovery` (the LLM setting
    // enableToolParameterAutoRecovery) is on, else "[UNRECOVERABLE]".
    static std::optional<QString> _validateToolParameters(const QString& toolName, const mcp_core::Json& arguments,
                                                          const norbrel_api::MCPTool& tool, bool autoRecovery);
    static std::optional<ValidationError> _validateValueAgainstSchema(const QString& path, const mcp_core::Json& value,
                                                                      const mcp_core::Json& schema);
    static std::optional<QString> _primarySchemaType(const mcp_core::Json& schema);
    // "boolean", "integer", "number", "string", "array", "object", else "Null".
    static QString _describeValueType(const mcp_core::Json& value);
    // How a value reads inside messages: 3.0 as "3.0", texts without quotes,
    // lists as "[a, b]", maps as "{k: v}".
    static QString _displayForm(const mcp_core::Json& value);
};

} // namespace norbrel
