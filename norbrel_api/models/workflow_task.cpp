/*
 * Turns workflow tasks and their chain settings into JSON and back, and makes changed copies of
 * tasks. Reading accepts older key names and the single-prompt form, then hands everything to the
 * constructor, while writing uses only the current keys. A task keeps its options behind a shared
 * pointer to const, so copyWith edits a private copy and builds a new task from it. Both dates are
 * set by the time a constructor ends, and the date accessors and toJson depend on that because
 * they dereference them unchecked.
 */
#include "norbrel_api/models/workflow_task.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/uuid.h"
#include "norbrel_api/models/json_support.h"

namespace norbrel_api {

namespace json = mcp_core::json;
using mcp_core::DateTime;
using mcp_core::Json;

namespace {
// An empty vector gives an empty array, not null. That matters for "agents", where an empty list
// still counts as given when it is read back.
template <class T>
Json listJson(const std::vector<T>& items) {
    Json a = Json::array();
    for (const auto& i : items) a.push_back(i.toJson());
    return a;
}

// The list under key, else under the older key when key is absent or null.
const Json* listOrLegacy(const Json& j, std::string_view key, std::string_view legacy) {
    // With {"executors":[x]} the first lookup finds nothing and the older key is used; with
    // {"agents":[],"executors":[x]} the empty list wins.
    if (const Json* v = json::optionalList(j, key)) return v;
    return json::optionalList(j, legacy);
}

// A missing list reads as an empty vector. An element that is not an object throws and ends the
// whole read, so a partly read list is never returned.
template <class T>
std::vector<T> readList(const Json* list, std::string_view what, T (*read)(const Json&)) {
    std::vector<T> out;
    if (!list) return out;
    out.reserve(list->size());
    for (const auto& el : *list) {
        json::requireObject(el, std::string(what) + " element");
        out.push_back(read(el));
    }
    return out;
}
} // namespace

// ---- chain settings

Json TaskChainConfig::toJson() const {
    Json j = Json::object();
    j["is_subtask"] = _o.isSubtask;
    // Absent texts leave their key out altogether, and fromJson reads a missing key back as
    // absent.
    if (_o.triggerCondition) j["trigger_condition"] = json::text(*_o.triggerCondition);
    if (_o.onMatchTaskId) j["on_match_task_id"] = json::text(*_o.onMatchTaskId);
    if (_o.onNoMatchTaskId) j["on_no_match_task_id"] = json::text(*_o.onNoMatchTaskId);
    return j;
}

TaskChainConfig TaskChainConfig::fromJson(const Json& j) {
    detail::requireRecord(j, "chain_config");
    Options o;
    o.isSubtask = json::boolOr(j, "is_subtask", false);
    o.triggerCondition = json::optionalText(j, "trigger_condition");
    o.onMatchTaskId = json::optionalText(j, "on_match_task_id");
    o.onNoMatchTaskId = json::optionalText(j, "on_no_match_task_id");
    return TaskChainConfig(std::move(o));
}

QString TaskChainConfig::toString() const {
    const QString null = QStringLiteral("null");
    // The arg call with several values replaces all markers in one pass, so a "%2" inside a
    // condition is printed as it is and not filled in.
    return QStringLiteral("TaskChainConfig(isSubtask=%1, condition=%2, onMatch=%3, onNoMatch=%4)")
        .arg(_o.isSubtask ? "true" : "false", _o.triggerCondition.value_or(null), _o.onMatchTaskId.value_or(null),
             _o.onNoMatchTaskId.value_or(null));
}

// ---- the task

WorkflowTask::WorkflowTask(QString id, QString name, QString prompt, ExecutionPlan executionPlan, Options options)
    : _id(std::move(id)),
      _name(std::move(name)),
      _prompt(std::move(prompt)),
      _executionPlan(std::move(executionPlan)),
      _o([&options] {
          // One reading of the clock serves both dates, so a task made without dates starts with
          // createdAt equal to updatedAt. A date that was given is left alone.
          if (!options.createdAt || !options.updatedAt) {
              const DateTime now = DateTime::now();
              if (!options.createdAt) options.createdAt = now;
              if (!options.updatedAt) options.updatedAt = now;
          }
          // Runs inside the initialiser so that _o is complete from the start and can point to
          // const options.
          return std::make_shared<const Options>(std::move(options));
      }()) {}

Json WorkflowTask::toJson(ParamsForm params) const {
    Json j = Json::object();
    j["id"] = json::text(_id);
    j["name"] = json::text(_name);
    j["description"] = json::optText(_o->description);
    j["agent_id"] = json::optText(_o->agentId);
    j["system_prompt"] = json::optText(_o->systemPrompt);
    j["prompt"] = json::text(_prompt);
    j["llm_config"] = _o->llmConfig ? _o->llmConfig->toJson() : Json(nullptr);
    j["enabled"] = _o->enabled;
    j["chat_mode"] = _o->chatMode;
    j["stop_after_tool_call"] = _o->stopAfterToolCall;
    j["execution_plan"] = _executionPlan.toJson();
    j["mcp_tools"] = listJson(_o->mcpTools);
    // The chosen form applies here and, through a.toJson(params) below, inside each agent. Passing
    // it to only one of the two would mix plain and hook-processed parameters in one document.
    Json internal = Json::array();
    for (const auto& e : _o->internalMcps)
        internal.push_back(params == ParamsForm::Plain ? e.toPlainJson() : e.toJson());
    j["internal_mcps"] = std::move(internal);
    j["providers"] = _o->providers.toJson();
    j["execution"] = _o->execution.toJson();
    j["notification"] = _o->notification.toJson();
    j["tags"] = json::textList(_o->tags);
    // Written only when present, unlike llm_config, which becomes null.
    if (_o->chainConfig) j["chain_config"] = _o->chainConfig->toJson();
    // Task dates keep the zone they hold.
    j["created_at"] = json::text(_o->createdAt->toIso8601());
    j["updated_at"] = json::text(_o->updatedAt->toIso8601());
    Json agents = Json::array();
    for (const auto& a : _o->agents) agents.push_back(a.toJson(params));
    j["agents"] = std::move(agents);
    j["edges"] = listJson(_o->edges);
    j["enable_delegation"] = _o->enableDelegation;
    j["sub_agents"] = listJson(_o->subAgents);
    j["enable_episodic_memory"] = _o->enableEpisodicMemory;
    j["memory_scope"] = json::text(_o->memoryScope);
    return j;
}

WorkflowTask WorkflowTask::fromJson(const Json& j) {
    // Each required or mistyped field throws from its own read, so when several are bad the order
    // of the reads decides which one is reported.
    detail::requireRecord(j, "task");
    Options o;

    o.enableDelegation = json::boolOr(j, "enable_delegation", false);
    o.subAgents = json::objectListOf<SubAgentConfig>(j, "sub_agents", &SubAgentConfig::fromJson);
    o.enableEpisodicMemory = json::boolOr(j, "enable_episodic_memory", false);
    o.memoryScope = json::textOr(j, "memory_scope", QStringLiteral("workflow_shared"));

    // An empty "agents" list counts as given: "executors" is read only when
    // "agents" is absent.
    o.agents = readList<Agent>(listOrLegacy(j, "agents", "executors"), "agents", &Agent::fromJson);
    o.edges = readList<Edge>(listOrLegacy(j, "edges", "routing_rules"), "edges", &Edge::fromJson);

    QString id = json::requiredText(j, "id");
    QString name = json::requiredText(j, "name");
    o.description = json::optionalText(j, "description");
    o.agentId = json::optionalText(j, "agent_id");
    o.systemPrompt = json::optionalText(j, "system_prompt");
    QString prompt = json::textOr(j, "prompt");
    if (const Json* c = json::optionalObject(j, "llm_config")) o.llmConfig = TaskLlmConfig::fromJson(*c);
    o.enabled = json::boolOr(j, "enabled", true);
    o.chatMode = json::boolOr(j, "chat_mode", false);
    o.stopAfterToolCall = json::boolOr(j, "stop_after_tool_call", false);
    ExecutionPlan plan = ExecutionPlan::fromJson(json::requiredObject(j, "execution_plan"));
    o.mcpTools = json::objectListOf<McpToolConfig>(j, "mcp_tools", &McpToolConfig::fromJson);
    if (const Json* p = json::optionalObject(j, "providers")) o.providers = TaskProviders::fromJson(*p);
    if (const Json* e = json::optionalObject(j, "execution")) o.execution = TaskExecution::fromJson(*e);
    if (const Json* n = json::optionalObject(j, "notification")) o.notification = TaskNotification::fromJson(*n);
    o.tags = json::textListOr(j, "tags");
    if (const Json* c = json::optionalObject(j, "chain_config")) o.chainConfig = TaskChainConfig::fromJson(*c);
    // Stored tasks must carry both dates. The constructor would otherwise fill in the present time
    // and an old record would look freshly changed.
    o.createdAt = detail::requiredDateTime(j, "created_at");
    o.updatedAt = detail::requiredDateTime(j, "updated_at");
    // Built-in servers last: their parameters go through the decrypt hook.
    o.internalMcps = json::objectListOf<InternalMcpEntry>(j, "internal_mcps", &InternalMcpEntry::fromJson);

    // A task of the single-prompt form runs as one agent made of its own fields.
    if (o.agents.empty() && !prompt.isEmpty()) {
        // The fields are copied, not moved, because the task keeps them beside the agent. This
        // block must stay below the internal_mcps read, or the agent would get an empty list of
        // built-in servers.
        Agent::Options a;
        a.systemPrompt = o.systemPrompt;
        a.llmConfig = o.llmConfig;
        a.mcpTools = o.mcpTools;
        a.internalMcps = o.internalMcps;
        a.chatMode = o.chatMode;
        a.stopAfterToolCall = o.stopAfterToolCall;
        a.notification = o.notification;
        a.enableDelegation = o.enableDelegation;
        a.subAgents = o.subAgents;
        a.enableEpisodicMemory = o.enableEpisodicMemory;
        a.memoryScope = o.memoryScope;
        // Once such a task is written by toJson its "agents" list is no longer empty, so the next
        // read does not make another agent. A task with neither agents nor a prompt stays without
        // agents.
        o.agents.emplace_back(mcp_core::newUuidV4(), name, prompt, std::move(a));
    }

    return WorkflowTask(std::move(id), std::move(name), std::move(prompt), std::move(plan), std::move(o));
}

WorkflowTask WorkflowTask::copyWith(const Changes& c) const {
    // Works on a copy because other tasks may share the options. An unset change means "keep", so
    // llmConfig can be replaced but not removed here; chain settings have their own clear flag.
    Options o = *_o;
    if (c.llmConfig) o.llmConfig = c.llmConfig;
    if (c.enabled) o.enabled = *c.enabled;
    if (c.execution) o.execution = *c.execution;
    if (c.executors) o.agents = *c.executors;
    else if (c.agents) o.agents = *c.agents;
    if (c.edges) o.edges = *c.edges;
    if (c.clearChainConfig) o.chainConfig.reset();
    // Saves are ordered by this time: a copy is newer than its source even when
    // it is made within the source's microsecond or the clock was set back.
    const DateTime now = mcp_core::Clock::instance().now();
    // With a source time of 1000 microseconds, a clock at 1000 or at 900 gives 1001, and a clock
    // at 5000 gives 5000.
    const std::int64_t after = _o->updatedAt->microsSinceEpoch() + 1;
    o.updatedAt = now.microsSinceEpoch() >= after ? now : DateTime::fromMicrosSinceEpoch(after);
    // The name and creation date carry over from the source. Both dates are already set, so the
    // constructor does not put its own time over the one chosen above.
    return WorkflowTask(c.id.value_or(_id), _name, c.prompt.value_or(_prompt), c.executionPlan.value_or(_executionPlan),
                        std::move(o));
}

QString WorkflowTask::toString() const {
    return QStringLiteral("WorkflowTask(%1, %2, enabled=%3)").arg(_id, _name, _o->enabled ? "true" : "false");
}

} // namespace norbrel_api
