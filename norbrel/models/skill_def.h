#pragma once
// The application's skill record: a reusable set of agent instructions in the
// skills markdown format, with a goal, a description and the tool servers it needs.

#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/json_fwd.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace norbrel {

struct SkillDefChanges {
    std::optional<QString> name;
    std::optional<QString> goal;
    std::optional<QString> description;
    std::optional<QString> skillDef;
    std::optional<QStringList> toolNames;
};

class SkillDef {
public:
    using Changes = SkillDefChanges;

    SkillDef(QString id, QString name, QString goal, QString description, QString skillDef, QStringList toolNames,
             mcp_core::DateTime createdAt, mcp_core::DateTime updatedAt);

    const QString& id() const { return _id; }
    const QString& name() const { return _name; }
    const QString& goal() const { return _goal; }
    const QString& description() const { return _description; }
    const QString& skillDef() const { return _skillDef; }
    // Built-in server types, and remote servers by URL or by name.
    const QStringList& toolNames() const { return _toolNames; }
    const mcp_core::DateTime& createdAt() const { return _createdAt; }
    const mcp_core::DateTime& updatedAt() const { return _updatedAt; }

    // All eight keys; both times in UTC.
    mcp_core::Json toJson() const;
    // Times are converted to local time; missing ones are now. Throws mcp_core::JsonReadError.
    static SkillDef fromJson(const mcp_core::Json& json);

    // Same id and creation time; updatedAt becomes the current local time.
    SkillDef copyWith(const Changes& changes) const;

    // "SkillDef(id: <id>, name: <name>, tools: <count>)"
    QString toString() const;

    // A tool alias of the skills format ("terminal", "shell", "filesystem",
    // "web_search", "email", "calendar", any letter case) as a built-in server
    // type; any other alias comes back exactly as given.
    static QString resolveToolAlias(const QString& alias);

    bool operator==(const SkillDef&) const = default;

private:
    QString _id;
    QString _name;
    QString _goal;
    QString _description;
    QString _skillDef;
    QStringList _toolNames;
    mcp_core::DateTime _createdAt;
    mcp_core::DateTime _updatedAt;
};

} // namespace norbrel
