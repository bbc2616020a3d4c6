// The table methods of DuckDbService for workflow memory and installed
// registry servers.
#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/error_text.h"
#include "norbrel/config/credential_cipher.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/database/stored_secrets.h"
#include "norbrel/database/worker.h"
#include "norbrel/utils/app_logger.h"

#include <algorithm>
#include <vector>

namespace norbrel {

namespace json = mcp_core::json;
using mcp_core::Json;

namespace {
// Besides stamping rows on writing, this fills in for a NULL created_at when servers are read;
// such a row shows the time of the read.
QString nowText() { return mcp_core::DateTime::now().toIso8601(); }

// Asks DuckDB to fold its write-ahead log into the database file. It runs after the write has
// succeeded, so a failure is only logged: passing it on would report a stored change as failed.
// `after` serves the log text alone.
void checkpoint(DbConnection& db, const QString& after) {
    try {
        db.execute(QStringLiteral("CHECKPOINT"));
    } catch (const std::exception& e) {
        log.warning(QStringLiteral("[DuckDB] CHECKPOINT after ") + after + QStringLiteral(" failed: ") +
                    mcp_core::messageOf(e));
    }
}
} // namespace

// --- workflow memory ---

QCoro::Task<Json> DuckDbService::getAllWorkflowMemories(QString runId, QString workflowId) {
    // The rows are put in order of their writes here rather than by the
    // database: DuckDB runs a sort for ORDER BY even when nothing matches, and
    // a run reads its memory (almost always empty) before its first prompt.
    // Ties keep the order the scan gave, as they could with ORDER BY; a row
    // without a time comes last, as ORDER BY ... ASC puts NULL.
    // Statement and parameters are built before the co_await: GCC 12 cannot
    // keep the array of a braced list alive across a suspension.
    const QString sql = QStringLiteral(
        "SELECT memory_key, memory_value, updated_at FROM workflow_memory_store "
        "WHERE workflow_id = ? AND run_id = ?");
    // The workflow id is bound first, as in the WHERE clause, although the method takes runId
    // first. Both are QString, so the compiler would not notice a swap.
    DbParams params{workflowId, runId};
    const DbRows rows = co_await query(sql, std::move(params));
    // Pointers are sorted instead of rows, which avoids moving whole rows. They stay valid because
    // `rows` is const and lives to the end of the coroutine.
    std::vector<const DbRow*> ordered;
    ordered.reserve(rows.size());
    for (const DbRow& row : rows) ordered.push_back(&row);
    std::stable_sort(ordered.begin(), ordered.end(), [](const DbRow* a, const DbRow* b) {
        const DbValue& x = a->at(2);
        const DbValue& y = b->at(2);
        // Times 30, NULL, 10 come out as 10, 30, NULL. Two NULLs compare as equal, giving false
        // both ways, which std::stable_sort requires of its comparison. A NULL also never reaches
        // timestampMicros.
        if (x.isNull() || y.isNull()) return !x.isNull() && y.isNull();
        return x.timestampMicros() < y.timestampMicros();
    });
    Json out = Json::object();
    for (const DbRow* row : ordered) {
        if (row->at(0).isNull() || row->at(1).isNull()) continue;
        // Rows come oldest first, so if a key occurs twice the later write wins: "a" at 10 and "b"
        // at 20 leave "b".
        out[mcp_core::toStd(row->at(0).toText())] = mcp_core::toStd(row->at(1).toText());
    }
    co_return out;
}

QCoro::Task<void> DuckDbService::saveWorkflowMemory(QString createdBy, QString key, QString runId, QString scope,
                                                    QString value, QString workflowId) {
    const QString sql = QStringLiteral(
        "INSERT OR REPLACE INTO workflow_memory_store "
        "(workflow_id, run_id, memory_key, memory_value, scope, created_by, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)");
    // The values follow the column list, not the order of the method's parameters; all of them are
    // texts, so a wrong order would compile.
    DbParams params{workflowId, runId, key, value, scope, createdBy, nowText()};
    co_await execute(sql, std::move(params));
    // Names the key and the run but leaves the value out of the log.
    log.info(QStringLiteral("[DuckDB] saveWorkflowMemory: key=") + key + QStringLiteral(" runId=") + runId);
}

// --- installed registry servers ---

namespace {

// The result for a NULL cell is `def`, whatever the name suggests. An empty stored text is kept
// and does not turn into the default.
QString textOrNull(const DbValue& v, const QString& def) { return v.isNull() ? def : v.toText(); }

// A date-time text goes in as local wall-clock time, so that the TIMESTAMP
// column (which has no zone) gives back the same instant; anything else is
// handed to DuckDB as it is, which rejects what it cannot read.
DbValue timestampText(const std::optional<QString>& text) {
    if (!text) return {};
    // With a local zone of UTC+2, a text meaning 10:00 UTC goes in as 12:00.
    if (auto dt = mcp_core::DateTime::parse(*text)) return dt->toLocal().toIso8601();
    return *text;
}

// A JSON column's text: the value itself, or a text holding JSON of the right kind.
QString jsonColumn(const Json& obj, std::string_view key, bool wantObject, const Json& def) {
    const Json* v = json::find(obj, key);
    if (!v || v->is_null()) return json::dump(def);
    Json value = *v;
    if (value.is_string()) {
        // A text such as "[1, 2]" is accepted as the list it holds. A text that is no JSON stays a
        // string and so fails the kind check below.
        auto parsed = json::tryParse(value.get<std::string>());
        if (parsed) value = std::move(*parsed);
    }
    if (wantObject ? !value.is_object() : !value.is_array())
        throw mcp_core::JsonReadError("\"" + std::string(key) + "\" must be " + (wantObject ? "an object" : "a list") +
                                      ", got " + json::kindName(*v));
    // wantObject also decides the encryption, so the values of any column read as an object are
    // sealed. Without a key, a plain non-empty value throws here, before the row is written. The
    // default returned above skips this step and so must hold no secret.
    if (wantObject) value = stored_secrets::encryptValues(value);
    return json::dump(value);
}

// Strict on purpose of type: 1, "true", null and a missing key all count as false, and none of
// them raises an error.
bool exactlyTrue(const Json& obj, std::string_view key) {
    const Json* v = json::find(obj, key);
    return v && v->is_boolean() && v->get<bool>();
}

} // namespace

QCoro::Task<std::vector<Json>> DuckDbService::getAllGithubMcpServers() {
    const QString sql = QStringLiteral(
        "SELECT id, name, display_name, description, github_url, language, install_type, package_name, "
        "entry_point, launch_args, required_env_vars, env_vars, category, is_installed, is_active, is_manual, "
        "installed_at, created_at FROM github_mcp_servers ORDER BY display_name ASC");
    const DbRows rows = co_await query(sql);
    std::vector<Json> out;
    out.reserve(rows.size());
    // Cells are read by position and must follow the column list of the SELECT. The defaults for
    // language, install type and category are those saveGithubMcpServer writes.
    for (const DbRow& r : rows) {
        Json j = Json::object();
        j["id"] = mcp_core::toStd(r[0].toText());
        j["name"] = mcp_core::toStd(r[1].toText());
        j["displayName"] = mcp_core::toStd(r[2].toText());
        j["description"] = mcp_core::toStd(textOrNull(r[3], {}));
        j["githubUrl"] = mcp_core::toStd(textOrNull(r[4], {}));
        j["language"] = mcp_core::toStd(textOrNull(r[5], QStringLiteral("python")));
        j["installType"] = mcp_core::toStd(textOrNull(r[6], QStringLiteral("uvx")));
        j["packageName"] = mcp_core::toStd(r[7].toText());
        j["entryPoint"] = r[8].isNull() ? Json(nullptr) : Json(mcp_core::toStd(r[8].toText()));
        j["launchArgs"] = _decodeJsonList(r[9]);
        j["requiredEnvVars"] = _decodeJsonList(r[10]);
        // The returned map holds the environment values in plain form wherever they could be
        // decrypted, so take care where it is passed or logged.
        j["envVars"] = stored_secrets::decryptValues(_decodeJsonMapSafe(r[11]));
        j["category"] = mcp_core::toStd(textOrNull(r[12], QStringLiteral("other")));
        j["isInstalled"] = !r[13].isNull() && r[13].toBool();
        j["isActive"] = !r[14].isNull() && r[14].toBool();
        j["isManual"] = !r[15].isNull() && r[15].toBool();
        j["installedAt"] = r[16].isNull() ? Json(nullptr) : Json(mcp_core::toStd(r[16].toText()));
        j["createdAt"] = mcp_core::toStd(r[17].isNull() ? nowText() : r[17].toText());
        out.push_back(std::move(j));
    }
    co_return out;
}

QCoro::Task<void> DuckDbService::saveGithubMcpServer(Json s) {
    const QString id = json::requiredText(s, "id");
    const QString name = json::requiredText(s, "name");
    const QString packageName = json::requiredText(s, "packageName");
    // All fields are converted before the job is made, so a value of the wrong kind throws before
    // any SQL runs. The 18 values must match the 18 columns in order. A missing createdAt becomes
    // the present time, so a caller changing a server has to pass the old one along to keep it.
    const DbParams params = {
        id,
        name,
        json::optionalText(s, "displayName").value_or(name),
        json::optionalText(s, "description").value_or(QString()),
        json::optionalText(s, "githubUrl").value_or(QString()),
        json::optionalText(s, "language").value_or(QStringLiteral("python")),
        json::optionalText(s, "installType").value_or(QStringLiteral("uvx")),
        packageName,
        DbValue::optText(json::optionalText(s, "entryPoint")),
        jsonColumn(s, "launchArgs", false, Json::array()),
        jsonColumn(s, "requiredEnvVars", false, Json::array()),
        jsonColumn(s, "envVars", true, Json::object()),
        json::optionalText(s, "category").value_or(QStringLiteral("other")),
        exactlyTrue(s, "isInstalled"),
        exactlyTrue(s, "isActive"),
        exactlyTrue(s, "isManual"),
        timestampText(json::optionalText(s, "installedAt")),
        timestampText(json::optionalText(s, "createdAt").value_or(nowText())),
    };
    // The job owns copies of what it uses and does not refer to the coroutine's locals. Write and
    // checkpoint share one connection, in that order, so that the checkpoint covers the new row.
    auto job = [params, id, name](DbConnection& db) {
        db.execute(QStringLiteral(
                       "INSERT OR REPLACE INTO github_mcp_servers (id, name, display_name, description, github_url, "
                       "language, install_type, package_name, entry_point, launch_args, required_env_vars, "
                       "env_vars, category, is_installed, is_active, is_manual, installed_at, created_at) VALUES "
                       "(?, ?, ?, ?, ?, ?, ?, ?, ?, CAST(? AS JSON), CAST(? AS JSON), CAST(? AS JSON), ?, ?, ?, ?, "
                       "?, ?)"),
                   params);
        log.info(QStringLiteral("[DuckDB] saveGithubMcpServer: ") + id + QStringLiteral(" \"") + name +
                 QStringLiteral("\""));
        checkpoint(db, QStringLiteral("saveGithubMcpServer"));
    };
    co_await withConnection(std::move(job));
}

QCoro::Task<QStringList> DuckDbService::githubMcpServerIdsWithPlainEnvVars() {
    const QString sql = QStringLiteral("SELECT id, env_vars FROM github_mcp_servers");
    const DbRows rows = co_await query(sql);
    const QString prefix = QString::fromLatin1(CredentialCipher::kPrefix);
    QStringList ids;
    for (const DbRow& r : rows) {
        // The stored form is examined without decrypting; after decryption every value would look
        // plain.
        const Json env = _decodeJsonMapSafe(r[1]);
        for (const auto& [name, value] : env.items()) {
            if (!value.is_string()) continue;
            const QString text = QString::fromStdString(value.get<std::string>());
            // Empty values are passed over because encryptValues never seals them; counted as
            // plain, they would put the row in this list after every save.
            if (!text.isEmpty() && !text.startsWith(prefix)) {
                ids << r[0].toText();
                // One plain value is enough, and leaving the loop here lists each row's id once.
                break;
            }
        }
    }
    co_return ids;
}

QCoro::Task<void> DuckDbService::deleteGithubMcpServer(QString id) {
    auto job = [id](DbConnection& db) {
        db.execute(QStringLiteral("DELETE FROM github_mcp_servers WHERE id = ?"), {id});
        log.info(QStringLiteral("[DuckDB] deleteGithubMcpServer: ") + id);
        // A deletion is checkpointed like a save; if that fails, the row is still deleted and only
        // a warning is logged.
        checkpoint(db, QStringLiteral("deleteGithubMcpServer"));
    };
    co_await withConnection(std::move(job));
}

} // namespace norbrel
