#pragma once
// The function hints of the local database (table tool_skills). The store is
// local only: while the preference server_mode is "remote" every read gives an
// empty result and every write does nothing (the hints screen then talks to
// the task server itself).

#include "mcp_core/utils/json_fwd.h"
#include "norbrel/models/function_hint.h"

#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace norbrel {

class DuckDbService;

class FunctionHintDatabaseService {
public:
    using Json = mcp_core::Json;

    // Bound to DuckDbService::instance().
    static FunctionHintDatabaseService& instance();
    explicit FunctionHintDatabaseService(DuckDbService& db) : _db(db) {}

    // True while the preference server_mode is "remote"; read on every call.
    QCoro::Task<bool> isServerMode() const;

    // By server key, then tool name. A row that is no readable hint is skipped
    // and logged; a failed query reaches the caller.
    QCoro::Task<std::vector<FunctionHint>> getAll(std::optional<QString> mcpType = std::nullopt);
    // The enabled hints of these tools, at most one per tool name (the first
    // row the database gives); an empty list runs no query.
    QCoro::Task<std::vector<FunctionHint>> getEnabledForTools(QStringList toolNames);
    QCoro::Task<QSet<QString>> getExistingToolNames();
    // Inserts or replaces by id; both stored times become the time of the save.
    // A failure is logged and reaches the caller.
    QCoro::Task<void> save(FunctionHint hint);
    QCoro::Task<void> remove(QString id); // the "delete" operation
    QCoro::Task<void> deleteByToolName(QString toolName);

    // Every hint as its JSON object (getAll without a filter).
    QCoro::Task<std::vector<Json>> exportToJson();
    // Saves each object of the list in order; one that cannot be read or saved
    // is logged and skipped. Returns how many were saved.
    QCoro::Task<int> importFromJson(std::vector<Json> list);

private:
    std::vector<FunctionHint> hintsOf(const std::vector<Json>& rows) const;
    DuckDbService& _db;
};

} // namespace norbrel
