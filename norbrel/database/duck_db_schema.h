#pragma once
// The statements that make the tables of wistrel.duckdb. The document and
// website index servers create their tables with these very texts, so the
// column lists exist once, here.

#include <QString>

#include <vector>

namespace norbrel::schema {

extern const QString kCreateTasks;
extern const QString kCreateInternalMcpConfigs;
extern const QString kCreateDocumentIndex;
extern const QString kAddDocumentIndexEmbedding; // errors ignored
extern const QString kCreateWebsiteIndex;
// The website index's vectors also packed (SemanticEmbedding::packed), so a
// search reads them without parsing the JSON lists; rows written before the
// column existed, or by a program that does not fill it, keep it NULL and are
// read from their JSON list.
extern const QString kAddWebsiteIndexPackedEmbedding; // errors ignored
extern const QString kCreatePyTools;
extern const QString kCreateGithubMcpServers;
extern const QString kAddGithubMcpServersIsManual; // errors ignored
extern const QString kCreateSysMeta;
extern const QString kCreateToolSkills;
extern const QString kCreateSkillDefs;
extern const QString kCreateWorkflowMemoryStore;
extern const QString kCreateSubagentDefinitions;

// The _sys_meta entry that records up to which level the stored tasks are
// migrated; opening skips the task migration's scan while it is current.
extern const QString kTasksMigrationLevelKey;
constexpr int kTasksMigrationLevel = 1;

struct Statement {
    QString sql;
    bool errorsIgnored; // the column additions
};

// All fourteen, in the order they run.
const std::vector<Statement>& statements();

} // namespace norbrel::schema
