#pragma once
// A named snapshot of the playground's prompts, tool selection and model override.

#include "mcp_core/models/llm_config.h"
#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/json_read.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace mcp_core {

class SavedPlaygroundSetup {
public:
    struct Fields {
        QString id;
        QString name;
        QString description;
        DateTime createdAt = DateTime::now();
        QString systemPrompt;
        QString initialPrompt;
        QStringList enabledToolNames;
        bool chatMode = false;
        bool stopAfterToolCall = false;
        bool useCustomLlm = false;
        std::optional<LlmConfig> customLlmConfig;
        std::optional<Json> mcpInitParams; // an object: initialisation parameters of tool servers
        bool operator==(const Fields&) const = default;
    };

    explicit SavedPlaygroundSetup(Fields fields) : _f(std::move(fields)) {}

    const Fields& fields() const { return _f; }
    const QString& id() const { return _f.id; }
    const QString& name() const { return _f.name; }
    const QString& description() const { return _f.description; }
    const DateTime& createdAt() const { return _f.createdAt; }
    const QString& systemPrompt() const { return _f.systemPrompt; }
    const QString& initialPrompt() const { return _f.initialPrompt; }
    const QStringList& enabledToolNames() const { return _f.enabledToolNames; }
    bool chatMode() const { return _f.chatMode; }
    bool stopAfterToolCall() const { return _f.stopAfterToolCall; }
    bool useCustomLlm() const { return _f.useCustomLlm; }
    const std::optional<LlmConfig>& customLlmConfig() const { return _f.customLlmConfig; }
    const std::optional<Json>& mcpInitParams() const { return _f.mcpInitParams; }

    // Every key, camelCase, absent values as null; the time as it is held.
    Json toJson() const;
    // "id" and "name" are required texts; an absent or unreadable "createdAt"
    // becomes the current local time. Throws JsonReadError on a wrong kind.
    static SavedPlaygroundSetup fromJson(const Json& obj);

    bool operator==(const SavedPlaygroundSetup&) const = default;

private:
    Fields _f;
};

} // namespace mcp_core
