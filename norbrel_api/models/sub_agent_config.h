#pragma once
// A sub-agent that an agent may delegate work to.

#include "mcp_core/utils/json_fwd.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace norbrel_api {

struct SubAgentConfigOptions {
    std::optional<QString> id;             // not given: a new random UUID
    QString key = QStringLiteral("clone"); // the name the delegating model addresses it by
    QString name = QStringLiteral("Clone");
    std::optional<QString> systemPrompt;
    std::optional<QString> modelProfileId; // wins over provider and model
    std::optional<QString> provider;
    std::optional<QString> model;
    std::optional<QStringList> toolWhitelist; // absent: all of the parent's tools
    std::int64_t maxTurns = 5;
    std::int64_t maxToolCallsPerTurn = 3;
    std::optional<QString> toolGuide;
    bool enableMemoryAccess = true;
    bool operator==(const SubAgentConfigOptions&) const = default;
};

class SubAgentConfig {
public:
    using Options = SubAgentConfigOptions;
    SubAgentConfig() : SubAgentConfig(Options{}) {}
    explicit SubAgentConfig(Options options);

    const QString& id() const { return _id; }
    const QString& key() const { return _o.key; }
    const QString& name() const { return _o.name; }
    const std::optional<QString>& systemPrompt() const { return _o.systemPrompt; }
    const std::optional<QString>& modelProfileId() const { return _o.modelProfileId; }
    const std::optional<QString>& provider() const { return _o.provider; }
    const std::optional<QString>& model() const { return _o.model; }
    const std::optional<QStringList>& toolWhitelist() const { return _o.toolWhitelist; }
    std::int64_t maxTurns() const { return _o.maxTurns; }
    std::int64_t maxToolCallsPerTurn() const { return _o.maxToolCallsPerTurn; }
    const std::optional<QString>& toolGuide() const { return _o.toolGuide; }
    bool enableMemoryAccess() const { return _o.enableMemoryAccess; }
    // With the id filled in.
    const Options& options() const { return _o; }

    mcp_core::Json toJson() const;
    // Never fails for absence, only for a wrong kind (mcp_core::JsonReadError).
    static SubAgentConfig fromJson(const mcp_core::Json& json);

    // "SubAgentConfig(<key>, name: <name>, model: <model or null>)"
    QString toString() const;

    bool operator==(const SubAgentConfig&) const = default;

private:
    QString _id;
    Options _o;
};

} // namespace norbrel_api
