/*
 * Holds a task while it is edited: a list of agents, of which one at a time is unpacked into
 * _fields for the form. loadAgent() fills those fields and writeBack() packs them into the agent
 * again, so a move to another agent has to write back before it loads. buildTask() does the same,
 * then derives the task-level prompt, tools, providers, chain and plan from all agents. A value
 * without a field is carried over from the stored options. The environment supplies profiles,
 * global servers and providers; checkSave() is a separate step that buildTask() does not repeat.
 */
#include "norbrel/screens/workflow_edit/task_edit_state.h"

#include "mcp_core/utils/json_read.h"
#include "mcp_core/utils/uuid.h"
#include "norbrel/l10n/l.h"
#include "norbrel/screens/workflow_edit/agent_rules.h"
#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/services/settings/external_tools_settings_service.h"
#include "norbrel_api/models/step.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace norbrel {

using mcp_core::Json;
using norbrel_api::Agent;
using norbrel_api::ExecutionPlan;
using norbrel_api::InternalMcpEntry;
using norbrel_api::McpToolConfig;
using norbrel_api::Step;
using norbrel_api::TaskChainConfig;
using norbrel_api::TaskExecution;
using norbrel_api::TaskLlmConfig;
using norbrel_api::TaskNotification;
using norbrel_api::WorkflowTask;

namespace {

const QString kToolbox = QStringLiteral("toolbox");

QString number(double value) { return QString::number(value); }
QString number(std::int64_t value) { return QString::number(value); }

// Turns form text into an optional value: "  a " becomes "a", and blank text becomes none, so an
// emptied field is stored as absent rather than as an empty string.
std::optional<QString> nonEmpty(const QString& text) {
    const QString t = text.trimmed();
    return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
}

Agent::Options freshAgentOptions() { return Agent::Options{}; }

// The toolbox counts as on unless an entry says otherwise, so only its being off is written, as
// this disabled entry. loadAgent() turns it back into the flag.
InternalMcpEntry toolboxMarker() {
    InternalMcpEntry::Options o;
    o.label = QStringLiteral("Toolbox");
    o.enabled = false;
    return InternalMcpEntry(mcp_core::newUuidV4(), kToolbox, o);
}

// Form fields are text, while stored extras may be text or numbers. Absent keys, null, booleans,
// arrays and objects give an empty field.
QString extraText(const Json& extras, const char* key) {
    const auto it = extras.find(key);
    if (it == extras.end() || it->is_null()) return {};
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    // Integers are tested first because is_number() is true for them as well; going through double
    // would show a large seed rounded or with an exponent.
    if (it->is_number_integer()) return QString::number(it->get<std::int64_t>());
    if (it->is_number()) return QString::number(it->get<double>());
    return {};
}

// Only a real JSON boolean counts. A text such as "true" is treated like a missing key and gives
// the default.
bool extraFlag(const Json& extras, const char* key, bool absent) {
    const auto it = extras.find(key);
    return it != extras.end() && it->is_boolean() ? it->get<bool>() : absent;
}

// Zero and false are values, not blanks, so a merge does not replace them.
bool isBlankValue(const Json& v) { return v.is_null() || (v.is_string() && v.get<std::string>().empty()); }

// Later entries of a type only fill what the first one left open.
InternalMcpEntry mergeEntry(const InternalMcpEntry& first, const InternalMcpEntry& later) {
    // Example: first {"a": "", "b": 1} and later {"a": "x", "b": 2} give {"a": "x", "b": 1}. The
    // id and the remaining options are those of the first entry.
    Json params = first.initParams().is_object() ? first.initParams() : Json::object();
    if (later.initParams().is_object())
        for (auto it = later.initParams().begin(); it != later.initParams().end(); ++it) {
            if (isBlankValue(it.value())) continue;
            const auto mine = params.find(it.key());
            if (mine == params.end() || isBlankValue(*mine)) params[it.key()] = it.value();
        }
    InternalMcpEntry::Options o = first.options();
    o.initParams = std::move(params);
    return InternalMcpEntry(first.id(), first.mcpType(), o);
}

bool hasEnabledType(const Agent& agent, std::initializer_list<const char*> types) {
    for (const auto& entry : agent.internalMcps()) {
        if (!entry.enabled()) continue;
        for (const char* t : types)
            if (entry.mcpType() == QLatin1String(t)) return true;
    }
    return false;
}

// An e-mail setting without recipients sends nothing, so it must not make the task ask for the
// e-mail account.
bool emailsSomeone(const TaskNotification& n) { return n.email() && !n.email()->recipients().isEmpty(); }

// Keys whose text values are secrets in any part of a task's JSON.
bool isSecretKey(const std::string& key) {
    static const char* const parts[] = {"key", "password", "secret", "token", "pem", "passphrase"};
    std::string lower;
    // The cast to unsigned char is needed: std::tolower is undefined for negative values, which
    // bytes of non-ASCII text can be.
    for (char c : key) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* part : parts)
        if (lower.find(part) != std::string::npos) return true;
    return false;
}

