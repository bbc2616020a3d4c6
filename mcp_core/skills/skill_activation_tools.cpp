#include "mcp_core/skills/skill_activation_tools.h"

#include "mcp_core/tools/tool_arguments.h"
#include "mcp_core/utils/error_text.h"

#include <stdexcept>

namespace mcp_core {

namespace {

// The common run of both tools; `verb` is "activate" or "deactivate".
QCoro::Task<MCPToolResult> runSkillCallback(Json arguments, SkillNamesCallback callback, QString verb) {
    const Json* list = tool_args::optionalList(arguments, "skills");
    if (!list || list->empty())
        co_return MCPToolResult::error(QStringLiteral("No skill names provided to ") + verb + QLatin1Char('.'));
    std::exception_ptr failure;
    try {
        // A name that is not text fails here, inside the guarded run.
        QStringList names = tool_args::textItems(*list, "skills");
        co_return MCPToolResult::text(co_await callback(std::move(names)));
    } catch (...) {
        failure = std::current_exception();
    }
    co_return MCPToolResult::error(QStringLiteral("Failed to ") + verb + QStringLiteral(" skills: ") +
                                   errorText(failure));
}

} // namespace

ActivateSkillsTool::ActivateSkillsTool(SkillNamesCallback onActivate, QStringList availableSkills)
    : _onActivate(std::move(onActivate)), _availableSkills(std::move(availableSkills)) {
    if (!_onActivate) throw std::invalid_argument("ActivateSkillsTool needs a callback");
}

QString ActivateSkillsTool::name() const { return QStringLiteral("activate_skills"); }

QString ActivateSkillsTool::description() const {
    return QStringLiteral(
        "Activates one or more dynamic skills into the current agent session. Injects the skill "
        "instructions and makes all its tools available for subsequent turns.");
}

Json ActivateSkillsTool::inputSchema() const {
    Json props = Json::object();
    props["skills"] = tool_schema::stringArray(QStringLiteral("List of skill names to activate (Available: ") +
                                               _availableSkills.join(QStringLiteral(", ")) + QStringLiteral(")."));
    return tool_schema::object(std::move(props), {QStringLiteral("skills")});
}

QCoro::Task<MCPToolResult> ActivateSkillsTool::execute(Json arguments) {
    // The callback is copied into the call so the call outlives a dropped tool.
    return runSkillCallback(std::move(arguments), _onActivate, QStringLiteral("activate"));
}

DeactivateSkillsTool::DeactivateSkillsTool(SkillNamesCallback onDeactivate) : _onDeactivate(std::move(onDeactivate)) {
    if (!_onDeactivate) throw std::invalid_argument("DeactivateSkillsTool needs a callback");
}

QString DeactivateSkillsTool::name() const { return QStringLiteral("deactivate_skills"); }

QString DeactivateSkillsTool::description() const {
    return QStringLiteral(
        "Deactivates currently active dynamic skills to free up LLM context window tokens when their "
        "capabilities are no longer needed.");
}

Json DeactivateSkillsTool::inputSchema() const {
    Json props = Json::object();
    props["skills"] = tool_schema::stringArray(QStringLiteral("List of skill names to deactivate."));
    return tool_schema::object(std::move(props), {QStringLiteral("skills")});
}

QCoro::Task<MCPToolResult> DeactivateSkillsTool::execute(Json arguments) {
    return runSkillCallback(std::move(arguments), _onDeactivate, QStringLiteral("deactivate"));
}

} // namespace mcp_core
