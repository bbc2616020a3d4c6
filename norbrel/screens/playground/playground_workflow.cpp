/*
 * Turns a chat set-up into a workflow task, and a stored task back into a plan for the chat. On
 * saving, buildTask gathers the built-in servers, the remote servers and the model from
 * internalEntries, remoteEntries and taskModel, and writes them both to the task and to its one
 * agent. On loading, planLoad mostly prefers the first agent's values and rebuilds a flat set that
 * mixes server types with tool names, the same form the save reads. Keys such as "enabledTools"
 * and "profile_id" are written by the save half and read by the load half, so both must change
 * together. Nothing is kept between calls.
 */
#include "norbrel/screens/playground/playground_workflow.h"

#include "mcp_core/utils/json_read.h"
#include "norbrel/models/llm_provider.h"

#include <QRegularExpression>
#include <QUuid>

#include <algorithm>

namespace norbrel::playground_workflow {

using mcp_core::Json;
using norbrel_api::InternalMcpEntry;
using norbrel_api::McpToolConfig;
using norbrel_api::TaskLlmConfig;
using norbrel_api::WorkflowTask;

namespace {

// Marks registry servers. internalEntries cuts it off to get the id it passes to installedName, so
// "gh_mcp_abc" is looked up as "abc".
const QString kGhPrefix = QStringLiteral("gh_mcp_");

QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// False for an empty list, so a catalogue entry without tool names can be picked only through its
// type.
bool anyIn(const QStringList& names, const QSet<QString>& set) {
    return std::any_of(names.begin(), names.end(), [&](const QString& n) { return set.contains(n); });
}

// Keeps the order of first appearance, so the order of the calls decides the order of the merged
// list.
void appendUnique(QStringList& out, const QStringList& more) {
    for (const QString& n : more)
        if (!out.contains(n)) out << n;
}

// The result points into the caller's vector and is valid only while that vector is alive and
// unchanged. Null means the type is not in the catalogue, and callers have to handle that.
const InternalMcpInfo* findType(const std::vector<InternalMcpInfo>& catalogue, const QString& type) {
    for (const InternalMcpInfo& info : catalogue)
        if (info.type == type) return &info;
    return nullptr;
}

// Tolerant reads of the free-form extra parameters: a value of another type counts as missing.
std::optional<std::int64_t> intParam(const Json& extra, const char* key) {
    if (!extra.is_object()) return std::nullopt;
    const auto it = extra.find(key);
    if (it == extra.end() || !it->is_number()) return std::nullopt;
    // A number stored as a real is accepted and cut toward zero: 40.0 and 40.7 both read as 40.
    return it->is_number_integer() ? it->get<std::int64_t>() : static_cast<std::int64_t>(it->get<double>());
}
std::optional<double> realParam(const Json& extra, const char* key) {
    if (!extra.is_object()) return std::nullopt;
    const auto it = extra.find(key);
    if (it == extra.end() || !it->is_number()) return std::nullopt;
    // Integers pass too, so a stored 1 reads as 1.0.
    return it->get<double>();
}
std::optional<bool> boolParam(const Json& extra, const char* key) {
    if (!extra.is_object()) return std::nullopt;
    const auto it = extra.find(key);
    // Only a real boolean counts: 1 or "true" is treated as missing and the caller's default
    // applies.
    if (it == extra.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}
std::optional<QString> textParam(const Json& extra, const char* key) {
    if (!extra.is_object()) return std::nullopt;
    const auto it = extra.find(key);
    if (it == extra.end() || !it->is_string()) return std::nullopt;
    return mcp_core::toQ(it->get<std::string>());
}

// Skips elements that are not strings or are blank, and keeps the others untrimmed. A missing key,
// a wrong type and an empty array all give an empty list, which planLoad reads as "no narrowing".
QStringList textListParam(const Json& params, const char* key) {
    QStringList out;
    if (!params.is_object()) return out;
    const auto it = params.find(key);
    if (it == params.end() || !it->is_array()) return out;
    for (const Json& v : *it)
        if (v.is_string()) {
            const QString s = mcp_core::toQ(v.get<std::string>());
            if (!s.trimmed().isEmpty()) out << s;
        }
    return out;
}

// Folds an empty string into nullopt, so that an optional holding "" falls through to the next
// source just as an unset one does.
std::optional<QString> nonEmpty(const std::optional<QString>& s) { return s && !s->isEmpty() ? s : std::nullopt; }

} // namespace

QStringList splitUrls(const QString& text) {
    QStringList out;
    // A run of separators splits once, but blanks between separators still leave a piece, which
    // the check below drops: "a, ,b" gives "a" and "b".
    for (const QString& piece : text.split(QRegularExpression(QStringLiteral("[\\r\\n,]+")))) {
        const QString t = piece.trimmed();
        if (!t.isEmpty()) out << t;
    }
    return out;
}

// The match is exact and case-sensitive. Any other value, the empty one included, becomes
// "duckduckgo".
QString webSearchType(const QString& provider) {
    for (const char* known : {"serpapi", "serper", "custom"})
        if (provider == QLatin1String(known)) return provider;
    return QStringLiteral("duckduckgo");
}

// ---- saving -----------------------------------------------------------------------

std::vector<InternalMcpEntry> internalEntries(const ChatSetup& chat, const SaveContext& app) {
    std::vector<InternalMcpEntry> out;
    // The set holds server types and tool names side by side, so a server counts as used when
    // either its type or one of its tools is in it.
    const QSet<QString>& e = chat.enabledTools;
    const InternalMcpInfo* toolbox = findType(app.catalogue, QStringLiteral("toolbox"));
    const bool toolboxUsed = e.contains(QStringLiteral("toolbox")) || (toolbox && anyIn(toolbox->toolNames, e));
    // Only the switched-off toolbox is written. planLoad takes a missing toolbox entry as "on"
    // when the task has other known entries or only remote servers, so being off has to be stored
    // as a disabled entry.
    if (!toolboxUsed) {
        InternalMcpEntry::Options o;
        o.label = QStringLiteral("Toolbox");
        o.enabled = false;
        out.emplace_back(newId(), QStringLiteral("toolbox"), o);
    }
    for (const InternalMcpInfo& info : app.catalogue) {
        // The toolbox is settled above, and registry servers follow in their own pass below.
        if (info.type == QLatin1String("toolbox") || info.type.startsWith(kGhPrefix)) continue;
        bool taken = false;
        if (info.type == QLatin1String("coding_tools")) {
            // "fetch" and "fetch_web" alone do not select the coding tools: a set with just
            // "fetch" leaves this server out, while "fetch" plus another of its tools takes it.
            // Coding agent mode takes it whatever the set holds.
            QStringList own = info.toolNames;
            own.removeAll(QStringLiteral("fetch"));
            own.removeAll(QStringLiteral("fetch_web"));
            taken = chat.codingAgentMode || e.contains(info.type) || anyIn(own, e);
        } else {
            taken = e.contains(info.type) || anyIn(info.toolNames, e);
        }
        if (!taken) continue;
        // Works on a copy of the catalogue's defaults. Anything but an object is replaced by an
        // empty one, because the lines below assign by key.
        Json params = info.defaultInitParams.is_object() ? info.defaultInitParams : Json::object();
        if (info.type == QLatin1String("document") && !app.documentRootPaths.isEmpty())
            params["rootPath"] = mcp_core::json::text(app.documentRootPaths);
        if (info.type == QLatin1String("website_search")) {
            // With no URLs set, the default parameter stays as it is, whereas the page limit is
            // written each time.
            if (!app.websiteUrls.isEmpty())
                params["websiteUrls"] = mcp_core::json::textList(splitUrls(app.websiteUrls));
            params["maxPages"] = app.websiteMaxPages;
        }
        if (info.type == QLatin1String("coding_tools") && !chat.workspace.isEmpty())
            params["workspace"] = mcp_core::json::text(chat.workspace);
        QStringList some;
        for (const QString& n : info.toolNames)
            if (e.contains(n)) some << n;
        // The list is written only for a true subset. With five tools, three enabled ones are
        // listed; all five, or none because only the type was in the set, leave the key unwritten,
        // and a load then enables the whole server.
        if (!some.isEmpty() && some.size() < info.toolNames.size())
            params["enabledTools"] = mcp_core::json::textList(some);
        InternalMcpEntry::Options o;
        o.label = info.displayName;
        o.initParams = params;
        o.enabled = true;
        out.emplace_back(newId(), info.type, o);
    }
    // Registry servers: those named in the set, then those with a tool in it.
    QStringList registry;
    // QSet has no stable order, so the names are sorted to give the same set-up the same order of
    // entries on every save.
    QStringList sortedEnabled(e.begin(), e.end());
    sortedEnabled.sort();
    for (const QString& n : sortedEnabled)
        if (n.startsWith(kGhPrefix)) appendUnique(registry, {n});
    // A server already added by its type is not added again for its tools.
    for (const InternalMcpInfo& info : app.catalogue)
        if (info.type.startsWith(kGhPrefix) && anyIn(info.toolNames, e)) appendUnique(registry, {info.type});
    for (const QString& type : registry) {
        const QString id = type.mid(kGhPrefix.size());
        // The label comes from the installed server's name, then the catalogue, then the bare id.
        // The callback is tested first because calling an empty std::function throws.
        std::optional<QString> label = app.installedName ? app.installedName(id) : std::nullopt;
        if (!label) {
            if (const InternalMcpInfo* info = findType(app.catalogue, type)) label = info->displayName;
        }
        InternalMcpEntry::Options o;
        o.label = label.value_or(id);
        o.enabled = true;
        out.emplace_back(newId(), type, o);
    }
    return out;
}

// Makes one entry for each enabled server with a non-blank URL. The server's own values win, and a
// selected external tool with the same URL fills the gaps.
std::vector<McpToolConfig> remoteEntries(const ChatSetup& chat, const SaveContext& app) {
    std::vector<McpToolConfig> out;
    for (const mcp_core::McpServerConfig& server : chat.servers) {
        const QString url = server.url().trimmed();
        if (!server.enabled() || url.isEmpty()) continue;
        const McpToolConfig* selection = nullptr;
        for (const McpToolConfig& s : app.selectedRemote)
            if (s.serverUrl() == server.url()) {
                selection = &s;
                break;
            }
        // Merges the tool names from the selection, the cache and the live clients, in that order
        // and without duplicates. Any of the three may be missing; if all are, the list is empty
        // and no narrowing is stored.
        QStringList known;
        if (selection) appendUnique(known, selection->discoveredTools());
        if (auto it = app.cachedTools.find(server.id()); it != app.cachedTools.end()) appendUnique(known, it->second);
        if (auto it = chat.liveTools.find(server.id()); it != chat.liveTools.end()) appendUnique(known, it->second);
        QStringList enabled;
        for (const QString& n : known)
            if (chat.enabledTools.contains(n)) enabled << n;
        McpToolConfig::Options o;
        // Narrowed only for a true subset: two of five known tools are listed, while none or all
        // five leave the option unset.
        if (!enabled.isEmpty() && enabled.size() < known.size()) o.enabledTools = enabled;
        // The name is a plain string, so empty means missing here. The optional fields below are
        // tested for presence instead: an isOnline that holds false is a known value and is not
        // replaced by the selection's.
        o.name = !server.name().isEmpty() ? std::optional<QString>(server.name())
                                          : (selection ? selection->name() : std::nullopt);
        o.description =
            server.description() ? server.description() : (selection ? selection->description() : std::nullopt);
        o.isOnline = server.isOnline() ? server.isOnline() : (selection ? selection->isOnline() : std::nullopt);
        o.apiKey = server.apiKey() ? server.apiKey() : (selection ? selection->apiKey() : std::nullopt);
        o.apiPassword =
            server.apiPassword() ? server.apiPassword() : (selection ? selection->apiPassword() : std::nullopt);
        // The endpoint is never left empty: the server's comes first, then the selection's, then
        // "/mcp".
        o.mcpEndpoint = !server.mcpEndpoint().isEmpty()                    ? server.mcpEndpoint()
                        : selection && !selection->mcpEndpoint().isEmpty() ? selection->mcpEndpoint()
                                                                           : QStringLiteral("/mcp");
        // These details are taken from the selection alone, so they stay unset without one.
        if (selection) {
            o.specificationUrl = selection->specificationUrl();
            o.catalogPageUrl = selection->catalogPageUrl();
            o.discoveredPrompts = selection->discoveredPrompts();
            o.discoveredResources = selection->discoveredResources();
            o.discoveredToolSchemas = selection->discoveredToolSchemas();
        }
        // The full list is stored even when enabledTools names a subset, so the tools left out
        // remain known.
        o.discoveredTools = known;
        out.emplace_back(url, o);
    }
    return out;
}

// Gives nullopt when there is no usable model: provider none, or a blank model name with any
// provider but the embedded one.
std::optional<TaskLlmConfig> taskModel(const mcp_core::LlmConfig& config,
                                       const std::vector<NamedLlmProfile>& profiles) {
    // Two LlmProvider enums are in play, this namespace's and mcp_core's. The config key is the
    // bridge between them, needed to compare with the profiles below.
    const LlmProvider provider = llmProviderFromConfigKey(mcp_core::configKey(config.provider()));
    const QString model = config.model().trimmed();
    if (config.provider() == mcp_core::LlmProvider::none) return std::nullopt;
    if (model.isEmpty() && config.provider() != mcp_core::LlmProvider::embedded) return std::nullopt;
    const QString id = config.id().value_or(QString());
    // A session override is not tied to a profile, even when its values equal one, so no
    // "profile_id" is written for it.
    const bool session = id == QLatin1String(kSessionCustomId);
    const NamedLlmProfile* profile = nullptr;
    if (!id.isEmpty() && !session)
        for (const NamedLlmProfile& p : profiles)
            if (p.id() == id) {
                profile = &p;
                break;
            }
    // Reached when the id is empty or no longer names a profile. Provider, model and base URL must
    // then all agree, and the first such profile wins.
    if (!profile && !session)
        for (const NamedLlmProfile& p : profiles)
            if (p.provider() == provider && p.model() == config.model() && p.baseUrl() == config.baseUrl()) {
                profile = &p;
                break;
            }
    TaskLlmConfig::Options o;
    const QString baseUrl = config.baseUrl().trimmed();
    const QString apiKey = config.apiKey().trimmed();
    // Blank values stay unset instead of being stored as empty strings.
    if (!baseUrl.isEmpty()) o.baseUrl = baseUrl;
    if (!apiKey.isEmpty()) o.apiKey = apiKey;
    o.temperature = config.temperature();
    o.maxTokens = config.maxTokens();
    Json extra = Json::object();
    if (profile) extra["profile_id"] = mcp_core::json::text(profile->id());
    const auto& f = config.fields();
    // sessionConfig reads these keys back by the same names. A key renamed on one side only would
    // silently fall back to its default on loading.
    extra["is_slm"] = f.isSlm;
    extra["is_multi_modal"] = f.isMultiModal;
    extra["thinking"] = f.thinking;
    extra["use_native_tool_call"] = f.useNativeToolCall;
    extra["use_safe_tool_call"] = f.useSafeToolCall;
    extra["max_tool_output_size"] = f.maxToolOutputSize;
    extra["token_warning_threshold"] = f.tokenWarningThreshold;
    // Written only when set, so that a load finds the key missing and leaves the option unset
    // again.
    if (f.topK) extra["top_k"] = *f.topK;
    if (f.topP) extra["top_p"] = *f.topP;
    if (f.repeatPenalty) extra["repeat_penalty"] = *f.repeatPenalty;
    if (f.seed) extra["seed"] = *f.seed;
    o.extraParams = extra;
    return TaskLlmConfig(mcp_core::configKey(config.provider()), model, o);
}

// The task and its agent get the same name, prompt, model and servers but ids of their own. Both
// copies come from the same locals, so what planLoad reads from the agent agrees with the task.
WorkflowTask buildTask(const QString& name, const QString& prompt, const ChatSetup& chat, const SaveContext& app) {
    const std::vector<InternalMcpEntry> internal = internalEntries(chat, app);
    const std::vector<McpToolConfig> remote = remoteEntries(chat, app);
    const std::optional<TaskLlmConfig> model = taskModel(chat.model, app.profiles);
    const QString system = chat.systemPrompt.trimmed();
    const std::optional<QString> systemPrompt = system.isEmpty() ? std::nullopt : std::optional<QString>(system);

    norbrel_api::Agent::Options a;
    a.systemPrompt = systemPrompt;
    a.llmConfig = model;
    a.mcpTools = remote;
    a.internalMcps = internal;
    a.chatMode = chat.chatMode;
    a.stopAfterToolCall = chat.stopAfterToolCall;
    // The skill is stored on the agent only, which is where planLoad looks for it.
    a.skillDefId = chat.activeSkillId;
    norbrel_api::Agent agent(newId(), name, prompt, a);

    norbrel_api::TaskProviders::Options p;
    // Disabled entries do not count, so a switched-off server brings no provider settings into the
    // task.
    const auto enabledType = [&internal](std::initializer_list<const char*> types) {
        return std::any_of(internal.begin(), internal.end(), [&](const InternalMcpEntry& entry) {
            if (!entry.enabled()) return false;
            for (const char* t : types)
                if (entry.mcpType() == QLatin1String(t)) return true;
            return false;
        });
    };
    // E-mail settings go along only with one of these three servers, and search settings only with
    // "web_search". Otherwise they stay out of the stored task.
    if (app.email && enabledType({"gmail", "google_drive", "google_calendar"})) p.email = app.email;
    if (app.webSearch && enabledType({"web_search"})) p.webSearch = app.webSearch;

    WorkflowTask::Options t;
    t.systemPrompt = systemPrompt;
    t.llmConfig = model;
    t.enabled = true;
    t.mcpTools = remote;
    t.internalMcps = internal;
    t.providers = norbrel_api::TaskProviders(p);
    t.chatMode = chat.chatMode;
    t.stopAfterToolCall = chat.stopAfterToolCall;
    t.agents = {agent};
    return WorkflowTask(newId(), name, prompt, norbrel_api::ExecutionPlan(QString()), t);
}

// ---- loading ----------------------------------------------------------------------

mcp_core::LlmConfig sessionConfig(const TaskLlmConfig& c) {
    mcp_core::LlmConfig::Fields f;
    // This fixed id is how taskModel recognises a session override when the chat is saved again.
    f.id = QString::fromLatin1(kSessionCustomId);
    f.provider = mcp_core::llmProviderFromConfigKey(c.provider());
    f.model = c.model();
    f.apiKey = c.apiKey().value_or(QString());
    f.baseUrl = c.baseUrl().value_or(QString());
    f.temperature = c.temperature();
    f.maxTokens = c.maxTokens();
    // The iteration and turn limits, the timeout and streaming are not read from the task and get
    // fixed values here.
    f.maxToolIterations = 100;
    f.maxTurns = 500;
    f.turnLimit = 0;
    const Json& x = c.extraParams();
    f.topK = intParam(x, "top_k");
    f.topP = realParam(x, "top_p");
    f.repeatPenalty = realParam(x, "repeat_penalty");
    f.seed = intParam(x, "seed");
    // The defaults cover tasks without these keys or with a value of another type. Multi-modal and
    // native tool calls default to on, the other switches to off.
    f.maxToolOutputSize = intParam(x, "max_tool_output_size").value_or(2560000);
    f.tokenWarningThreshold = intParam(x, "token_warning_threshold").value_or(1500000);
    f.timeoutSeconds = 600;
    f.isSlm = boolParam(x, "is_slm").value_or(false);
    f.isMultiModal = boolParam(x, "is_multi_modal").value_or(true);
    f.thinking = boolParam(x, "thinking").value_or(false);
    f.useNativeToolCall = boolParam(x, "use_native_tool_call").value_or(true);
    f.useSafeToolCall = boolParam(x, "use_safe_tool_call").value_or(false);
    f.useStreaming = false;
    // Without a model name the provider's label is shown: model "m1" gives "Session (m1)".
    const QString shown = c.model().isEmpty() ? label(llmProviderFromConfigKey(c.provider())) : c.model();
    f.name = QStringLiteral("Session (") + shown + QLatin1Char(')');
    return mcp_core::LlmConfig(f);
}

LoadPlan planLoad(const WorkflowTask& task, const std::vector<InternalMcpInfo>& catalogue,
                  const std::vector<NamedLlmProfile>& profiles) {
    LoadPlan plan;
    const norbrel_api::Agent* a = task.agents().empty() ? nullptr : &task.agents().front();
    // An empty agent prompt falls back to the task's. The two flags below have no unset state, so
    // the agent's values win whenever there is an agent.
    plan.systemPrompt = a && nonEmpty(a->systemPrompt()) ? *a->systemPrompt() : task.systemPrompt().value_or(QString());
    plan.chatMode = a ? a->chatMode() : task.chatMode();
    plan.stopAfterToolCall = a ? a->stopAfterToolCall() : task.stopAfterToolCall();
    plan.prompt = a && !a->prompt().isEmpty() ? a->prompt() : task.prompt();

    const std::optional<TaskLlmConfig>& c = a && a->llmConfig() ? a->llmConfig() : task.llmConfig();
    if (c && !c->provider().isEmpty() && c->provider() != QLatin1String("none")) {
        ModelChoice choice;
        // The stored profile id is tried first, then the first profile with the same provider and
        // model. Unlike taskModel, this second match ignores the base URL.
        const std::optional<QString> profileId = textParam(c->extraParams(), "profile_id");
        for (const NamedLlmProfile& p : profiles)
            if (profileId && p.id() == *profileId) {
                choice.profile = p;
                break;
            }
        if (!choice.profile)
            for (const NamedLlmProfile& p : profiles)
                if (configKey(p.provider()) == c->provider() && p.model() == c->model()) {
                    choice.profile = p;
                    break;
                }
        // Exactly one of the two is set: a profile, or else a session configuration built from the
        // task's own values.
        if (!choice.profile) choice.session = sessionConfig(*c);
        plan.model = choice;
    }

    // The agent's list is used unless it is empty while the task's is not: with no agent entries
    // and three task entries, the three are taken. The remote servers follow the same rule.
    const std::vector<InternalMcpEntry>& internal =
        a && !(a->internalMcps().empty() && !task.internalMcps().empty()) ? a->internalMcps() : task.internalMcps();
    plan.remote = a && !(a->mcpTools().empty() && !task.mcpTools().empty()) ? a->mcpTools() : task.mcpTools();

    // Finds the disabled entry that internalEntries writes when the toolbox was not in use.
    const bool toolboxOff = std::any_of(internal.begin(), internal.end(), [](const InternalMcpEntry& e) {
        return e.mcpType() == QLatin1String("toolbox") && !e.enabled();
    });
    const bool anyKnown = std::any_of(internal.begin(), internal.end(), [&](const InternalMcpEntry& e) {
        return e.mcpType() == QLatin1String("toolbox") || e.mcpType().startsWith(kGhPrefix) ||
               findType(catalogue, e.mcpType());
    });
    // The toolbox comes on by default once one entry is recognised, even a disabled one, or when
    // the task has only remote servers. A task with no servers at all, or only unknown types, does
    // not switch it on.
    if (!toolboxOff && (anyKnown || (internal.empty() && !plan.remote.empty())))
        if (const InternalMcpInfo* toolbox = findType(catalogue, QStringLiteral("toolbox")))
            for (const QString& n : toolbox->toolNames) plan.builtInTools.insert(n);
    for (const InternalMcpEntry& e : internal) {
        if (!e.enabled() || e.mcpType() == QLatin1String("toolbox")) continue;
        const InternalMcpInfo* info = findType(catalogue, e.mcpType());
        // The type itself goes in as well as the tools, so that a later save finds the server even
        // if the catalogue does not list it.
        if (e.mcpType().startsWith(kGhPrefix)) plan.builtInTools.insert(e.mcpType());
        // An unlisted type has no known tool names to expand into, so the type stands for the
        // server.
        if (!info) {
            plan.builtInTools.insert(e.mcpType());
            continue;
        }
        const QStringList listed = textListParam(e.initParams(), "enabledTools");
        // A stored list limits the server to those names: ["a"] on a server with "a" and "b"
        // enables only "a". Without a list, both are enabled.
        for (const QString& n : listed.isEmpty() ? info->toolNames : listed) plan.builtInTools.insert(n);
    }

    // All agents are searched here, not just the first, and the first non-empty skill id wins.
    for (const norbrel_api::Agent& agent : task.agents())
        if (agent.skillDefId() && !agent.skillDefId()->isEmpty()) {
            plan.skillId = agent.skillDefId();
            break;
        }
    return plan;
}

QString subtitleOf(const WorkflowTask& task, const QString& initialPrompt, const QString& toolsSelected) {
    const norbrel_api::Agent* a = task.agents().empty() ? nullptr : &task.agents().front();
    // The task's own texts come first here and the agent's only fill in, the reverse of planLoad.
    const QString p = !task.prompt().isEmpty() ? task.prompt() : (a ? a->prompt() : QString());
    const QString s =
        nonEmpty(task.systemPrompt()) ? *task.systemPrompt() : (a ? a->systemPrompt().value_or(QString()) : QString());
    // The system prompt appears only when there is no prompt, and then without the label in front.
    const QString text = !p.isEmpty() ? initialPrompt + QStringLiteral(": ") + p : s;

    const std::vector<InternalMcpEntry>& internal =
        a && !a->internalMcps().empty() ? a->internalMcps() : task.internalMcps();
    const std::vector<norbrel_api::McpToolConfig>& remote =
        a && !a->mcpTools().empty() ? a->mcpTools() : task.mcpTools();
    const auto isToolbox = [](const InternalMcpEntry& e) { return e.mcpType() == QLatin1String("toolbox"); };
    // Two enabled servers and one remote server with no toolbox entry give 2 + 1 + 1 = 4; a
    // disabled toolbox entry makes it 3. An enabled toolbox entry is left out of the first term,
    // so it is not counted twice.
    const auto count = std::count_if(internal.begin(), internal.end(),
                                     [&](const InternalMcpEntry& e) { return e.enabled() && !isToolbox(e); }) +
                       static_cast<qsizetype>(remote.size()) +
                       // A run adds the toolbox unless the task switched it off.
                       (std::any_of(internal.begin(), internal.end(),
                                    [&](const InternalMcpEntry& e) { return isToolbox(e) && !e.enabled(); })
                            ? 0
                            : 1);
    // Zero is reached only when the toolbox is switched off and nothing else is enabled; the text
    // then stands without a count.
    if (count <= 0) return text;
    return QString::number(count) + toolsSelected + QStringLiteral(" • ") + text;
}

// Looks for a case-insensitive substring in the name, description and prompt of the task itself;
// the agents' texts are not searched.
bool matches(const WorkflowTask& task, const QString& search) {
    if (search.isEmpty()) return true;
    return task.name().contains(search, Qt::CaseInsensitive) ||
           task.description().value_or(QString()).contains(search, Qt::CaseInsensitive) ||
           task.prompt().contains(search, Qt::CaseInsensitive);
}

} // namespace norbrel::playground_workflow
