#include "norbrel/services/storage/function_hint_database_service.h"

#include "mcp_core/utils/error_text.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/platform/crash_trace.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/utils/app_logger.h"

namespace norbrel {

using mcp_core::Json;

namespace {

bool remoteModePreference() {
    try {
        const auto mode = PreferencesStore::instance()->getString(QStringLiteral("server_mode"));
        return mode && *mode == QLatin1String("remote");
    } catch (const std::exception&) {
        return false; // a value of another type is no "remote"
    }
}

QString idOf(const Json& row) {
    const Json* id = mcp_core::json::find(row, "id");
    return id && id->is_string() ? mcp_core::toQ(id->get<std::string>()) : QString();
}

} // namespace

FunctionHintDatabaseService& FunctionHintDatabaseService::instance() {
    static FunctionHintDatabaseService service(DuckDbService::instance());
    return service;
}

QCoro::Task<bool> FunctionHintDatabaseService::isServerMode() const { co_return remoteModePreference(); }

std::vector<FunctionHint> FunctionHintDatabaseService::hintsOf(const std::vector<Json>& rows) const {
    std::vector<FunctionHint> hints;
    hints.reserve(rows.size());
    for (const Json& row : rows) {
        try {
            hints.push_back(FunctionHint::fromJson(row));
        } catch (const std::exception& e) {
            // One damaged row must not hide the others.
            log.warning(QStringLiteral("[SkillDB] Skipped unreadable hint row ") + idOf(row) + QStringLiteral(": ") +
                        mcp_core::errorText(e));
        }
    }
    return hints;
}

QCoro::Task<std::vector<FunctionHint>> FunctionHintDatabaseService::getAll(std::optional<QString> mcpType) {
    if (remoteModePreference()) co_return std::vector<FunctionHint>{};
    const std::vector<Json> rows = co_await _db.getAllToolSkills(std::move(mcpType));
    co_return hintsOf(rows);
}

QCoro::Task<std::vector<FunctionHint>> FunctionHintDatabaseService::getEnabledForTools(QStringList toolNames) {
    if (remoteModePreference() || toolNames.isEmpty()) co_return std::vector<FunctionHint>{};
    const std::vector<Json> rows = co_await _db.getEnabledSkillsForTools(std::move(toolNames));
    std::vector<FunctionHint> out;
    QSet<QString> seen;
    for (FunctionHint& hint : hintsOf(rows)) {
        if (seen.contains(hint.toolName())) continue;
        seen.insert(hint.toolName());
        out.push_back(std::move(hint));
    }
    co_return out;
}

QCoro::Task<QSet<QString>> FunctionHintDatabaseService::getExistingToolNames() {
    if (remoteModePreference()) co_return QSet<QString>{};
    co_return co_await _db.getToolNamesWithSkills();
}

QCoro::Task<void> FunctionHintDatabaseService::save(FunctionHint hint) {
    if (remoteModePreference()) co_return;
    const QString toolName = hint.toolName();
    try {
        co_await _db.saveToolSkill(std::move(hint));
    } catch (...) {
        // An exception carries no stack of its own: the frames are those that
        // handle it, which name the caller that asked for the save.
        log.error(QStringLiteral("[SkillDB] save failed for ") + toolName + QStringLiteral(": ") +
                  mcp_core::errorText(std::current_exception()) + QLatin1Char(' ') + crash_trace::stackTrace());
        throw;
    }
}

QCoro::Task<void> FunctionHintDatabaseService::remove(QString id) {
    if (remoteModePreference()) co_return;
    co_await _db.deleteToolSkill(std::move(id));
}

QCoro::Task<void> FunctionHintDatabaseService::deleteByToolName(QString toolName) {
    if (remoteModePreference()) co_return;
    co_await _db.deleteToolSkillsByToolName(std::move(toolName));
}

QCoro::Task<std::vector<Json>> FunctionHintDatabaseService::exportToJson() {
    const std::vector<FunctionHint> hints = co_await getAll();
    std::vector<Json> out;
    out.reserve(hints.size());
    for (const FunctionHint& hint : hints) out.push_back(hint.toJson());
    co_return out;
}

QCoro::Task<int> FunctionHintDatabaseService::importFromJson(std::vector<Json> list) {
    if (remoteModePreference()) co_return 0;
    int saved = 0;
    for (const Json& entry : list) {
        try {
            FunctionHint hint = FunctionHint::fromJson(entry);
            co_await save(std::move(hint));
            ++saved;
        } catch (...) {
            log.warning(QStringLiteral("[SkillDB] importFromJson: skipping record due to error: ") +
                        mcp_core::errorText(std::current_exception()));
        }
    }
    co_return saved;
}

} // namespace norbrel
