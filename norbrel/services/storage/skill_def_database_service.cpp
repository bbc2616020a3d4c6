#include "norbrel/services/storage/skill_def_database_service.h"

#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/uuid.h"
#include "mcp_ui_core/models/skill_def.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/services/storage/workflow_export_service.h"
#include "norbrel/utils/app_logger.h"

namespace norbrel {

using mcp_core::DateTime;
using mcp_core::Json;
using mcp_core::toStd;

namespace {

const QString kColumns = QStringLiteral("id, name, goal, description, skill_def, tool_names, created_at, updated_at");

// A column that must hold a text; anything else stays null so that the record
// reader refuses the row.
Json requiredText(const DbValue& v) { return v.kind() == DbValue::Kind::Text ? Json(toStd(v.text())) : Json(nullptr); }

Json timeText(const DbValue& v) {
    // The column keeps UTC wall-clock time (the store writes UTC).
    if (v.kind() == DbValue::Kind::Timestamp)
        return toStd(DateTime::fromMicrosSinceEpoch(v.timestampMicros(), true).toIso8601());
    if (v.kind() == DbValue::Kind::Text) return toStd(v.text());
    return toStd(DateTime::nowUtc().toIso8601());
}

Json rowMap(const DbRow& r) {
    Json j = Json::object();
    j["id"] = requiredText(r[0]);
    j["name"] = requiredText(r[1]);
    j["goal"] = r[2].isNull() ? "" : toStd(r[2].toText());
    j["description"] = r[3].isNull() ? "" : toStd(r[3].toText());
    j["skill_def"] = requiredText(r[4]);
    Json tools = Json::array();
    if (r[5].kind() == DbValue::Kind::List)
        for (const DbValue& item : r[5].list()) tools.push_back(toStd(item.toText()));
    j["tool_names"] = std::move(tools);
    j["created_at"] = timeText(r[6]);
    j["updated_at"] = timeText(r[7]);
    return j;
}

QString idOf(const Json& j) {
    const Json* id = mcp_core::json::find(j, "id");
    return id && id->is_string() ? mcp_core::toQ(id->get<std::string>()) : QString();
}

// Records of rows or server entries; one that cannot be read is logged and skipped.
std::vector<SkillDef> skillsOf(const std::vector<Json>& maps) {
    std::vector<SkillDef> out;
    out.reserve(maps.size());
    for (const Json& m : maps) {
        try {
            out.push_back(SkillDef::fromJson(m));
        } catch (const std::exception& e) {
            log.warning(QStringLiteral("[SkillDef] Skipped unreadable skill ") + idOf(m) + QStringLiteral(": ") +
                        mcp_core::errorText(e));
        }
    }
    return out;
}

} // namespace

SkillDefDatabaseService& SkillDefDatabaseService::instance() {
    static SkillDefDatabaseService service(DuckDbService::instance());
    return service;
}

QCoro::Task<std::vector<SkillDef>> SkillDefDatabaseService::getAllSkills() {
    if (auto client = currentServerClient(_lookup)) {
        std::vector<Json> entries;
        try {
            entries = co_await client->getAllSkillDefs();
        } catch (...) {
            log.error(QStringLiteral("[SkillDef] Remote getAllSkills failed: ") +
                      mcp_core::errorText(std::current_exception()));
            throw;
        }
        co_return skillsOf(entries);
    }
    std::vector<Json> maps;
    try {
        const QString sql =
            QStringLiteral("SELECT ") + kColumns + QStringLiteral(" FROM skill_defs ORDER BY updated_at DESC");
        const DbRows rows = co_await _db.query(sql);
        for (const DbRow& r : rows) maps.push_back(rowMap(r));
    } catch (...) {
        log.error(QStringLiteral("[SkillDef] getAllSkills failed: ") + mcp_core::errorText(std::current_exception()));
        throw;
    }
    co_return skillsOf(maps);
}

QCoro::Task<std::optional<SkillDef>> SkillDefDatabaseService::getSkill(QString id) {
    if (auto client = currentServerClient(_lookup)) {
        try {
            const std::optional<Json> entry = co_await client->getSkillDef(id);
            if (!entry) co_return std::nullopt;
            co_return SkillDef::fromJson(*entry);
        } catch (const norbrel_api::ApiException& e) {
            // The server's "not found" is an answer, like a missing local row.
            if (e.statusCode() == 404) co_return std::nullopt;
            log.error(QStringLiteral("[SkillDef] Remote getSkill failed: ") + mcp_core::errorText(e));
            throw;
        } catch (...) {
            log.error(QStringLiteral("[SkillDef] Remote getSkill failed: ") +
                      mcp_core::errorText(std::current_exception()));
            throw;
        }
    }
    try {
        const QString sql = QStringLiteral("SELECT ") + kColumns + QStringLiteral(" FROM skill_defs WHERE id = ?");
        DbParams params{id};
        const DbRows rows = co_await _db.query(sql, std::move(params));
        if (rows.empty()) co_return std::nullopt;
        co_return SkillDef::fromJson(rowMap(rows.front()));
    } catch (...) {
        log.error(QStringLiteral("[SkillDef] getSkill failed: ") + mcp_core::errorText(std::current_exception()));
        throw;
    }
}

QCoro::Task<void> SkillDefDatabaseService::saveSkill(SkillDef skill) {
    if (auto client = currentServerClient(_lookup)) {
        try {
            co_await client->saveSkillDef(skill.toJson());
        } catch (...) {
            log.error(QStringLiteral("[SkillDef] Remote saveSkill failed: ") +
                      mcp_core::errorText(std::current_exception()));
            throw;
        }
        log.info(QStringLiteral("[SkillDef] Remote saved skill: ") + skill.name());
        co_return;
    }
    try {
        const QString now = DateTime::nowUtc().toIso8601();
        const QString sql = QStringLiteral("INSERT OR REPLACE INTO skill_defs (") + kColumns +
                            QStringLiteral(") VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
        DbParams params{skill.id(),       skill.name(),      skill.goal(), skill.description(),
                        skill.skillDef(), skill.toolNames(), now,          now};
        co_await _db.execute(sql, std::move(params));
    } catch (...) {
        log.error(QStringLiteral("[SkillDef] saveSkill failed: ") + mcp_core::errorText(std::current_exception()));
        throw;
    }
    log.info(QStringLiteral("[SkillDef] Saved skill: ") + skill.name() + QStringLiteral(" (") + skill.id() +
             QStringLiteral(")"));
}

QCoro::Task<void> SkillDefDatabaseService::deleteSkill(QString id) {
    if (auto client = currentServerClient(_lookup)) {
        try {
            co_await client->deleteSkillDef(id);
        } catch (...) {
            log.error(QStringLiteral("[SkillDef] Remote deleteSkill failed: ") +
                      mcp_core::errorText(std::current_exception()));
            throw;
        }
        log.info(QStringLiteral("[SkillDef] Remote deleted skill: ") + id);
        co_return;
    }
    try {
        const QString sql = QStringLiteral("DELETE FROM skill_defs WHERE id = ?");
        DbParams params{id};
        co_await _db.execute(sql, std::move(params));
    } catch (...) {
        log.error(QStringLiteral("[SkillDef] deleteSkill failed: ") + mcp_core::errorText(std::current_exception()));
        throw;
    }
    log.info(QStringLiteral("[SkillDef] Deleted skill: ") + id);
}

QString SkillDefDatabaseService::nameFromFileName(const QString& fileName) {
    QString stem = fileName;
    const qsizetype dot = stem.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) stem.truncate(dot);
    for (QChar& c : stem) {
        const char16_t u = c.unicode();
        const bool keep =
            (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
        if (!keep) c = QLatin1Char('-');
    }
    return stem.toLower();
}

QCoro::Task<SkillDef> SkillDefDatabaseService::importFromFile(QByteArray bytes, QString fileName) {
    // The skill store keeps the skill text only; tools a package carries are
    // stored by the workflow import, never here.
    auto reading = WorkflowExportService::parseWorkflowFile(bytes, fileName);
    const SkillContent content = co_await reading;
    const norbrel_api::WorkflowTask& task = content.task;

    // The skill text is the skill document itself, for a package too: the
    // package's system prompt (its body without the front matter) could never
    // pass the format check below.
    const QString skillText = WorkflowExportService::readSkillDocument(bytes, fileName);

    if (const auto problem = mcp_ui_core::SkillDef::validateAgentskillsFormat(skillText))
        throw SkillImportError(*problem);

    const QString name = task.name().isEmpty() ? nameFromFileName(fileName) : task.name();

    const std::vector<SkillDef> existing = co_await getAllSkills();
    for (const SkillDef& s : existing) {
        if (s.name().compare(name, Qt::CaseInsensitive) == 0) {
            throw SkillImportError(QStringLiteral("A skill named \"") + name +
                                   QStringLiteral("\" already exists (id: ") + s.id() +
                                   QStringLiteral("). Delete the existing skill first to re-import."));
        }
    }

    QStringList toolNames;
    for (const norbrel_api::InternalMcpEntry& entry : task.internalMcps())
        if (entry.enabled()) toolNames << SkillDef::resolveToolAlias(entry.mcpType());

    const DateTime now = DateTime::now();
    SkillDef skill(mcp_core::newUuidV4(), name, QString(), task.description().value_or(QString()), skillText, toolNames,
                   now, now);
    co_await saveSkill(skill);
    co_return skill;
}

} // namespace norbrel
