/*
 * Holds one skill, converts it to and from JSON with snake_case keys, and maps tool aliases to
 * server types. Times are kept in local form after reading and turned to UTC on writing. copyWith
 * builds a changed copy through the same constructor that fromJson uses.
 */
#include "norbrel/models/skill_def.h"

#include "norbrel_api/models/json_support.h"

namespace norbrel {

namespace json = mcp_core::json;
namespace detail = norbrel_api::detail;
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

Json SkillDef::toJson() const {
    Json j = Json::object();
    j["id"] = json::text(_id);
    j["name"] = json::text(_name);
    j["goal"] = json::text(_goal);
    j["description"] = json::text(_description);
    j["skill_def"] = json::text(_skillDef);
    j["tool_names"] = json::textList(_toolNames);
    // Converted to UTC first, so the stored text does not depend on the time zone of the machine
    // that writes it.
    j["created_at"] = json::text(_createdAt.toUtc().toIso8601());
    j["updated_at"] = json::text(_updatedAt.toUtc().toIso8601());
    return j;
}

SkillDef SkillDef::fromJson(const Json& j) {
    detail::requireRecord(j, "skill");
    QString id = json::requiredText(j, "id");
    QString name = json::requiredText(j, "name");
    QString skill = json::requiredText(j, "skill_def");
    QStringList tools;
    // Elements are taken by their text form, so an entry that is not a text is converted.
    if (const Json* list = json::optionalList(j, "tool_names"))
        for (const auto& el : *list) tools.push_back(mcp_core::json::textForm(el));
    // Read once and shared, so a skill with neither time gets the same value for both.
    const DateTime now = DateTime::now();
    const auto created = detail::optionalDateTime(j, "created_at");
    const auto updated = detail::optionalDateTime(j, "updated_at");
    return SkillDef(std::move(id), std::move(name), json::textOr(j, "goal"), json::textOr(j, "description"),
                    std::move(skill), std::move(tools), created ? created->toLocal() : now,
                    updated ? updated->toLocal() : now);
}

// An unset change keeps the held value, but one set to an empty text or list replaces it: goal =
// "" clears the goal.
SkillDef SkillDef::copyWith(const Changes& c) const {
    return SkillDef(_id, c.name.value_or(_name), c.goal.value_or(_goal), c.description.value_or(_description),
                    c.skillDef.value_or(_skillDef), c.toolNames.value_or(_toolNames), _createdAt, DateTime::now());
}

QString SkillDef::toString() const {
    return QStringLiteral("SkillDef(id: %1, name: %2, tools: %3)").arg(_id, _name).arg(_toolNames.size());
}

QString SkillDef::resolveToolAlias(const QString& alias) {
    static const std::pair<const char*, const char*> table[] = {
        {"terminal", "ssh"},          {"shell", "local_shell"}, {"filesystem", "file"},
        {"web_search", "web_search"}, {"email", "gmail"},       {"calendar", "google_calendar"},
    };
    // Only the lookup key is lowered. "Shell" gives "local_shell" and "WEB_SEARCH" gives
    // "web_search", but "Gmail" matches no alias in the left column and is returned with its
    // capital.
    const QString key = alias.toLower();
    for (const auto& [from, to] : table)
        if (key == QLatin1String(from)) return QString::fromLatin1(to);
    return alias;
}

} // namespace norbrel
