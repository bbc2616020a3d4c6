/*
 * Builds agents from JSON, writes them back and makes changed copies. Reading checks the record,
 * takes the three required texts and collects the rest in one Options value, which the constructor
 * moves in whole. Writing turns the run times to UTC and reading turns them to local time, so the
 * stored text does not depend on the machine's zone. No method here changes an existing agent;
 * copyWith works on a copy of the options.
 */
#include "norbrel_api/models/agent.h"

#include "norbrel_api/models/json_support.h"

namespace norbrel_api {

namespace json = mcp_core::json;
using mcp_core::DateTime;
using mcp_core::Json;

namespace {
// An absent time stays absent, so an agent that has never run reads back with no last run instead
// of an invented one.
std::optional<DateTime> localDateTime(const Json& j, std::string_view key) {
    auto v = detail::optionalDateTime(j, key);
    if (v) return v->toLocal();
    return v;
}

template <class T>
Json listJson(const std::vector<T>& items) {
    // Starting from an array value means an empty list is written as an empty array, not as null.
    Json a = Json::array();
    for (const auto& i : items) a.push_back(i.toJson());
    return a;
}
} // namespace

Agent::Agent(QString id, QString name, QString prompt, Options options)
    : _id(std::move(id)), _name(std::move(name)), _prompt(std::move(prompt)), _o(std::move(options)) {}

Json Agent::toJson(ParamsForm params) const {
    Json j = Json::object();
    j["id"] = json::text(_id);
    j["name"] = json::text(_name);
    // An absent prompt or model configuration keeps its key with a null value, unlike the
    // schedule, run times and skill id below, whose keys are left out.
    j["system_prompt"] = json::optText(_o.systemPrompt);
    j["prompt"] = json::text(_prompt);
    j["llm_config"] = _o.llmConfig ? _o.llmConfig->toJson() : Json(nullptr);
    j["mcp_tools"] = listJson(_o.mcpTools);
    // Only these entries depend on params; the rest of the record is the same in both forms.
    Json internal = Json::array();
    for (const auto& e : _o.internalMcps)
        internal.push_back(params == ParamsForm::Plain ? e.toPlainJson() : e.toJson());
    j["internal_mcps"] = std::move(internal);
    j["chat_mode"] = _o.chatMode;
    j["stop_after_tool_call"] = _o.stopAfterToolCall;
    j["notification"] = _o.notification.toJson();
    if (_o.executionPlan) j["execution_plan"] = _o.executionPlan->toJson();
    if (_o.lastRun) j["last_run"] = json::text(_o.lastRun->toUtc().toIso8601());
    if (_o.nextRun) j["next_run"] = json::text(_o.nextRun->toUtc().toIso8601());
    if (_o.skillDefId) j["skill_def_id"] = json::text(*_o.skillDefId);
    j["enable_delegation"] = _o.enableDelegation;
    j["sub_agents"] = listJson(_o.subAgents);
    j["enable_episodic_memory"] = _o.enableEpisodicMemory;
    j["memory_scope"] = json::text(_o.memoryScope);
    return j;
}

Agent Agent::fromJson(const Json& j) {
    detail::requireRecord(j, "agents element");
    QString id = json::requiredText(j, "id");
    QString name = json::requiredText(j, "name");
    QString prompt = json::requiredText(j, "prompt");
    // Starts from the defaults of AgentOptions, so a missing notification or model object simply
    // leaves its member as it is.
    Options o;
    o.systemPrompt = json::optionalText(j, "system_prompt");
    if (const Json* c = json::optionalObject(j, "llm_config")) o.llmConfig = TaskLlmConfig::fromJson(*c);
    o.mcpTools = json::objectListOf<McpToolConfig>(j, "mcp_tools", &McpToolConfig::fromJson);
    o.chatMode = json::boolOr(j, "chat_mode", false);
    o.stopAfterToolCall = json::boolOr(j, "stop_after_tool_call", false);
    if (const Json* p = json::optionalObject(j, "execution_plan")) o.executionPlan = ExecutionPlan::fromJson(*p);
    if (const Json* n = json::optionalObject(j, "notification")) o.notification = TaskNotification::fromJson(*n);
    o.lastRun = localDateTime(j, "last_run");
    o.nextRun = localDateTime(j, "next_run");
    o.skillDefId = json::optionalText(j, "skill_def_id");
    o.enableDelegation = json::boolOr(j, "enable_delegation", false);
    o.subAgents = json::objectListOf<SubAgentConfig>(j, "sub_agents", &SubAgentConfig::fromJson);
    o.enableEpisodicMemory = json::boolOr(j, "enable_episodic_memory", false);
    // The fallback repeats the default in AgentOptions; the two must stay equal, or a read agent
    // would differ from a newly built one.
    o.memoryScope = json::textOr(j, "memory_scope", QStringLiteral("workflow_shared"));
    // Built-in servers last: their parameters go through the decrypt hook.
    o.internalMcps = json::objectListOf<InternalMcpEntry>(j, "internal_mcps", &InternalMcpEntry::fromJson);
    return Agent(std::move(id), std::move(name), std::move(prompt), std::move(o));
}

Agent Agent::copyWith(const Changes& c) const {
    // Members that are optional in the options take the change as it is; the plain ones need it
    // dereferenced. An engaged but empty list therefore does replace the old one.
    Options o = _o;
    if (c.systemPrompt) o.systemPrompt = c.systemPrompt;
    if (c.llmConfig) o.llmConfig = c.llmConfig;
    if (c.mcpTools) o.mcpTools = *c.mcpTools;
    if (c.internalMcps) o.internalMcps = *c.internalMcps;
    if (c.chatMode) o.chatMode = *c.chatMode;
    if (c.stopAfterToolCall) o.stopAfterToolCall = *c.stopAfterToolCall;
    if (c.executionPlan) o.executionPlan = c.executionPlan;
    // Runs after the assignment above, which is what lets the flag win: with both a new plan and
    // the flag set, the copy has no plan.
    if (c.clearExecutionPlan) o.executionPlan.reset();
    if (c.notification) o.notification = *c.notification;
    if (c.lastRun) o.lastRun = c.lastRun;
    if (c.nextRun) o.nextRun = c.nextRun;
    if (c.skillDefId) o.skillDefId = c.skillDefId;
    if (c.clearSkillDefId) o.skillDefId.reset();
    if (c.enableDelegation) o.enableDelegation = *c.enableDelegation;
    if (c.subAgents) o.subAgents = *c.subAgents;
    if (c.enableEpisodicMemory) o.enableEpisodicMemory = *c.enableEpisodicMemory;
    if (c.memoryScope) o.memoryScope = *c.memoryScope;
    return Agent(_id, c.name.value_or(_name), c.prompt.value_or(_prompt), std::move(o));
}

} // namespace norbrel_api
