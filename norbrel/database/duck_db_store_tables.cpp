// The table methods of DuckDbService for function hints, sub-agent
// definitions and Python tools. Rows leave as maps with the records' JSON keys;
// turning them into records (and skipping a row that cannot be one) is the
// business of the stores above.
#include "mcp_core/utils/date_time.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel_api/models/json_support.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace norbrel {

namespace json = mcp_core::json;
using mcp_core::Json;
using mcp_core::toStd;

namespace {

// Each save below calls this once and binds the same text to both time columns, so a row just
// written carries two equal times.
QString nowText() { return mcp_core::DateTime::now().toIso8601(); }

Json textOf(const DbValue& v) { return toStd(v.toText()); }
// Only NULL gives the default; a stored empty text comes back empty.
Json textOr(const DbValue& v, const QString& def) { return toStd(v.isNull() ? def : v.toText()); }
bool flagOr(const DbValue& v, bool def) { return v.isNull() ? def : v.toBool(); }

// Statements build their parameters before the co_await: GCC 12 cannot keep
// the array of a braced list alive across a suspension.

const QString kToolSkillColumns = QStringLiteral(
    "id, tool_name, mcp_type, skill_text, skill_text_slm, is_enabled, is_custom, generated_at, updated_at");

// Cells are read by position, so the indexes must follow the order of kToolSkillColumns; a column
// put in the middle of that list shifts each index after it. A NULL is_enabled reads as true and a
// NULL is_custom as false.
Json toolSkillRow(const DbRow& r) {
    Json j = Json::object();
    j["id"] = textOf(r[0]);
    j["tool_name"] = textOf(r[1]);
    j["mcp_type"] = textOf(r[2]);
    j["skill_text"] = textOf(r[3]);
    j["skill_text_slm"] = textOf(r[4]);
    j["is_enabled"] = flagOr(r[5], true);
    j["is_custom"] = flagOr(r[6], false);
    j["generated_at"] = textOf(r[7]);
    j["updated_at"] = textOf(r[8]);
    return j;
}

std::vector<Json> toolSkillRows(const DbRows& rows) {
    std::vector<Json> out;
    out.reserve(rows.size());
    for (const DbRow& r : rows) out.push_back(toolSkillRow(r));
    return out;
}

} // namespace

// --- function hints ---

QCoro::Task<std::vector<Json>> DuckDbService::getAllToolSkills(std::optional<QString> mcpType) {
    QString sql = QStringLiteral("SELECT ") + kToolSkillColumns + QStringLiteral(" FROM tool_skills");
    DbParams params;
    // Without a type the statement has no placeholder and params stays empty; clause and value are
    // added together so that their counts agree.
    if (mcpType) {
        sql += QStringLiteral(" WHERE mcp_type = ?");
        params.emplace_back(*mcpType);
    }
    sql += QStringLiteral(" ORDER BY mcp_type, tool_name");
    const DbRows rows = co_await query(sql, std::move(params));
    co_return toolSkillRows(rows);
}

QCoro::Task<std::vector<Json>> DuckDbService::getEnabledSkillsForTools(QStringList toolNames) {
    // An empty list would produce "IN ()", which is no valid SQL, so it is answered without asking
    // the database.
    if (toolNames.isEmpty()) co_return std::vector<Json>{};
    // One placeholder per name; the names themselves are bound.
    QStringList marks;
    DbParams params;
    // Marks and parameters grow in the same pass: three names give "?, ?, ?" and three bound
    // values. A name given twice is bound twice but does not return its row twice.
    for (const QString& name : toolNames) {
        marks << QStringLiteral("?");
        params.emplace_back(name);
    }
    // There is no ORDER BY, so the rows need not follow the order of toolNames; match them by
    // tool_name.
    const QString sql = QStringLiteral("SELECT ") + kToolSkillColumns +
                        QStringLiteral(" FROM tool_skills WHERE is_enabled = true AND tool_name IN (") +
                        marks.join(QStringLiteral(", ")) + QStringLiteral(")");
    const DbRows rows = co_await query(sql, std::move(params));
    co_return toolSkillRows(rows);
}