// Works in place, so it has to be given a copy that is not stored afterwards. Empty texts stay
// empty, which lets a log show that a value was not set. An object under a matching key is
// searched by its own keys.
void maskSecrets(Json& v) {
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (it.value().is_string() && !it.value().get<std::string>().empty() && isSecretKey(it.key()))
                it.value() = "***";
            else maskSecrets(it.value());
        }
    } else if (v.is_array()) {
        for (auto& item : v) maskSecrets(item);
    }
}

} // namespace

// Reads profiles, servers and accounts once, when the editor is opened. The two callbacks ask the
// services on each call instead.
TaskEditEnvironment TaskEditEnvironment::fromServices() {
    TaskEditEnvironment env;
    const LlmSettingsService& llm = LlmSettingsService::instance();
    env.profiles = llm.profiles();
    env.selectedProfile = llm.selectedProfile();
    env.llm1 = llm.llm1();
    env.modelForProvider = [](const QString& key) {
        return LlmSettingsService::instance().getModelForProvider(llmProviderFromConfigKey(key));
    };
    env.globalServers = ExternalToolsSettingsService::instance().selectedServers();
    env.toolNamesOf = [](const QString& type) {
        QStringList names;
        // A server is created just to read its tool list. A type the registry cannot create gives
        // an empty list.
        if (InternalMcpServerPtr server = InternalMcpRegistry::instance().create(type))
            for (const auto& tool : server->tools()) names << tool.name;
        return names;
    };
    const DataSourcesSettingsService& sources = DataSourcesSettingsService::instance();
    // Without a configured account the provider stays empty, and buildTask() then writes none even
    // if an agent wants e-mail.
    if (sources.isEmailConfigured()) {
        Json auth = Json::object();
        auth["client_id"] = mcp_core::toStd(sources.gmailClientId());
        auth["client_secret"] = mcp_core::toStd(sources.gmailClientSecret());
        auth["access_token"] = mcp_core::toStd(sources.gmailAccessToken());
        auth["refresh_token"] = mcp_core::toStd(sources.gmailRefreshToken());
        if (const auto expiry = sources.gmailTokenExpiry()) auth["expires_at"] = mcp_core::toStd(expiry->toIso8601());
        if (!sources.gmailAccountEmail().isEmpty()) auth["email"] = mcp_core::toStd(sources.gmailAccountEmail());
        env.emailProvider.emplace(QStringLiteral("google"), norbrel_api::EmailAuthData(std::move(auth)));
    }
    if (sources.isWebSearchConfigured()) {
        QString type = QStringLiteral("duckduckgo");
        switch (sources.webSearchProvider()) {
        case WebSearchProvider::serpapi: type = QStringLiteral("serpapi"); break;
        case WebSearchProvider::serper: type = QStringLiteral("serper"); break;
        case WebSearchProvider::custom: type = QStringLiteral("custom"); break;
        // Any provider not named above keeps the type set before the switch.
        default: break;
        }
        norbrel_api::WebSearchConfig::Options o;
        // A blank key is stored as absent, not as an empty text.
        o.apiKey = nonEmpty(sources.webSearchApiKey());
        o.maxResults = sources.webSearchMaxResults();
        env.webSearchProvider.emplace(type, o);
    }
    return env;
}

