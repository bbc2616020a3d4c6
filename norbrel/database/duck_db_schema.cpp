#include "norbrel/database/duck_db_schema.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/uuid.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel_api/models/workflow_task.h"

#include <QHash>
#include <QSet>

namespace norbrel {

namespace schema {

const QString kCreateTasks = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS tasks ("
    "id VARCHAR PRIMARY KEY, "
    "name VARCHAR NOT NULL, "
    "enabled BOOLEAN DEFAULT TRUE, "
    "agent_id VARCHAR, "
    "tags VARCHAR[], "
    "data JSON NOT NULL, "
    "created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
    "updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP)");

const QString kCreateInternalMcpConfigs = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS internal_mcp_configs ("
    "id VARCHAR PRIMARY KEY, "
    "task_id VARCHAR NOT NULL, "
    "mcp_type VARCHAR NOT NULL, "
    "params JSON NOT NULL, "
    "enabled BOOLEAN DEFAULT TRUE, "
    "created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
    "updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP)");

const QString kCreateDocumentIndex = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS document_index ("
    "id VARCHAR PRIMARY KEY, "
    "root_path VARCHAR NOT NULL, "
    "file_path VARCHAR NOT NULL, "
    "file_name VARCHAR NOT NULL, "
    "file_type VARCHAR NOT NULL, "
    "content_text TEXT, "
    "embedding_json TEXT, "
    "file_size BIGINT, "
    "last_modified VARCHAR, "
    "indexed_at VARCHAR DEFAULT CURRENT_TIMESTAMP)");

const QString kAddDocumentIndexEmbedding =
    QStringLiteral("ALTER TABLE document_index ADD COLUMN IF NOT EXISTS embedding_json TEXT");

const QString kCreateWebsiteIndex = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS website_index ("
    "id VARCHAR PRIMARY KEY, "
    "seed_url VARCHAR NOT NULL, "
    "url VARCHAR NOT NULL, "
    "domain VARCHAR NOT NULL, "
    "title VARCHAR, "
    "content_text TEXT, "
    "embedding_json TEXT, "
    "http_status INTEGER, "
    "indexed_at VARCHAR DEFAULT CURRENT_TIMESTAMP, "
    "embedding_packed BLOB)");

const QString kAddWebsiteIndexPackedEmbedding =
    QStringLiteral("ALTER TABLE website_index ADD COLUMN IF NOT EXISTS embedding_packed BLOB");

const QString kCreatePyTools = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS py_tools ("
    "id VARCHAR PRIMARY KEY, "
    "name VARCHAR NOT NULL, "
    "description VARCHAR DEFAULT '', "
    "input_schema JSON NOT NULL, "
    "code TEXT NOT NULL, "
    "requirements TEXT DEFAULT '', "
    "venv_ready BOOLEAN DEFAULT FALSE, "
    "is_active BOOLEAN DEFAULT TRUE, "
    "generation_prompt TEXT DEFAULT '', "
    "created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
    "updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP)");

const QString kCreateGithubMcpServers = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS github_mcp_servers ("
    "id VARCHAR PRIMARY KEY, "
    "name VARCHAR NOT NULL, "
    "display_name VARCHAR NOT NULL, "
    "description TEXT DEFAULT '', "
    "github_url VARCHAR DEFAULT '', "
    "language VARCHAR DEFAULT 'python', "
    "install_type VARCHAR DEFAULT 'uvx', "
    "package_name VARCHAR NOT NULL, "
    "entry_point VARCHAR, "
    "launch_args JSON DEFAULT '[]', "
    "required_env_vars JSON DEFAULT '[]', "
    "env_vars JSON DEFAULT '{}', "
    "category VARCHAR DEFAULT 'other', "
    "is_installed BOOLEAN DEFAULT FALSE, "
    "is_active BOOLEAN DEFAULT FALSE, "
    "is_manual BOOLEAN DEFAULT FALSE, "
    "installed_at TIMESTAMP, "
    "created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP)");

const QString kAddGithubMcpServersIsManual =
    QStringLiteral("ALTER TABLE github_mcp_servers ADD COLUMN IF NOT EXISTS is_manual BOOLEAN DEFAULT FALSE");

const QString kCreateSysMeta = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS _sys_meta ("
    "key VARCHAR PRIMARY KEY, "
    "value VARCHAR NOT NULL)");

const QString kCreateToolSkills = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS tool_skills ("
    "id VARCHAR PRIMARY KEY, "
    "tool_name VARCHAR NOT NULL, "
    "mcp_type VARCHAR NOT NULL, "
    "skill_text TEXT NOT NULL, "
    "skill_text_slm TEXT NOT NULL, "
    "is_enabled BOOLEAN DEFAULT TRUE, "
    "is_custom BOOLEAN DEFAULT FALSE, "
    "generated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
    "updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP)");

const QString kCreateSkillDefs = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS skill_defs ("
    "id VARCHAR PRIMARY KEY, "
    "name VARCHAR NOT NULL, "
    "goal TEXT DEFAULT '', "
    "description TEXT DEFAULT '', "
    "skill_def TEXT NOT NULL, "
    "tool_names VARCHAR[], "
    "created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
    "updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP)");

const QString kCreateWorkflowMemoryStore = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS workflow_memory_store ("
    "workflow_id VARCHAR NOT NULL, "
    "run_id VARCHAR NOT NULL, "
    "memory_key VARCHAR NOT NULL, "
    "memory_value TEXT NOT NULL, "
    "scope VARCHAR DEFAULT 'workflow', "
    "created_by VARCHAR NOT NULL, "
    "updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
    "PRIMARY KEY (workflow_id, run_id, memory_key))");

const QString kCreateSubagentDefinitions = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS subagent_definitions ("
    "key VARCHAR PRIMARY KEY, "
    "name VARCHAR NOT NULL, "
    "description TEXT DEFAULT '', "
    "model VARCHAR DEFAULT 'default', "
    "system_prompt TEXT DEFAULT '', "
    "tools_json TEXT DEFAULT '[]', "
    "max_turns INTEGER DEFAULT 8, "
    "created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
    "updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP)");

const QString kTasksMigrationLevelKey = QStringLiteral("tasks_migration_level");

const std::vector<Statement>& statements() {
    // Never destroyed: a database still opening on a worker when the program
    // exits reads the list after the exit handlers have run.
    static const auto* all = new std::vector<Statement>{
        {kCreateTasks, false},
        {kCreateInternalMcpConfigs, false},
        {kCreateDocumentIndex, false},
        {kAddDocumentIndexEmbedding, true},
        {kCreateWebsiteIndex, false},
        {kAddWebsiteIndexPackedEmbedding, true},
        {kCreatePyTools, false},
        {kCreateGithubMcpServers, false},
        {kAddGithubMcpServersIsManual, true},
        {kCreateSysMeta, false},
        {kCreateToolSkills, false},
        {kCreateSkillDefs, false},
        {kCreateWorkflowMemoryStore, false},
        {kCreateSubagentDefinitions, false},
    };
    return *all;
}

} // namespace schema

void DuckDbService::_createTables(DbConnection& db) {
    for (const auto& s : schema::statements()) {
        if (!s.errorsIgnored) {
            db.execute(s.sql);
            continue;
        }
        try {
            db.execute(s.sql);
        } catch (const std::exception&) {
            // The column exists already, or the statement is not understood: either way the table is usable.
        }
    }
    // A column added to an older file lives in the log until a checkpoint, and
    // a log holding that change is not replayed after a kill: every later
    // write of the session would be lost with it. Written into the file now;
    // a file that cannot take it keeps working as before.
    try {
        db.execute(QStringLiteral("CHECKPOINT"));
    } catch (const std::exception&) {}
}

// --- task migration ---

namespace {

using mcp_core::Json;
using norbrel_api::Agent;
using norbrel_api::Edge;
using norbrel_api::WorkflowTask;
namespace json = mcp_core::json;

bool isNonEmptyList(const Json* v) { return v && v->is_array() && !v->empty(); }

// Already made of agents: a non-empty "agents", or, when that is absent, a non-empty "executors".
bool inAgentForm(const Json& j) {
    const Json* agents = json::find(j, "agents");
    if (agents && !agents->is_null()) return isNonEmptyList(agents);
    return isNonEmptyList(json::find(j, "executors"));
}

bool present(const Json& obj, std::string_view key) {
    const Json* v = json::find(obj, key);
    return v && !v->is_null();
}

// The root of an older chain: chain settings with a link, and not itself a link of a chain.
bool isChainRoot(const Json& j) {
    const Json* c = json::find(j, "chain_config");
    if (!c || !c->is_object()) return false;
    const Json* sub = json::find(*c, "is_subtask");
    if (sub && !sub->is_null() && *sub != Json(false)) return false;
    return present(*c, "on_match_task_id") || present(*c, "on_no_match_task_id");
}

QString nowText() { return mcp_core::DateTime::now().toIso8601(); }

bool hasPromptText(const Json& j) {
    const Json* prompt = json::find(j, "prompt");
    return prompt && prompt->is_string() && !prompt->get_ref<const std::string&>().empty();
}

} // namespace

bool DuckDbService::_taskNeedsMigration(const Json& storedTask) {
    return (!inAgentForm(storedTask) && hasPromptText(storedTask)) || isChainRoot(storedTask);
}

bool DuckDbService::_tasksMigrationCurrent(DbConnection& db) {
    try {
        const DbRows rows =
            db.query(QStringLiteral("SELECT value FROM _sys_meta WHERE key = ?"), {schema::kTasksMigrationLevelKey});
        return !rows.empty() && rows.front().at(0).toText() == QString::number(schema::kTasksMigrationLevel);
    } catch (const std::exception&) {
        return false; // unreadable: scanning once more is always safe
    }
}

void DuckDbService::_forgetTasksMigrationLevel(DbConnection& db) {
    db.execute(QStringLiteral("DELETE FROM _sys_meta WHERE key = ?"), {schema::kTasksMigrationLevelKey});
}

void DuckDbService::_migrateTasksToOrchestratorPattern(DbConnection& db) {
    try {
        // Every decision below reads the rows as they were read here, so neither the
        // order of the rows nor an earlier rewrite in this run changes the outcome.
        std::vector<QString> order;
        QHash<QString, Json> asRead;
        for (const DbRow& row : db.query(QStringLiteral("SELECT id, data FROM tasks"))) {
            const QString id = row.at(0).toText();
            if (!asRead.contains(id)) order.push_back(id);
            asRead.insert(id, _decodeJsonMap(row.at(1)));
        }

        struct Walk {
            QString root;
            std::vector<QString> absorbed;
        };
        std::vector<Walk> walks;

        for (const QString& id : order) {
            Json j = asRead.value(id);
            bool changed = false;

            if (!inAgentForm(j)) {
                if (hasPromptText(j)) {
                    log.info(QStringLiteral("[DuckDB Migration] Migrating task ") + id +
                             QStringLiteral(" to orchestrator-executor pattern..."));
                    j = WorkflowTask::fromJson(j).toJson();
                    changed = true;
                }
            }

            if (isChainRoot(j)) {
                log.info(QStringLiteral("[DuckDB Migration] Migrating legacy chains for root task ") + id +
                         QStringLiteral("..."));
                const WorkflowTask t = WorkflowTask::fromJson(j);
                std::vector<Agent> agents = t.agents();
                std::vector<Edge> edges = t.edges();
                QString previous = agents.empty() ? id : agents.front().id();
                const auto& chain = *t.chainConfig();
                std::optional<QString> link = chain.onMatchTaskId();
                std::optional<QString> condition = chain.triggerCondition();

                Walk walk{id, {}};
                QSet<QString> visited{id};
                // A link back to a task already taken into this walk ends it.
                while (link && asRead.contains(*link) && !visited.contains(*link)) {
                    const WorkflowTask s = WorkflowTask::fromJson(asRead.value(*link));
                    Agent::Options o;
                    o.systemPrompt = s.systemPrompt();
                    o.llmConfig = s.llmConfig();
                    o.mcpTools = s.mcpTools();
                    o.internalMcps = s.internalMcps();
                    o.chatMode = s.chatMode();
                    o.stopAfterToolCall = s.stopAfterToolCall();
                    const QString name =
                        s.name().isEmpty() ? QStringLiteral("Agent %1").arg(agents.size() + 1) : s.name();
                    Agent agent(mcp_core::newUuidV4(), name, s.prompt(), std::move(o));
                    edges.emplace_back(mcp_core::newUuidV4(), previous, QStringLiteral("task_result"),
                                       QStringLiteral("contains"), condition.value_or(QString()), agent.id());
                    previous = agent.id();
                    agents.push_back(std::move(agent));
                    walk.absorbed.push_back(*link);
                    visited.insert(*link);

                    condition = s.chainConfig() ? s.chainConfig()->triggerCondition() : std::nullopt;
                    link = s.chainConfig() ? s.chainConfig()->onMatchTaskId() : std::nullopt;
                }
                WorkflowTask::Changes c;
                c.agents = std::move(agents);
                c.edges = std::move(edges);
                c.clearChainConfig = true;
                j = t.copyWith(c).toJson();
                changed = true;
                walks.push_back(std::move(walk));
            }

            if (changed) {
                db.execute(QStringLiteral("UPDATE tasks SET data = CAST(? AS JSON), updated_at = ? WHERE id = ?"),
                           {json::dump(j), nowText(), id});
                log.info(QStringLiteral("[DuckDB Migration] Saved updated task ") + id);
            }
        }

        // A task taken into a chain is deleted only when the root that took it stays:
        // in a ring of roots each holds the others, and deleting them all would lose the ring.
        QSet<QString> absorbedByAny;
        for (const Walk& w : walks)
            for (const QString& a : w.absorbed) absorbedByAny.insert(a);
        std::vector<QString> toDelete;
        QSet<QString> seen;
        for (const Walk& w : walks) {
            if (absorbedByAny.contains(w.root)) continue;
            for (const QString& a : w.absorbed)
                if (!seen.contains(a)) {
                    seen.insert(a);
                    toDelete.push_back(a);
                }
        }
        for (const QString& id : toDelete) {
            log.info(QStringLiteral("[DuckDB Migration] Deleting legacy subtask ") + id);
            db.execute(QStringLiteral("DELETE FROM tasks WHERE id = ?"), {id});
        }
        // Written last: a run cut short leaves no level behind, so the next opening scans again.
        db.execute(QStringLiteral("INSERT OR REPLACE INTO _sys_meta (key, value) VALUES (?, ?)"),
                   {schema::kTasksMigrationLevelKey, QString::number(schema::kTasksMigrationLevel)});
    } catch (const std::exception& e) {
        log.error(QStringLiteral("[DuckDB Migration] Failed to run orchestrator migration: ") + mcp_core::messageOf(e));
    }
}

} // namespace norbrel
