#include "mcp_core/agents/delegate_task_tool.h"

#include "mcp_core/tools/tool_arguments.h"
#include "mcp_core/utils/error_text.h"

#include <stdexcept>

namespace mcp_core {

DelegateTaskTool::DelegateTaskTool(OnDelegate onDelegate, QStringList availableAssignees)
    : _onDelegate(std::move(onDelegate)), _availableAssignees(std::move(availableAssignees)) {
    if (!_onDelegate) throw std::invalid_argument("DelegateTaskTool needs a callback");
}

QString DelegateTaskTool::name() const { return QStringLiteral("delegate_task"); }

QString DelegateTaskTool::description() const {
    return QStringLiteral(
        "Delegates an isolated sub-task to a specialized sub-agent or to an isolated clone of the "
        "current agent. The sub-agent executes with fresh context, performs tools, and returns its "
        "final synthesized response back to you.");
}

Json DelegateTaskTool::inputSchema() const {
    Json props = Json::object();
    props["assignee"] =
        tool_schema::property("string", QStringLiteral("Target sub-agent key (e.g. \"clone\", or one of: ") +
                                            _availableAssignees.join(QStringLiteral(", ")) + QStringLiteral(")."));
    props["task"] = tool_schema::property(
        "string", QStringLiteral("Clear, detailed instructions and objective for the sub-agent to perform."));
    props["model"] = tool_schema::property(
        "string", QStringLiteral("Optional model override for the delegated task (e.g. \"qwen2.5-coder\", "
                                 "\"fast\", \"local\")."));
    props["enabledTools"] =
        tool_schema::stringArray(QStringLiteral("Optional subset of tool names the sub-agent is permitted to use."));
    return tool_schema::object(std::move(props), {QStringLiteral("assignee"), QStringLiteral("task")});
}

QCoro::Task<MCPToolResult> DelegateTaskTool::execute(Json arguments) {
    // Every argument is read (and a wrong kind raised) before the guarded run.
    DelegateTaskRequest request;
    request.assignee = tool_args::textOr(arguments, "assignee", QStringLiteral("clone"));
    request.task = tool_args::textOr(arguments, "task");
    // "modelOverride" is read only when "model" is absent, so an empty "model" wins.
    std::optional<QString> model = tool_args::optionalText(arguments, "model");
    if (!model) model = tool_args::optionalText(arguments, "modelOverride");
    if (model && !model->trimmed().isEmpty()) request.model = model->trimmed();
    const Json* toolList = tool_args::optionalList(arguments, "enabledTools");

    if (request.task.trimmed().isEmpty())
        co_return MCPToolResult::error(QStringLiteral("Task description cannot be empty."));

    // A copy in this call's frame keeps the callback alive if the tool is dropped
    // while the sub-agent runs.
    const OnDelegate onDelegate = _onDelegate;
    std::exception_ptr failure;
    try {
        // Tool names that are not text fail here, inside the guarded run.
        if (toolList) request.enabledTools = tool_args::textItems(*toolList, "enabledTools");
        co_return MCPToolResult::text(co_await onDelegate(std::move(request)));
    } catch (...) {
        failure = std::current_exception();
    }
    co_return MCPToolResult::error(QStringLiteral("Failed to execute delegated sub-task: ") + errorText(failure));
}

} // namespace mcp_core
