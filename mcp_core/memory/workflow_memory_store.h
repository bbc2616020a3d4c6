#pragma once
// The shared blackboard of one workflow run: a key-value map that every agent
// and sub-agent of the run reads and writes through the workflow-memory tools.
// It lives in memory only; the owner persists writes through the store tool's
// callback. Used on the single event loop, so it takes no lock.

#include "mcp_core/utils/json_read.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace mcp_core {

class WorkflowMemoryStore {
public:
    WorkflowMemoryStore() = default;
    // Copies the entries of `initialEntries` (a JSON object; anything else is
    // taken as no entries), in their order.
    explicit WorkflowMemoryStore(const Json& initialEntries);

    // Replacing a key keeps the position of its first insertion.
    void set(const QString& key, Json value);
    std::optional<Json> get(const QString& key) const;
    // True also when the stored value is null.
    bool has(const QString& key) const;
    // A snapshot in insertion order.
    QStringList listKeys() const;
    bool isEmpty() const { return _entries.empty(); }
    qsizetype size() const { return static_cast<qsizetype>(_entries.size()); }
    // A copy of all entries as one JSON object, in insertion order.
    Json toJson() const { return _entries; }

private:
    Json _entries = Json::object();
};

} // namespace mcp_core
