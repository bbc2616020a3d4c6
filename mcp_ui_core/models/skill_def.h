#pragma once
// The playground's skill record, with the checks that work on skill text in
// the skills markdown format (YAML front matter between two "---" lines, then
// the instructions).

#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/json_fwd.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace mcp_ui_core {

class SkillDef {
public:
    SkillDef(QString id, QString name, QString goal, QString description, QString skillDef, QStringList toolNames,
             mcp_core::DateTime createdAt, mcp_core::DateTime updatedAt);

    const QString& id() const { return _id; }
    const QString& name() const { return _name; }
    const QString& goal() const { return _goal; }
    const QString& description() const { return _description; }
    const QString& skillDef() const { return _skillDef; }
    const QStringList& toolNames() const { return _toolNames; }
    const mcp_core::DateTime& createdAt() const { return _createdAt; }
    const mcp_core::DateTime& updatedAt() const { return _updatedAt; }

    // The description, or else the "description:" line of the skill text
    // without its quote characters; "" when there is none.
    QString effectiveDescription() const;

    // The same eight keys as the application's record; both times in UTC.
    mcp_core::Json toJson() const;

    // None when the text is a valid skill, else the message of the first rule it breaks.
    static std::optional<QString> validateAgentskillsFormat(const QString& content);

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

} // namespace mcp_ui_core
