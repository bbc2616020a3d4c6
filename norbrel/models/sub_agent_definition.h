#pragma once
// A reusable description of a specialised agent that another agent may
// delegate work to, and the six built-in samples.

#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/json_fwd.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace norbrel {

class SubAgentDefinition {
public:
    SubAgentDefinition(QString key, QString name, QString description, QString model, QString systemPrompt,
                       QStringList tools, std::int64_t maxTurns,
                       std::optional<mcp_core::DateTime> createdAt = std::nullopt,
                       std::optional<mcp_core::DateTime> updatedAt = std::nullopt);

    // The store's primary key.
    const QString& key() const { return _key; }
    const QString& name() const { return _name; }
    const QString& description() const { return _description; }
    // "default" when none is chosen.
    const QString& model() const { return _model; }
    const QString& systemPrompt() const { return _systemPrompt; }
    const QStringList& tools() const { return _tools; }
    std::int64_t maxTurns() const { return _maxTurns; }
    const std::optional<mcp_core::DateTime>& createdAt() const { return _createdAt; }
    const std::optional<mcp_core::DateTime>& updatedAt() const { return _updatedAt; }

    // The name unless it is blank, else the key.
    QString displayName() const;

    // Nine keys; times as held, or null.
    mcp_core::Json toJson() const;
    // Lenient: never fails on a value of the wrong kind; also reads
    // "systemPrompt" and "maxTurns".
    static SubAgentDefinition fromJson(const mcp_core::Json& json);

    // The built-in samples in their fixed order.
    static const std::vector<SubAgentDefinition>& samples();

    bool operator==(const SubAgentDefinition&) const = default;

private:
    QString _key;
    QString _name;
    QString _description;
    QString _model;
    QString _systemPrompt;
    QStringList _tools;
    std::int64_t _maxTurns;
    std::optional<mcp_core::DateTime> _createdAt;
    std::optional<mcp_core::DateTime> _updatedAt;
};

} // namespace norbrel