// Makes sure there is at least one agent before loadAgent(0) runs. Later code relies on that:
// checkSave() and buildTask() treat index 0 as the agent that shares the task's schedule.
TaskEditState::TaskEditState(std::optional<WorkflowTask> task, TaskEditEnvironment environment)
    : _task(std::move(task)), _env(std::move(environment)) {
    _id = _task ? _task->id() : mcp_core::newUuidV4();
    globalNotification = _task ? _task->notification() : TaskNotification();
    if (!_task || _task->agents().empty()) {
        // A task without agents (an example, a copy) runs as the one agent it describes.
        Agent::Options o = freshAgentOptions();
        if (_task) {
            o.systemPrompt = _task->systemPrompt();
            o.llmConfig = _task->llmConfig();
            o.mcpTools = _task->mcpTools();
            o.internalMcps = _task->internalMcps();
            o.chatMode = _task->chatMode();
            o.stopAfterToolCall = _task->stopAfterToolCall();
            o.notification = _task->notification();
        }
        _agents.emplace_back(mcp_core::newUuidV4(), _task ? _task->name() : L::of().editAgentDefaultName().arg(1),
                             _task ? _task->prompt() : QString(), std::move(o));
    } else {
        _agents = _task->agents();
        // Edges connect stored agents by id, so they are taken only together with those agents;
        // the agent made above has a fresh id that no edge could name.
        _edges = _task->edges();
    }
    if (_task) {
        const WorkflowTask& t = *_task;
        _originalName = t.name();
        name = t.name();
        description = t.description().value_or(QString());
        agentId = t.agentId().value_or(QString());
        enabled = t.enabled();
        cron = t.executionPlan().cronExpression();
        scheduleHint = t.executionPlan().scheduleHint().value_or(QString());
        maxRetries = number(t.executionPlan().maxRetries());
        retryDelay = number(t.executionPlan().retryDelayMinutes());
        if (const auto& chain = t.chainConfig()) {
            isSubtask = chain->isSubtask();
            chainCondition = chain->triggerCondition().value_or(QString());
            // The switch is not stored by itself; a condition that holds text means it is on.
            chainConditional = !chainCondition.isEmpty();
            chainOnMatchTaskId = chain->onMatchTaskId();
            chainOnNoMatchTaskId = chain->onNoMatchTaskId();
        }
    } else {
        // Defaults for a new task: daily at 08:00, 3 retries, 15 minutes apart.
        cron = QStringLiteral("0 8 * * *");
        maxRetries = QStringLiteral("3");
        retryDelay = QStringLiteral("15");
    }
    loadAgent(0);
}

// The pointer refers into the environment's list, so it is good only while that list is unchanged.
// A deleted profile gives null, and callers then go on with the agent's own values.
const NamedLlmProfile* TaskEditState::profile(const QString& id) const {
    for (const auto& p : _env.profiles)
        if (p.id() == id) return &p;
    return nullptr;
}

// Fills the model fields from one of three sources: the application's current choice if the agent
// has no configuration, the linked profile if its id is still known, or the values stored with the
// agent.
void TaskEditState::loadLlm(const Agent& agent) {
    AgentLlmFields f;
    const auto fromProfile = [&f](const NamedLlmProfile& p) {
        f.profileId = p.id();
        f.provider = configKey(p.provider());
        f.model = p.model();
        f.apiKey = p.apiKey();
        f.baseUrl = p.baseUrl();
        f.temperature = number(p.temperature());
        f.maxTokens = number(p.maxTokens());
    };
    if (!agent.llmConfig()) {
        // These values are for display. As long as llmEdited is not set, llmConfigFromFields()
        // stores nothing, so the agent goes on following the application's settings.
        if (_env.selectedProfile) {
            fromProfile(*_env.selectedProfile);
        } else {
            const LlmSet& s = _env.llm1;
            f.provider = configKey(s.provider);
            f.model = s.model;
            f.apiKey = s.apiKey;
            f.baseUrl = s.baseUrl;
            f.temperature = number(s.temperature);
            f.maxTokens = number(s.maxTokens);
        }
        _fields.llm = f;
        return;
    }
    const TaskLlmConfig& c = *agent.llmConfig();
    const Json& extras = c.extraParams().is_object() ? c.extraParams() : Json::object();
    // Only the stored profile id links a profile: matching by provider and
    // model would hand this agent another profile's key.
    const QString id = extraText(extras, "profile_id");
    // An id that no longer leads to a profile leaves profileId unset, and the agent is handled as
    // a manual configuration with its stored values.
    if (const NamedLlmProfile* p = id.isEmpty() ? nullptr : profile(id)) {
        fromProfile(*p);
    } else {
        f.provider = c.provider();
        f.baseUrl = c.baseUrl().value_or(QString());
        f.apiKey = c.apiKey().value_or(QString());
        f.model = c.model();
        // Only an empty stored model is replaced by the one set for the provider.
        if (f.model.isEmpty() && _env.modelForProvider) f.model = _env.modelForProvider(f.provider);
        f.temperature = number(c.temperature());
        f.maxTokens = number(c.maxTokens());
    }
    // The advanced fields are read from the agent's extras in both cases, also when a profile
    // supplied the basic ones. The defaults differ by key: native tool calls and multi-modal input
    // are on when absent.
    f.topK = extraText(extras, "top_k");
    f.topP = extraText(extras, "top_p");
    f.repeatPenalty = extraText(extras, "repeat_penalty");
    f.seed = extraText(extras, "seed");
    f.maxToolOutputSize = extraText(extras, "max_tool_output_size");
    f.tokenWarningThreshold = extraText(extras, "token_warning_threshold");
    f.thinking = extraFlag(extras, "thinking", false);
    f.useNativeToolCall = extraFlag(extras, "use_native_tool_call", true);
    f.useSafeToolCall = extraFlag(extras, "use_safe_tool_call", false);
    f.isSlm = extraFlag(extras, "is_slm", false);
    f.isMultiModal = extraFlag(extras, "is_multi_modal", true);
    _fields.llm = f;
}

