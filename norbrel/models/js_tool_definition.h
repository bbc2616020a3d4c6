#pragma once
// A tool of the user's JavaScript tool library: code that defines an object
// `generatedTool` (name, description, input schema, execute).

#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/json_read.h"

#include <QString>

#include <optional>

namespace norbrel {

struct JsToolDefinitionFields {
    QString id;
    QString name = QStringLiteral("unnamed_tool");
    QString description;
    mcp_core::Json inputSchema; // an object
    QString jsCode;
    QString generationSystemPrompt;
    QString generationPrompt;
    QString testArgs;
    bool isActive = true;
    QString cron;
    QString cronHint;
    mcp_core::DateTime createdAt;
    mcp_core::DateTime updatedAt;
    bool operator==(const JsToolDefinitionFields&) const = default;
};

class JsToolDefinition {
public:
    using Fields = JsToolDefinitionFields;

    explicit JsToolDefinition(Fields fields);

    const Fields& fields() const { return _f; }
    const QString& id() const { return _f.id; }
    const QString& name() const { return _f.name; }

    // {"type": "object", "properties": {}}
    static mcp_core::Json defaultInputSchema();

    // A new tool: a fresh id, empty cron and cron hint, both times now.
    static JsToolDefinition create(QString name, QString description, mcp_core::Json inputSchema, QString jsCode,
                                   QString generationSystemPrompt = {}, QString generationPrompt = {},
                                   QString testArgs = {}, bool isActive = true);
    // The edited tool: the same id and creation time, updatedAt now; the
    // generation prompt changes only when one is given.
    JsToolDefinition copyWith(QString name, QString description, mcp_core::Json inputSchema, QString jsCode,
                              QString generationSystemPrompt, QString testArgs, bool isActive, QString cron,
                              QString cronHint, std::optional<QString> generationPrompt = std::nullopt) const;

    // The thirteen keys; times as local time without a zone designator.
    mcp_core::Json toJson() const;
    // Every key optional (defaults: a new id, "unnamed_tool", the default
    // schema when missing or not an object, active, now for missing or
    // unreadable times); a value of the wrong kind throws mcp_core::JsonReadError.
    static JsToolDefinition fromJson(const mcp_core::Json& json);

    bool operator==(const JsToolDefinition&) const = default;

private:
    Fields _f;
};

} // namespace norbrel
