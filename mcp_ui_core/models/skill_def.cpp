/*
 * Holds one skill and works on its text line by line: a fallback description is pulled out of it,
 * and a format check looks at its front matter. Neither runs a YAML parser; both compare trimmed
 * lines, so a trailing carriage return doesn't matter. The constructor doesn't call the check, so
 * a SkillDef can hold text that would fail it.
 */
#include "mcp_ui_core/models/skill_def.h"

#include "mcp_core/utils/json_read.h"

namespace mcp_ui_core {

namespace json = mcp_core::json;
using mcp_core::DateTime;
using mcp_core::Json;

SkillDef::SkillDef(QString id, QString name, QString goal, QString description, QString skillDef, QStringList toolNames,
                   DateTime createdAt, DateTime updatedAt)
    : _id(std::move(id)),
      _name(std::move(name)),
      _goal(std::move(goal)),
      _description(std::move(description)),
      _skillDef(std::move(skillDef)),
      _toolNames(std::move(toolNames)),
      _createdAt(createdAt),
      _updatedAt(updatedAt) {}

QString SkillDef::effectiveDescription() const {
    if (!_description.isEmpty()) return _description;
    static const QString key = QStringLiteral("description:");
    for (const QString& raw : _skillDef.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        // Case counts, and the first match ends the search even when its value is empty. The line
        // description: "Reads files" gives Reads files.
        if (!line.startsWith(key)) continue;
        QString value = line.mid(key.size()).trimmed();
        value.remove(QLatin1Char('"'));
        value.remove(QLatin1Char('\''));
        return value;
    }
    return {};
}

Json SkillDef::toJson() const {
    Json j = Json::object();
    j["id"] = json::text(_id);
    j["name"] = json::text(_name);
    j["goal"] = json::text(_goal);
    j["description"] = json::text(_description);
    j["skill_def"] = json::text(_skillDef);
    j["tool_names"] = json::textList(_toolNames);
    j["created_at"] = json::text(_createdAt.toUtc().toIso8601());
    j["updated_at"] = json::text(_updatedAt.toUtc().toIso8601());
    return j;
}

std::optional<QString> SkillDef::validateAgentskillsFormat(const QString& content) {
    if (content.trimmed().isEmpty()) return QStringLiteral("Skill content cannot be empty.");
    const QStringList lines = content.split(QLatin1Char('\n'));
    static const QString fence = QStringLiteral("---");
    // The split text is untrimmed, so a blank line before the fence fails here. split() gives at
    // least one item, which keeps first() valid.
    if (lines.first().trimmed() != fence) return QStringLiteral("Skill must start with YAML front matter (---).");
    qsizetype closing = -1;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i].trimmed() == fence) {
            closing = i;
            break;
        }
    }
    if (closing < 0) return QStringLiteral("Skill YAML front matter must have a closing --- line.");
    const QString frontMatter = lines.mid(1, closing - 1).join(QLatin1Char('\n'));
    if (!frontMatter.contains(QLatin1String("name:")))
        return QStringLiteral("Skill YAML front matter must contain a \"name\" field.");
    return std::nullopt;
}

} // namespace mcp_ui_core