// Decides in a fixed order: no configuration and no edit stays none; a linked profile is written
// out anew; an untouched manual configuration is returned as stored; an edited one is built from
// the fields.
std::optional<TaskLlmConfig> TaskEditState::llmConfigFromFields(const Agent& agent) const {
    const AgentLlmFields& f = _fields.llm;
    if (!agent.llmConfig() && !_fields.llmEdited) return std::nullopt;
    // Comes before the test for edits, so a save picks up the profile's present values, key
    // included, even if nobody touched the agent's model settings.
    if (const NamedLlmProfile* p = f.profileId ? profile(*f.profileId) : nullptr) {
        TaskLlmConfig::Options o;
        o.baseUrl = nonEmpty(p->baseUrl());
        o.apiKey = nonEmpty(p->apiKey());
        o.temperature = p->temperature();
        o.maxTokens = p->maxTokens();
        // Starts empty: with a profile, extras stored earlier are not carried over.
        Json extras = Json::object();
        extras["profile_id"] = mcp_core::toStd(p->id());
        extras["is_slm"] = p->isSlm();
        extras["is_multi_modal"] = p->isMultiModal();
        extras["thinking"] = p->thinking();
        extras["use_native_tool_call"] = p->useNativeToolCall();
        extras["use_safe_tool_call"] = p->useSafeToolCall();
        extras["max_tool_output_size"] = p->maxToolOutputSize();
        extras["token_warning_threshold"] = p->tokenWarningThreshold();
        // These four are optional in the profile and are written only when set, so an absent one
        // stays distinct from zero.
        if (p->topK()) extras["top_k"] = *p->topK();
        if (p->topP()) extras["top_p"] = *p->topP();
        if (p->repeatPenalty()) extras["repeat_penalty"] = *p->repeatPenalty();
        if (p->seed()) extras["seed"] = *p->seed();
        o.extraParams = std::move(extras);
        return TaskLlmConfig(configKey(p->provider()), p->model(), o);
    }
    // Manual settings nobody touched stay as stored, to the last extra key.
    if (agent.llmConfig() && !_fields.llmEdited) return agent.llmConfig();
    TaskLlmConfig::Options o;
    o.baseUrl = nonEmpty(f.baseUrl);
    o.apiKey = nonEmpty(f.apiKey);
    bool ok = false;
    const double temperature = f.temperature.trimmed().toDouble(&ok);
    o.temperature = ok && std::isfinite(temperature) ? temperature : 0.7;
    const qlonglong maxTokens = f.maxTokens.trimmed().toLongLong(&ok);
    // Blank or unreadable text is stored as 0.
    o.maxTokens = ok ? maxTokens : 0;
    Json extras = agent.llmConfig() && agent.llmConfig()->extraParams().is_object() ? agent.llmConfig()->extraParams()
                                                                                    : Json::object();
    // Keys of other origins stay; the model settings' own are rebuilt.
    for (const char* key : {"profile_id", "top_k", "top_p", "repeat_penalty", "seed", "max_tool_output_size",
                            "token_warning_threshold", "thinking"})
        extras.erase(key);
    // update() adds and overwrites but does not remove, so without the erasing above a value the
    // user emptied could come back from the stored extras.
    extras.update(agent_rules::buildExtraParams(f));
    o.extraParams = std::move(extras);
    return TaskLlmConfig(f.provider.trimmed(), f.model.trimmed(), o);
}

