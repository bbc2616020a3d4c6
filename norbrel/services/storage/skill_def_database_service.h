#pragma once
// The application's skills: in local mode the table skill_defs of the local
// database, in server mode the task server (through the client that the
// recorded lookup gives on each call; see server_client_lookup.h).
//
// Reads never pass a failure off as "no skills": a row or server entry that
// cannot be read is skipped and logged, while a failed query or request is
// logged and reaches the caller, so a duplicate check or a backup never takes
// an unreadable store for an empty one.

#include "mcp_core/utils/error_text.h"
#include "norbrel/models/skill_def.h"
#include "norbrel/services/storage/server_client_lookup.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <optional>
#include <stdexcept>
#include <vector>

namespace norbrel {

class DuckDbService;

// A file import refused for a reason the user can act on; the message is for the user.
class SkillImportError : public std::runtime_error {
public:
    explicit SkillImportError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return mcp_core::messageOf(*this); }
};

class SkillDefDatabaseService {
public:
    // Bound to DuckDbService::instance(); works locally until a lookup is recorded.
    static SkillDefDatabaseService& instance();
    explicit SkillDefDatabaseService(DuckDbService& db) : _db(db) {}

    // Recorded by the root view when it starts.
    void setServerClientLookup(ServerClientLookup lookup) { _lookup = std::move(lookup); }

    // Newest change first (local) or in the server's order.
    QCoro::Task<std::vector<SkillDef>> getAllSkills();
    // None for an id that is not stored (the server answers 404 or with no object).
    QCoro::Task<std::optional<SkillDef>> getSkill(QString id);
    // Local: inserts or replaces by id, both stored times the time of the save (UTC).
    // Server: sends the record's JSON. A failure is logged and reaches the caller.
    QCoro::Task<void> saveSkill(SkillDef skill);
    QCoro::Task<void> deleteSkill(QString id);

    // Reads a skill package (".zip") or skill file (".md"), checks its format
    // and that no stored skill has its name (in any letter case), and saves it
    // as a new skill in the current mode. Refusals throw SkillImportError (the
    // reader's own refusals WorkflowExportError); nothing is stored then.
    QCoro::Task<SkillDef> importFromFile(QByteArray bytes, QString fileName);

    // The name made from a file name when the skill file gives none: the last
    // extension removed, every character other than an ASCII letter, digit,
    // "_" or "-" turned into "-", lower-cased.
    static QString nameFromFileName(const QString& fileName);

private:
    DuckDbService& _db;
    ServerClientLookup _lookup;
};

} // namespace norbrel
