#pragma once
// A built-in tool server chosen for a task or agent, with its initialisation
// parameters. Secret parameters are encrypted in the JSON form through the
// task model hooks (task_model_hooks.h).

#include "mcp_core/utils/json_read.h"

#include <QString>

#include <optional>

namespace norbrel_api {

struct InternalMcpEntryOptions {
    std::optional<QString> label;
    mcp_core::Json initParams = mcp_core::Json::object();
    std::optional<QString> systemPrompt;
    bool enabled = true;

    bool operator==(const InternalMcpEntryOptions&) const = default;
};

struct InternalMcpEntryChanges {
    std::optional<mcp_core::Json> initParams;
    std::optional<QString> systemPrompt;
    std::optional<bool> enabled;
};

class InternalMcpEntry {
public:
    using Options = InternalMcpEntryOptions;
    using Changes = InternalMcpEntryChanges;

    // mcpType: the type id under which the built-in server is registered.
    InternalMcpEntry(QString id, QString mcpType, Options options = {});

    const QString& id() const { return _id; }
    const QString& mcpType() const { return _mcpType; }
    const std::optional<QString>& label() const { return _o.label; }
    const mcp_core::Json& initParams() const { return _o.initParams; }
    const std::optional<QString>& systemPrompt() const { return _o.systemPrompt; }
    bool enabled() const { return _o.enabled; }
    const Options& options() const { return _o; }

    // Parameters through the encrypt hook when it is set; "system_prompt" only when present.
    mcp_core::Json toJson() const;
    // The same keys with the parameters as held in memory, never through the
    // hook: the form the task server receives.
    mcp_core::Json toPlainJson() const;
    // Parameters through the decrypt hook when it is set. Throws mcp_core::JsonReadError.
    static InternalMcpEntry fromJson(const mcp_core::Json& json);

    // id, mcpType and label always stay.
    InternalMcpEntry copyWith(const Changes& changes) const;

    // "InternalMcpEntry(<mcpType>, enabled=true|false)"
    QString toString() const;

    bool operator==(const InternalMcpEntry&) const = default;

private:
    mcp_core::Json jsonWithParams(const mcp_core::Json& params) const;

    QString _id;
    QString _mcpType;
    Options _o;
};

} // namespace norbrel_api
