#pragma once
// The sub-agent definitions: in local mode the table subagent_definitions of
// the local database, which an empty library fills with the six samples; in
// server mode the task server (through the client that the recorded lookup
// gives on each call; see server_client_lookup.h).
//
// Failures are never passed off as something else: a failed read is logged and
// reaches the caller (and seeds nothing), and a failed server write is logged
// and reaches the caller without anything being written locally in its place.

#include "norbrel/models/sub_agent_definition.h"
#include "norbrel/services/storage/server_client_lookup.h"

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <vector>

namespace norbrel {

class DuckDbService;

class SubAgentDatabaseService {
public:
    // Bound to DuckDbService::instance(); works locally until a lookup is recorded.
    static SubAgentDatabaseService& instance();
    explicit SubAgentDatabaseService(DuckDbService& db) : _db(db) {}

    // Recorded by the root view when it starts.
    void setServerClientLookup(ServerClientLookup lookup) { _lookup = std::move(lookup); }

    // Local: ordered by key; an empty table gets the samples first. Server: the
    // server's list, no samples added.
    QCoro::Task<std::vector<SubAgentDefinition>> getAllSubagents();
    // Local: saves each sample whose key (in any letter case) is not stored yet
    // and gives how many; server: the server's count.
    QCoro::Task<std::int64_t> seedSampleSubagents();
    QCoro::Task<void> saveSubagent(SubAgentDefinition definition);
    QCoro::Task<void> deleteSubagent(QString key);

private:
    QCoro::Task<std::int64_t> seedLocally();
    QCoro::Task<std::vector<SubAgentDefinition>> readLocally();

    DuckDbService& _db;
    ServerClientLookup _lookup;
};

} // namespace norbrel
