#pragma once
// A routing edge from one agent to the next.

#include "mcp_core/utils/json_fwd.h"

#include <QString>

#include <optional>

namespace norbrel_api {

struct EdgeChanges {
    std::optional<QString> op; // the operator
    std::optional<QString> value;
    std::optional<QString> targetAgentId;
};

class Edge {
public:
    using Changes = EdgeChanges;

    // variable: "task_result". op: "stop", "sequential", "llm_eval" as the
    // editors write it, "contains" from the migration, "always" from elsewhere.
    Edge(QString id, QString sourceAgentId, QString variable, QString op, QString value, QString targetAgentId);

    const QString& id() const { return _id; }
    const QString& sourceAgentId() const { return _sourceAgentId; }
    const QString& variable() const { return _variable; }
    const QString& op() const { return _operator; }
    const QString& value() const { return _value; }
    const QString& targetAgentId() const { return _targetAgentId; }

    mcp_core::Json toJson() const;
    // Also reads the endpoints from "source_executor_id" and "target_executor_id".
    // Throws mcp_core::JsonReadError.
    static Edge fromJson(const mcp_core::Json& json);

    // id, sourceAgentId and variable always stay.
    Edge copyWith(const Changes& changes) const;

    bool operator==(const Edge&) const = default;

private:
    QString _id;
    QString _sourceAgentId;
    QString _variable;
    QString _operator;
    QString _value;
    QString _targetAgentId;
};

} // namespace norbrel_api