// Overwrites _fields without saving them, so callers with pending edits call writeBack() first. An
// index out of range changes nothing, including _current.
void TaskEditState::loadAgent(int index) {
    if (index < 0 || index >= static_cast<int>(_agents.size())) return;
    _current = index;
    const Agent& agent = _agents[static_cast<std::size_t>(index)];
    AgentFields f;
    f.name = agent.name();
    f.prompt = agent.prompt();
    f.systemPrompt = agent.systemPrompt().value_or(QString());
    f.chatMode = agent.chatMode();
    f.stopAfterToolCall = agent.stopAfterToolCall();
    // Splits the agent's servers by URL. One that matches a global server becomes a selected URL,
    // and agentFromFields() later writes the global record for it; the rest are kept whole as the
    // agent's own.
    QSet<QString> globalUrls;
    for (const auto& server : _env.globalServers) globalUrls.insert(server.serverUrl());
    for (const auto& server : agent.mcpTools()) {
        if (globalUrls.contains(server.serverUrl())) f.selectedGlobalServerUrls.insert(server.serverUrl());
        else f.mcpServers.push_back(server);
    }
    for (const auto& entry : agent.internalMcps()) {
        if (entry.mcpType() == kToolbox) {
            // Toolbox entries do not appear among the fields' entries. A disabled one clears the
            // flag and an enabled one needs no trace, as on is the default.
            if (!entry.enabled()) f.toolboxEnabled = false;
        } else {
            f.internalMcps.push_back(entry);
        }
    }
    f.notification = agent.notification();
    f.skillDefId = agent.skillDefId();
    _fields = std::move(f);
    // Has to follow the assignment above, which replaces all fields, because loadLlm() writes into
    // _fields.llm.
    loadLlm(agent);
}

// Packs the fields into the current agent and leaves the fields as they are, so it can be called
// repeatedly.
void TaskEditState::writeBack() {
    if (_current < 0 || _current >= static_cast<int>(_agents.size())) return;
    _agents[static_cast<std::size_t>(_current)] = agentFromFields(_agents[static_cast<std::size_t>(_current)]);
}

// The same merge as writeBack(), but on a copy, so a const caller sees pending edits without
// storing them.
std::vector<TaskEditState::Agent> TaskEditState::agentsAsEdited() const {
    std::vector<Agent> agents = _agents;
    if (_current >= 0 && _current < static_cast<int>(agents.size()))
        agents[static_cast<std::size_t>(_current)] = agentFromFields(agents[static_cast<std::size_t>(_current)]);
    return agents;
}

TaskEditState::Agent TaskEditState::agentFromFields(const Agent& agent) const {
    // Starting from the agent's own options keeps those the form has no field for, such as its
    // execution plan.
    Agent::Options o = agent.options();
    o.systemPrompt = nonEmpty(_fields.systemPrompt);
    o.llmConfig = llmConfigFromFields(agent);
    o.chatMode = _fields.chatMode;
    o.stopAfterToolCall = _fields.stopAfterToolCall;
    o.skillDefId = _fields.skillDefId;
    std::vector<McpToolConfig> servers = _fields.mcpServers;
    QSet<QString> present;
    // URLs of the agent's own records, collected so that the loop below can tell which selected
    // servers still have to be added.
    for (const auto& server : servers) present.insert(server.serverUrl());
    // A selected server with a record of its own (the agent editor's discovery makes one) is not written twice.
    for (const auto& global : _env.globalServers)
        if (_fields.selectedGlobalServerUrls.contains(global.serverUrl()) && !present.contains(global.serverUrl()))
            servers.push_back(global);
    o.mcpTools = std::move(servers);
    std::vector<InternalMcpEntry> entries;
    for (const auto& entry : _fields.internalMcps)
        if (entry.mcpType() != kToolbox) entries.push_back(entry);
    // Written after the other entries have been filtered, so there is at most one toolbox entry,
    // and only when the toolbox is off.
    if (!_fields.toolboxEnabled) entries.push_back(toolboxMarker());
    o.internalMcps = std::move(entries);
    o.notification = _fields.notification;
    // The name comes from the agent, not from _fields.name: renameCurrent() has already applied a
    // usable name, and a field left blank must not erase it.
    return Agent(agent.id(), agent.name(), _fields.prompt.trimmed(), std::move(o));
}

bool TaskEditState::selectAgent(int index) {
    // Refusing the current index matters: loading it again could throw away what is in the fields.
    if (index == _current || index < 0 || index >= static_cast<int>(_agents.size())) return false;
    writeBack();
    loadAgent(index);
    return true;
}