QCoro::Task<void> DuckDbService::saveToolSkill(FunctionHint hint) {
    const QString now = nowText();
    const QString sql = QStringLiteral("INSERT OR REPLACE INTO tool_skills (") + kToolSkillColumns +
                        QStringLiteral(") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // The values stand in the order of kToolSkillColumns, which the INSERT shares with the
    // SELECTs. Both times are the moment of this save, so replacing a hint renews generated_at
    // too.
    DbParams params{hint.id(),
                    hint.toolName(),
                    hint.mcpType(),
                    hint.skillText(),
                    hint.skillTextSlm(),
                    hint.isEnabled(),
                    hint.isCustom(),
                    now,
                    now};
    co_await execute(sql, std::move(params));
}

QCoro::Task<QSet<QString>> DuckDbService::getToolNamesWithSkills() {
    const QString sql = QStringLiteral("SELECT tool_name FROM tool_skills");
    const DbRows rows = co_await query(sql);
    // Hints that are switched off count as well, since the query does not filter; a tool with
    // several rows appears once.
    QSet<QString> names;
    for (const DbRow& r : rows) names.insert(r[0].toText());
    co_return names;
}

QCoro::Task<void> DuckDbService::deleteToolSkill(QString id) {
    const QString sql = QStringLiteral("DELETE FROM tool_skills WHERE id = ?");
    DbParams params{id};
    co_await execute(sql, std::move(params));
}

// Removes every row with this tool name, whatever its mcp_type or id, where deleteToolSkill goes
// by the id alone.
QCoro::Task<void> DuckDbService::deleteToolSkillsByToolName(QString toolName) {
    const QString sql = QStringLiteral("DELETE FROM tool_skills WHERE tool_name = ?");
    DbParams params{toolName};
    co_await execute(sql, std::move(params));
}

// --- sub-agent definitions ---

namespace {

namespace detail = norbrel_api::detail;

// The default stands in for a missing or null value only: a "model" of "" is stored as "" and not
// as "default". Values that are not text are taken in their text form instead of being refused.
QString mapText(const Json& m, std::string_view key, const QString& def, bool trim) {
    const Json* v = json::find(m, key); // null counts as absent
    if (!v) return def;
    const QString t = mcp_core::json::textForm(*v);
    return trim ? t.trimmed() : t;
}

// Builds the text for tools_json, keeping order and duplicates but dropping null and blank
// entries: [" search ", null, ""] becomes ["search"]. A "tools" value that is missing or is no
// list gives "[]".
QString toolsJsonOf(const Json& m) {
    Json tools = Json::array();
    if (const Json* list = json::find(m, "tools"); list && list->is_array()) {
        for (const Json& item : *list) {
            if (item.is_null()) continue;
            const QString t = mcp_core::json::textForm(item).trimmed();
            if (!t.isEmpty()) tools.push_back(toStd(t));
        }
    }
    return json::dump(tools);
}

// Gives 8 when the value is missing or cannot be read as a number. Zero and negative whole numbers
// pass through, so a reader of max_turns must expect them.
std::int64_t maxTurnsOf(const Json& m) {
    const Json* v = json::find(m, "max_turns");
    if (!v) return 8;
    if (v->is_number_integer()) return v->get<std::int64_t>();
    if (v->is_number_unsigned())
        return static_cast<std::int64_t>(std::min<std::uint64_t>(v->get<std::uint64_t>(), INT32_MAX));
    if (v->is_number_float()) {
        // The range is applied before the cast because converting a double that does not fit the
        // integer type is undefined. 12.9 becomes 12, 1e12 becomes 2147483647, and NaN or infinity
        // gives 8.
        const double d = v->get<double>();
        if (!std::isfinite(d)) return 8;
        return static_cast<std::int64_t>(std::clamp(d, double(INT32_MIN), double(INT32_MAX))); // truncated
    }
    // A number that arrived as text still counts; anything else is the default.
    bool ok = false;
    // The text " 12 " gives 12, while "12.5" and "many" fail the conversion and give 8.
    const qlonglong n = mcp_core::json::textForm(*v).trimmed().toLongLong(&ok);
    return ok ? n : 8;
}

// The way back from toolsJsonOf. The column may arrive as a list or as JSON text, and both end as
// an array of texts; any other kind of cell, NULL included, gives an empty array.
Json toolsOf(const DbValue& v) {
    Json out = Json::array();
    auto add = [&out](const Json& items) {
        for (const Json& item : items) out.push_back(toStd(mcp_core::json::textForm(item)));
    };
    if (v.kind() == DbValue::Kind::List) {
        add(DuckDbService::_decodeJsonList(v));
    } else if (v.kind() == DbValue::Kind::Text && !v.text().isEmpty()) {
        // Text that does not parse, or parses to something other than an array, leaves the result
        // empty, so one bad cell does not stop the whole list from being read.
        if (auto parsed = json::tryParse(v.text().toStdString()); parsed && parsed->is_array()) add(*parsed);
    }
    return out;
}

} // namespace

QCoro::Task<void> DuckDbService::saveSubagentDefinition(Json d) {
    const QString now = nowText();
    const QString sql = QStringLiteral(
        "INSERT OR REPLACE INTO subagent_definitions (key, name, description, model, system_prompt, tools_json, "
        "max_turns, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // Missing fields take defaults instead of raising an error. The system prompt alone is not
    // trimmed, because its leading and trailing white space belongs to the prompt.
    DbParams params{mapText(d, "key", {}, true),
                    mapText(d, "name", {}, true),
                    mapText(d, "description", {}, true),
                    mapText(d, "model", QStringLiteral("default"), true),
                    mapText(d, "system_prompt", {}, false),
                    toolsJsonOf(d),
                    static_cast<long long>(maxTurnsOf(d)),
                    now,
                    now};
    co_await execute(sql, std::move(params));
}

QCoro::Task<std::vector<Json>> DuckDbService::getSubagentDefinitions() {
    const QString sql = QStringLiteral(
        "SELECT key, name, description, model, system_prompt, tools_json, max_turns, created_at, updated_at "
        "FROM subagent_definitions ORDER BY key");
    const DbRows rows = co_await query(sql);
    std::vector<Json> out;
    out.reserve(rows.size());
    for (const DbRow& r : rows) {
        // The keys are those saveSubagentDefinition reads, so a map from here can be changed and
        // saved again; the column tools_json therefore leaves as "tools".
        Json j = Json::object();
        j["key"] = textOf(r[0]);
        j["name"] = textOr(r[1], {});
        j["description"] = textOr(r[2], {});
        j["model"] = textOr(r[3], QStringLiteral("default"));
        j["system_prompt"] = textOr(r[4], {});
        j["tools"] = toolsOf(r[5]);
        // The same default as maxTurnsOf uses when writing.
        j["max_turns"] = r[6].isNull() ? std::int64_t{8} : r[6].toInteger();
        // A missing time stays a JSON null here, whereas getAllPyTools gives an empty text for it.
        j["created_at"] = r[7].isNull() ? Json(nullptr) : textOf(r[7]);
        j["updated_at"] = r[8].isNull() ? Json(nullptr) : textOf(r[8]);
        out.push_back(std::move(j));
    }
    co_return out;
}

QCoro::Task<void> DuckDbService::deleteSubagentDefinition(QString key) {
    const QString sql = QStringLiteral("DELETE FROM subagent_definitions WHERE key = ?");
    DbParams params{key};
    co_await execute(sql, std::move(params));
}

// --- Python tools ---

QCoro::Task<void> DuckDbService::savePyTool(PyToolDefinition tool) {
    const QString now = nowText();
    const QString sql = QStringLiteral(
        "INSERT OR REPLACE INTO py_tools (id, name, description, input_schema, code, requirements, venv_ready, "
        "is_active, generation_prompt, created_at, updated_at) VALUES (?, ?, ?, CAST(? AS JSON), ?, ?, ?, ?, ?, ?, "
        "?)");
    // The schema is bound as JSON text, and the CAST in the statement turns it into the column's
    // JSON type. The other values must keep the order of the column list.
    DbParams params{tool.id(),
                    tool.name(),
                    tool.description(),
                    json::dump(tool.inputSchema()),
                    tool.code(),
                    tool.requirements(),
                    tool.venvReady(),
                    tool.isActive(),
                    tool.generationPrompt(),
                    now,
                    now};
    co_await execute(sql, std::move(params));
    // Reached only when the write did not throw, so this entry means the row was stored. The tool
    // was taken by value and lives in the coroutine's frame, which is why it can still be read
    // after the suspension.
    log.info(QStringLiteral("[DuckDB] savePyTool: ") + tool.id() + QStringLiteral(" \"") + tool.name() +
             QStringLiteral("\""));
}

QCoro::Task<std::vector<Json>> DuckDbService::getAllPyTools() {
    // The latest save comes first: savePyTool renews updated_at, so saving a tool again moves it
    // to the top.
    const QString sql = QStringLiteral(
        "SELECT id, name, description, input_schema, code, requirements, venv_ready, is_active, generation_prompt, "
        "created_at, updated_at FROM py_tools ORDER BY updated_at DESC");
    const DbRows rows = co_await query(sql);
    std::vector<Json> out;
    out.reserve(rows.size());
    for (const DbRow& r : rows) {
        Json j = Json::object();
        j["id"] = textOf(r[0]);
        j["name"] = textOf(r[1]);
        j["description"] = textOr(r[2], {});
        j["inputSchema"] = _decodeJsonMapSafe(r[3]);
        j["code"] = textOr(r[4], {});
        j["requirements"] = textOr(r[5], {});
        // A NULL venv_ready reads as not ready, whereas a NULL is_active reads as active.
        j["venvReady"] = flagOr(r[6], false);
        j["isActive"] = flagOr(r[7], true);
        j["generationPrompt"] = textOr(r[8], {});
        j["createdAt"] = textOr(r[9], {});
        j["updatedAt"] = textOr(r[10], {});
        out.push_back(std::move(j));
    }
    co_return out;
}

QCoro::Task<void> DuckDbService::deletePyTool(QString id) {
    const QString sql = QStringLiteral("DELETE FROM py_tools WHERE id = ?");
    // The id is copied into params and not moved, because the log entry below still needs it.
    DbParams params{id};
    co_await execute(sql, std::move(params));
    log.info(QStringLiteral("[DuckDB] deletePyTool: ") + id);
}

} // namespace norbrel
