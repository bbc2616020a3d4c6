#include "mcp_core/memory/workflow_memory_store.h"

namespace mcp_core {

WorkflowMemoryStore::WorkflowMemoryStore(const Json& initialEntries) {
    if (initialEntries.is_object()) _entries = initialEntries;
}

void WorkflowMemoryStore::set(const QString& key, Json value) { _entries[key.toStdString()] = std::move(value); }

std::optional<Json> WorkflowMemoryStore::get(const QString& key) const {
    auto it = _entries.find(key.toStdString());
    if (it == _entries.end()) return std::nullopt;
    return *it;
}

bool WorkflowMemoryStore::has(const QString& key) const { return _entries.contains(key.toStdString()); }

QStringList WorkflowMemoryStore::listKeys() const {
    QStringList keys;
    keys.reserve(size());
    for (auto it = _entries.begin(); it != _entries.end(); ++it) keys << QString::fromStdString(it.key());
    return keys;
}

} // namespace mcp_core