int TaskEditState::addAgent() {
    // Before the list grows and loadAgent() replaces the fields, the current agent's edits are put
    // away.
    writeBack();
    // Names count the agents, not the highest number ever used.
    _agents.emplace_back(mcp_core::newUuidV4(), L::of().editAgentDefaultName().arg(_agents.size() + 1), QString(),
                         freshAgentOptions());
    _dirty = true;
    loadAgent(static_cast<int>(_agents.size()) - 1);
    return _current;
}

void TaskEditState::removeAgent(int index) {
    // The first agent cannot be removed. It shares the task's schedule, and keeping it means the
    // list does not become empty.
    if (index <= 0 || index >= static_cast<int>(_agents.size())) return;
    writeBack();
    // The id is copied before the erase; afterwards the index names another agent or none, and the
    // edges can be matched only by id.
    const QString gone = _agents[static_cast<std::size_t>(index)].id();
    _agents.erase(_agents.begin() + index);
    // An edge with either end at the removed agent goes with it, so no edge points to an id that
    // is not in the list.
    std::erase_if(_edges, [&](const Edge& e) { return e.sourceAgentId() == gone || e.targetAgentId() == gone; });
    const int last = static_cast<int>(_agents.size()) - 1;
    _dirty = true;
    // The index is kept but capped. With 3 agents and the last one shown and removed, last is 1
    // and agent 1 is loaded. Loading is needed even if the index stays, as the fields may belong
    // to the removed agent.
    loadAgent(std::min(_current, last));
}

void TaskEditState::renameCurrent(const QString& text) {
    // The field keeps the raw text, so typing a space or emptying the name is not disturbed; the
    // agent gets the trimmed name, and a blank one leaves its last name.
    _fields.name = text;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return;
    Agent& agent = _agents[static_cast<std::size_t>(_current)];
    // A change of surrounding blanks only is no change and does not mark the task as edited.
    if (agent.name() == trimmed) return;
    agent = agent.copyWith({.name = trimmed});
    _dirty = true;
}

void TaskEditState::applySkillAnswer(const QString& agentId, std::optional<QString> skillDefId) {
    // An answer that arrives after the user has moved to another agent is ignored, as _fields now
    // belong to that one.
    if (_agents[static_cast<std::size_t>(_current)].id() != agentId) return;
    _fields.skillDefId = std::move(skillDefId);
}

// Reports the first obstacle found, in the order name, schedule, output folder, number of servers;
// none means the task may be built. Apart from the name, a refusal carries the index of the agent
// it concerns, so the editor can lead there.
std::optional<SaveRefusal> TaskEditState::checkSave() const {
    if (name.trimmed().isEmpty()) return SaveRefusal{SaveRefusal::Cause::nameRequired};
    // The first agent's schedule is the task's fields; the others' their plans.
    if (agent_rules::checkSchedule({cron, scheduleHint, maxRetries, retryDelay}))
        return SaveRefusal{SaveRefusal::Cause::schedule, 0};
    for (std::size_t i = 0; i < _agents.size(); ++i) {
        const Agent& a = _agents[i];
        const bool shown = agent_rules::isSchedulingEnabled(_agents, _edges, static_cast<int>(i));
        // Agents whose schedule is not in effect are passed over, so an old invalid plan of theirs
        // does not block saving.
        if (!shown) continue;
        const auto& plan = a.executionPlan();
        // The id may be listed as invalid, the plan may hold negative numbers, or its cron text
        // may be wrong. The cron test leaves out index 0, whose expression is the task's field
        // tested above.
        if (invalidSchedules.contains(a.id()) || (plan && (plan->maxRetries() < 0 || plan->retryDelayMinutes() < 0)) ||
            (i > 0 && plan && !agent_rules::isValidCron(plan->cronExpression())))
            return SaveRefusal{SaveRefusal::Cause::schedule, static_cast<int>(i)};
    }
    // A file output needs a folder; an absent one means the default folder.
    const auto& download = _fields.notification.download();
    if (download && download->downloadPath() && download->downloadPath()->trimmed().isEmpty())
        return SaveRefusal{SaveRefusal::Cause::outputFolder, _current};
    const int servers = static_cast<int>(_fields.selectedGlobalServerUrls.size());
    if (servers > externalServerSelectionLimit) return SaveRefusal{SaveRefusal::Cause::serverLimit, _current, servers};
    return std::nullopt;
}

