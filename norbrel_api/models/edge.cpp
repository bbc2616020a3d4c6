/*
 * Reads, writes and copies the routing edges between agents. Reading accepts two generations of
 * endpoint keys, while writing uses only the current ones, so an edge in the older form comes out
 * in the current form once saved.
 */
#include "norbrel_api/models/edge.h"

#include "norbrel_api/models/json_support.h"

namespace norbrel_api {

namespace json = mcp_core::json;
using mcp_core::Json;

Edge::Edge(QString id, QString sourceAgentId, QString variable, QString op, QString value, QString targetAgentId)
    : _id(std::move(id)),
      _sourceAgentId(std::move(sourceAgentId)),
      _variable(std::move(variable)),
      _operator(std::move(op)),
      _value(std::move(value)),
      _targetAgentId(std::move(targetAgentId)) {}

Json Edge::toJson() const {
    Json j = Json::object();
    j["id"] = json::text(_id);
    j["source_agent_id"] = json::text(_sourceAgentId);
    j["variable"] = json::text(_variable);
    j["operator"] = json::text(_operator);
    j["value"] = json::text(_value);
    j["target_agent_id"] = json::text(_targetAgentId);
    return j;
}

Edge Edge::fromJson(const Json& j) {
    detail::requireRecord(j, "edges element");
    // Older tasks name the endpoints after executors; a missing endpoint is
    // reported under its current key.
    const auto source = json::has(j, "source_executor_id") && !json::has(j, "source_agent_id")
                            ? json::requiredText(j, "source_executor_id")
                            : json::requiredText(j, "source_agent_id");
    // Each endpoint is decided on its own, so a record mixing old and new keys is readable. If
    // both keys are present, the current one wins.
    const auto target = json::has(j, "target_executor_id") && !json::has(j, "target_agent_id")
                            ? json::requiredText(j, "target_executor_id")
                            : json::requiredText(j, "target_agent_id");
    // Both endpoints are already read here, so a missing endpoint is reported before a missing id.
    return Edge(json::requiredText(j, "id"), source, json::requiredText(j, "variable"),
                json::requiredText(j, "operator"), json::requiredText(j, "value"), target);
}

Edge Edge::copyWith(const Changes& c) const {
    // Passes the old id, source and variable straight through; a change holding only op "stop"
    // gives the same edge with another operator.
    return Edge(_id, _sourceAgentId, _variable, c.op.value_or(_operator), c.value.value_or(_value),
                c.targetAgentId.value_or(_targetAgentId));
}

} // namespace norbrel_api
