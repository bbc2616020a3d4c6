#include "norbrel/services/storage/sub_agent_database_service.h"

#include "mcp_core/utils/error_text.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/utils/app_logger.h"

#include <QSet>

namespace norbrel {

using mcp_core::Json;

namespace {

std::vector<SubAgentDefinition> definitionsOf(const std::vector<Json>& maps) {
    // The record reader is lenient and takes any map, so no entry is lost here.
    std::vector<SubAgentDefinition> out;
    out.reserve(maps.size());
    for (const Json& m : maps) out.push_back(SubAgentDefinition::fromJson(m));
    return out;
}

} // namespace

SubAgentDatabaseService& SubAgentDatabaseService::instance() {
    static SubAgentDatabaseService service(DuckDbService::instance());
    return service;
}

QCoro::Task<std::vector<SubAgentDefinition>> SubAgentDatabaseService::readLocally() {
    const std::vector<Json> rows = co_await _db.getSubagentDefinitions();
    co_return definitionsOf(rows);
}

QCoro::Task<std::vector<SubAgentDefinition>> SubAgentDatabaseService::getAllSubagents() {
    if (auto client = currentServerClient(_lookup)) {
        try {
            const std::vector<Json> entries = co_await client->getAllSubagents();
            co_return definitionsOf(entries);
        } catch (...) {
            log.error(QStringLiteral("[SubAgentDB] Remote getAllSubagents failed: ") +
                      mcp_core::errorText(std::current_exception()));
            throw;
        }
    }
    try {
        std::vector<SubAgentDefinition> all = co_await readLocally();
        if (!all.empty()) co_return all;
        co_await seedLocally();
        co_return co_await readLocally();
    } catch (...) {
        log.error(QStringLiteral("[SubAgentDB] getAllSubagents failed: ") +
                  mcp_core::errorText(std::current_exception()));
        throw;
    }
}

QCoro::Task<std::int64_t> SubAgentDatabaseService::seedLocally() {
    const std::vector<Json> rows = co_await _db.getSubagentDefinitions();
    QSet<QString> keys;
    for (const Json& row : rows) keys.insert(SubAgentDefinition::fromJson(row).key().toLower());
    std::int64_t added = 0;
    for (const SubAgentDefinition& sample : SubAgentDefinition::samples()) {
        if (keys.contains(sample.key().toLower())) continue;
        co_await _db.saveSubagentDefinition(sample.toJson());
        ++added;
    }
    co_return added;
}

QCoro::Task<std::int64_t> SubAgentDatabaseService::seedSampleSubagents() {
    if (auto client = currentServerClient(_lookup)) {
        try {
            co_return co_await client->seedSampleSubagents();
        } catch (...) {
            log.error(QStringLiteral("[SubAgentDB] Remote seedSampleSubagents failed: ") +
                      mcp_core::errorText(std::current_exception()));
            throw;
        }
    }
    co_return co_await seedLocally();
}

QCoro::Task<void> SubAgentDatabaseService::saveSubagent(SubAgentDefinition definition) {
    if (auto client = currentServerClient(_lookup)) {
        try {
            co_await client->saveSubagent(definition.toJson());
        } catch (...) {
            log.error(QStringLiteral("[SubAgentDB] Remote saveSubagent failed: ") +
                      mcp_core::errorText(std::current_exception()));
            throw;
        }
        co_return;
    }
    co_await _db.saveSubagentDefinition(definition.toJson());
}

QCoro::Task<void> SubAgentDatabaseService::deleteSubagent(QString key) {
    if (auto client = currentServerClient(_lookup)) {
        try {
            co_await client->deleteSubagent(key);
        } catch (...) {
            log.error(QStringLiteral("[SubAgentDB] Remote deleteSubagent failed: ") +
                      mcp_core::errorText(std::current_exception()));
            throw;
        }
        co_return;
    }
    co_await _db.deleteSubagentDefinition(std::move(key));
}

} // namespace norbrel
