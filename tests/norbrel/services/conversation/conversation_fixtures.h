#pragma once
// Small pieces the conversation helper suites share: tools with a schema,
// JSON from a literal, and tool messages carrying a result.

#include "norbrel_api/models/chat_message.h"
#include "norbrel_api/models/mcp_models.h"

#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/json_read.h"

#include <QString>

#include <optional>
#include <string>

namespace conversation_fixtures {

using mcp_core::Json;
using norbrel_api::MCPTool;

inline Json json(const char* text) { return Json::parse(text); }

inline MCPTool toolWithSchema(const QString& name, const char* schema) {
    return MCPTool(name, QStringLiteral("does ") + name, Json::parse(schema));
}

inline norbrel_api::ChatMessage message(norbrel_api::ChatRole role, const QString& content,
                                        std::optional<norbrel_api::MCPToolResult> result = std::nullopt) {
    return norbrel_api::ChatMessage(QStringLiteral("id-") + content.left(8), content, role, mcp_core::DateTime::now(),
                                    norbrel_api::MessageType::text, std::nullopt, std::move(result));
}

inline norbrel_api::ChatMessage toolMessage(const QString& resultText) {
    return message(norbrel_api::ChatRole::tool, QStringLiteral("Called tool: x"),
                   norbrel_api::MCPToolResult({norbrel_api::MCPContent::textBlock(resultText)}));
}

} // namespace conversation_fixtures