// Compares the JSON forms of the opened and the built task. The update time is left out, as
// buildTask() sets it anew each time and no two would be equal. A new task has nothing to match.
bool TaskEditState::matchesOpened(const WorkflowTask& built) const {
    if (!_task) return false;
    Json before = _task->toJson(norbrel_api::ParamsForm::Plain);
    Json after = built.toJson(norbrel_api::ParamsForm::Plain);
    before.erase("updated_at");
    after.erase("updated_at");
    return before == after;
}

bool TaskEditState::scheduleChanged() const {
    // The trimmed text is compared, so added blanks do not count as a new schedule. A new task
    // gives false.
    return _task && _task->executionPlan().cronExpression() != cron.trimmed();
}

// Not const, since it writes the pending fields back first. The caller is expected to have asked
// checkSave(), because numbers that cannot be read are replaced here by defaults without notice.
WorkflowTask TaskEditState::buildTask() {
    writeBack();
    const mcp_core::DateTime now = mcp_core::DateTime::now();
    // A copy, so the renaming and the schedule set below go into the built task and leave the
    // edited agents alone.
    std::vector<Agent> agents = _agents;
    const QString taskName = name.trimmed();
    const QString taskCron = cron.trimmed();
    Agent& first = agents.front();
    {
        // A lone agent named after the task keeps that name; the first agent's
        // own schedule is the task's.
        Agent::Changes change;
        // Example: task and sole agent are both called "A"; renaming the task to "B" renames the
        // agent too. An agent with a name of its own keeps it.
        if (agents.size() == 1 && _task && first.name() == _originalName) change.name = taskName;
        if (first.executionPlan()) change.executionPlan = ExecutionPlan(taskCron, first.executionPlan()->options());
        first = first.copyWith(change);
    }

    // Options that are not set below are carried over from the opened task.
    WorkflowTask::Options o = _task ? _task->options() : WorkflowTask::Options{};
    o.description = nonEmpty(description);
    o.agentId = nonEmpty(agentId);
    o.enabled = enabled;
    o.llmConfig = first.llmConfig();
    o.chatMode = first.chatMode();
    o.stopAfterToolCall = first.stopAfterToolCall();
    QString prompt;
    // A lone agent's values are the task's values. With several, the task-level fields are a
    // flattened view: steps, system prompts, servers and entries of all agents in order.
    if (agents.size() == 1) {
        prompt = first.prompt();
        o.systemPrompt = first.systemPrompt().value_or(QString());
        o.mcpTools = first.mcpTools();
        o.internalMcps = first.internalMcps();
        o.notification = first.notification();
    } else {
        QList<Step> steps;
        QStringList systemPrompts;
        for (const Agent& agent : agents) {
            QStringList names;
            // Gathers the tools the agent may use, as a list for those of its steps that do not
            // choose for themselves.
            for (const auto& server : agent.mcpTools()) names << server.discoveredTools();
            for (const auto& entry : agent.internalMcps())
                if (entry.enabled() && entry.mcpType() != kToolbox && _env.toolNamesOf)
                    names << _env.toolNamesOf(entry.mcpType());
            const QList<Step> own = norbrel_api::parseWorkflowSteps(agent.prompt());
            for (int i = 0; i < own.size(); ++i) {
                const Step& s = own[i];
                std::optional<QStringList> tools = s.enabledToolNames();
                // A step's own choice wins, even an empty one. Without known tools the step stays
                // without a list instead of getting an empty one, which would mean something else.
                if (!tools && !names.isEmpty()) tools = names;
                // The agent's stop flag goes to its last step only: with three steps it is set on
                // index 2, so the first two still run on.
                const bool stop = s.stopAfterToolCall() || (i == own.size() - 1 && agent.stopAfterToolCall());
                steps << Step(s.text(), tools, stop);
            }
            // An agent without a system prompt adds an empty text, so the parts keep the position
            // of their agents: prompts "a", none and "c" still give three parts when joined.
            systemPrompts << agent.systemPrompt().value_or(QString());
        }
        prompt = norbrel_api::serializeWorkflowSteps(steps);
        o.systemPrompt = systemPrompts.join(QStringLiteral("\n++#++\n"));
        std::vector<McpToolConfig> servers;
        QSet<QString> seen;
        std::vector<InternalMcpEntry> entries;
        for (const Agent& agent : agents) {
            for (const auto& server : agent.mcpTools())
                if (!seen.contains(server.serverUrl())) {
                    seen.insert(server.serverUrl());
                    servers.push_back(server);
                }
            for (const auto& entry : agent.internalMcps()) {
                // One entry per type: a repeated type is merged into the one already listed.
                auto same = std::find_if(entries.begin(), entries.end(),
                                         [&](const InternalMcpEntry& e) { return e.mcpType() == entry.mcpType(); });
                if (same == entries.end()) entries.push_back(entry);
                else *same = mergeEntry(*same, entry);
            }
        }
        o.mcpTools = std::move(servers);
        o.internalMcps = std::move(entries);
        // With several agents each keeps its own notification, and the task gets the separate one
        // for the whole workflow.
        o.notification = globalNotification;
    }

    // Providers over the whole workflow: any agent's Google tool or e-mail
    // delivery, or the task's, needs the e-mail account; any web search the
    // search service. Custom entries stay as the task had them.
    bool wantsEmail = agents.size() > 1 && emailsSomeone(globalNotification);
    bool wantsSearch = false;
    for (const Agent& agent : agents) {
        wantsEmail = wantsEmail || emailsSomeone(agent.notification()) ||
                     hasEnabledType(agent, {"gmail", "google_drive", "google_calendar"});
        wantsSearch = wantsSearch || hasEnabledType(agent, {"web_search"});
    }
    norbrel_api::TaskProviders::Options providers;
    if (_task) providers.custom = _task->providers().custom();
    // A provider is written only if something needs it; a provider stored earlier is dropped when
    // the last tool or recipient that used it is gone.
    if (wantsEmail) providers.email = _env.emailProvider;
    if (wantsSearch) providers.webSearch = _env.webSearchProvider;
    o.providers = norbrel_api::TaskProviders(std::move(providers));

    // The time zone, retry switch and start flag have no field here and stay.
    ExecutionPlan::Options plan = _task ? _task->executionPlan().options() : ExecutionPlan::Options{};
    plan.scheduleHint = nonEmpty(scheduleHint);
    bool ok = false;
    const qlonglong retries = maxRetries.trimmed().toLongLong(&ok);
    // Unreadable text falls back to the values a new task starts with, 3 here and 15 minutes
    // below.
    plan.maxRetries = ok ? retries : 3;
    const qlonglong delay = retryDelay.trimmed().toLongLong(&ok);
    plan.retryDelayMinutes = ok ? delay : 15;

    // With none of the three set there is no chain. A no-match target alone does not keep one,
    // since it has a meaning only together with a condition.
    if (!isSubtask && !chainConditional && !chainOnMatchTaskId) {
        o.chainConfig.reset();
    } else {
        TaskChainConfig::Options chain;
        chain.isSubtask = isSubtask;
        chain.triggerCondition = chainConditional ? nonEmpty(chainCondition) : std::nullopt;
        chain.onMatchTaskId = chainOnMatchTaskId;
        // Switching the condition off drops its text and the no-match task; the on-match task
        // stays.
        chain.onNoMatchTaskId = chainConditional ? chainOnNoMatchTaskId : std::nullopt;
        o.chainConfig = TaskChainConfig(chain);
    }

    // The store keeps the run state it holds at the moment of writing; this
    // is the state as loaded, for a store that has none.
    if (!_task) {
        o.execution = TaskExecution();
        o.createdAt = now;
    } else if (scheduleChanged()) {
        auto run = _task->execution().options();
        // The stored next run was worked out from the old cron expression, so it is cleared along
        // with the running flag. The rest of the run state is kept.
        run.nextRun.reset();
        run.isRunning = false;
        o.execution = TaskExecution(std::move(run));
    }
    o.updatedAt = now;
    // Moved last, because the reference to the first agent points into this list and is used
    // above.
    o.agents = std::move(agents);
    o.edges = _edges;
    return WorkflowTask(_id, taskName, prompt, ExecutionPlan(taskCron, plan), std::move(o));
}

// The masking is done on the JSON made here, so the task itself keeps its values. The result is
// for reading and must not be stored as a task.
QString TaskEditState::maskedJsonText(const WorkflowTask& task) {
    Json json = task.toJson(norbrel_api::ParamsForm::Plain);
    maskSecrets(json);
    return mcp_core::json::dump(json);
}

QString TaskEditState::logText(const WorkflowTask& task) {
    // Masked before it is shortened, so the cut cannot split a key from its value and leave part
    // of a secret unrecognised. A text of 250 characters becomes the first 100 and "...", 103 in
    // all.
    const QString text = maskedJsonText(task);
    return text.size() > 100 ? text.left(100) + QStringLiteral("...") : text;
}

} // namespace norbrel
