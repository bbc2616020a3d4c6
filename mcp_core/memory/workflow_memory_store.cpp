#include "mcp_core/memory/workflow_memory_store.h"

namespace mcp_core {

WorkflowMemoryStore::WorkflowMemoryStore(const Json& initialEntries) {
    if (initialEntries.is_object()) entries_ = initialEntries;
}

void WorkflowMemoryStore::set(const QString& key, Json value) { entries_[key.toStdString()] = std::move(value); }

std::optional<Json> WorkflowMemoryStore::get(const QString& key) const {
    auto it = entries_.find(key.toStdString());
    if (it == entries_.end()) return std::nullopt;
    return *it;
}

bool WorkflowMemoryStore::has(const QString& key) const { return entries_.contains(key.toStdString()); }

QStringList WorkflowMemoryStore::listKeys() const {
    QStringList keys;
    keys.reserve(size());
    for (auto it = entries_.begin(); it != entries_.end(); ++it) keys << QString::fromStdString(it.key());
    return keys;
}

} // namespace mcp_core
