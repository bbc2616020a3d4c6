#include "norbrel/providers/active_task_provider.h"

#include "mcp_core/agents/async_wait.h"
#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/error_text.h"
#include "norbrel/l10n/l.h"
#include "norbrel/mcp/internal_mcp_client_adapter.h"
#include "norbrel/mcp/mcp_client.h"
#include "norbrel/mcp/multi_mcp_manager.h"
#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel/mcp/server_mcp_proxy_client.h"
#include "norbrel/models/llm_provider.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/services/conversation/chat_service.h"
#include "norbrel/services/embedded_llm/embedded_model_manager.h"
#include "norbrel/services/llm/llm_service.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/services/settings/external_tools_settings_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/services/settings/location_service.h"
#include "norbrel/services/storage/function_hint_database_service.h"
#include "norbrel/services/storage/skill_def_database_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel_api/models/step.h"
#include "norbrel_api/services/server_api_client.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace norbrel {

using mcp_core::Json;
using norbrel_api::McpToolConfig;
using norbrel_api::WorkflowTask;
using namespace std::chrono_literals;

namespace {

const QString kFormatInstruction = QStringLiteral(
    "Output formatting: If the user requests a specific format, you can format the response accordingly (e.g., "
    "Markdown, HTML, JSON, CSV, plain text, table). Default to concise plain text when no specific format is "
    "requested.");
const QString kCapabilities = QStringLiteral("Enabled capabilities:");
const QString kHintsHeading = QStringLiteral("Tool Hints:");
const QString kOldHintsHeading = QStringLiteral("Tool Skills:");
// Every run on this context has a user watching it (the run dialog, the
// builder's run, the prompt test), so a download asks where to go; scheduled
// and chained runs go through the runner, which never opens a dialog.
constexpr SaveTarget kWatchedSaveTarget = SaveTarget::dialog;
// The hosted registry whose cached connection may be dropped and retried.
const QString kSmitheryDomain = QStringLiteral("smithery.ai");

struct Note {
    const char* type;
    const char* compact;
    const char* full;
};

const Note kNotes[] = {
    {"gmail", "Email: search_gmail(q, includeBody:true), get_gmail_message.",
     "Email: use search_gmail (q: Gmail query syntax, includeBody: true to get full text for summarization) and "
     "get_gmail_message for a single message. Supports: from:, to:, subject:, after:YYYY/MM/DD, before:YYYY/MM/DD, "
     "newer_than:Nd, has:attachment, keyword search."},
    {"document", "Docs: search_documents, get_document_content.",
     "Local documents: use search_documents and get_document_content."},
    {"file", "Files: create_text_file to save output.",
     "File output: use create_text_file to create .txt/.md/.html files from source content."},
    {"google_calendar",
     "Calendar: list_calendars, list_events, create_event, update_event, delete_event. Times: ISO 8601 with TZ.",
     "Google Calendar: use list_calendars to see calendars, list_events (calendarId, timeMin, timeMax, q) to fetch "
     "events, create_event (summary, start, end) to add events, update_event to modify, delete_event to remove. "
     "Times must be ISO 8601 with timezone (e.g. 2026-02-24T10:00:00+01:00)."},
    {"google_drive", "Drive: search_drive, read_drive_file.", "Google Drive: use search_drive and read_drive_file."},
    {"onedrive", "OneDrive: search_onedrive, read_onedrive_file.",
     "OneDrive: use search_onedrive and read_onedrive_file."},
    {"website_search", "Websites: search_indexed_websites, get_indexed_page. Link every URL.",
     "Indexed websites: use search_indexed_websites and get_indexed_page. Always format every result URL as a "
     "Markdown link [Page Title](https://...) so the user can tap it directly \u2014 never output a bare URL string."},
    {"web_search", "Web: web_search for current info. Include full URL per result.",
     "Public web: use web_search for current/public information. When returning results, always include the full "
     "URL (https://...) for each item."},
    {"weather", "Weather: use weather tools.", "Weather: use weather tools for forecasts and conditions."},
    {"imap", "IMAP: search_emails(from, to, subject, since/before YYYY-MM-DD), read_email(uid, folder).",
     "IMAP email: use search_emails (params: from, to, subject, body, since/before YYYY-MM-DD, unseen bool, folder "
     "default INBOX, maxResults) to find emails, then read_email (uid, folder) to get the full body. Use "
     "list_folders to see available mailboxes. Use the CURRENT DATE/TIME already provided in the system context to "
     "compute since/before date filter values."},
    {"chart", "Charts: create_chart_png (line, bar, area, pie, scatter, histogram, statistics_summary).",
     "Charts: use create_chart_png to build PNG charts. Supported chartTypes: line, bar, area, pie, scatter, "
     "histogram, statistics_summary. Provide xAxis labels, series data, optional title, xAxisTitle, yAxisTitle. Use "
     "statistics_summary for a 4-panel dashboard."},
    {"coding_tools",
     "Coding tools: fs_find, fs_read_file, fs_write_file, fs_replace_text, terminal_exec. linux host: terminal_exec "
     "runs in POSIX shell.",
     "Coding tools: use fs_find, fs_list_dir, fs_read_file, fs_write_file, fs_replace_text, and terminal_exec. linux "
     "host: terminal_exec runs in POSIX shell."},
};

std::unique_ptr<ActiveTaskNotifier>& slot() {
    static std::unique_ptr<ActiveTaskNotifier> notifier;
    return notifier;
}

QString trimmedEnd(QString text) {
    while (!text.isEmpty() && text.back().isSpace()) text.chop(1);
    return text;
}

QString appendPart(const QString& prompt, const QString& part) {
    const QString base = prompt.trimmed();
    return base.isEmpty() ? part : base + QStringLiteral("\n\n") + part;
}

bool blank(const std::optional<QString>& value) { return !value || value->isEmpty(); }

// A record always names a model, if only as an empty text. The named cloud
// providers and Ollama refuse a request for the model "", so for them an
// empty model takes the provider's default like a missing one. An endpoint
// of the user's own (OpenAI-compatible) gets the text as it stands: such a
// server often serves one model whatever the request names.
QString orDefault(const std::optional<QString>& model, const char* fallback) {
    return blank(model) ? QString::fromLatin1(fallback) : *model;
}

std::optional<QString> firstOf(const std::optional<QString>& a, const std::optional<QString>& b) { return a ? a : b; }

std::optional<std::int64_t> intOf(const Json& value) {
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number()) return static_cast<std::int64_t>(value.get<double>());
    if (value.is_string()) {
        bool ok = false;
        const auto n = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
        if (ok) return n;
    }
    return std::nullopt;
}

bool toolboxDisabled(const WorkflowTask& task) {
    return std::any_of(task.internalMcps().begin(), task.internalMcps().end(),
                       [](const auto& e) { return e.mcpType() == QLatin1String("toolbox") && !e.enabled(); });
}

QString jsonText(const Json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_null()) return {};
    return QString::fromStdString(value.dump());
}

// The host and port of an address, for log lines: never its path or query.
QString hostOf(const QString& address) {
    const QUrl url(address);
    if (!url.isValid() || url.host().isEmpty()) return QStringLiteral("(unreadable address)");
    return url.port() >= 0 ? url.host() + QLatin1Char(':') + QString::number(url.port()) : url.host();
}

QString withoutKey(QString text, const std::optional<QString>& key) {
    if (key && !key->trimmed().isEmpty()) text.replace(key->trimmed(), QStringLiteral("***"));
    static const QRegularExpression apiKey(QStringLiteral("(api_key=)[^&\\s\"']*"),
                                           QRegularExpression::CaseInsensitiveOption);
    text.replace(apiKey, QStringLiteral("\\1***"));
    static const QRegularExpression query(QStringLiteral("\\?[^\\s\"']*"));
    text.replace(query, QStringLiteral("?***"));
    return text;
}

QCoro::Task<bool> connectSource(ToolSourcePtr source) {
    co_await source->connect();
    co_return true;
}

QCoro::Task<bool> initializeServer(InternalMcpServerPtr server, Json params) {
    co_await server->initialize(std::move(params));
    co_return true;
}

} // namespace

// What one preparation made. A newer setTask, or clearTask, disposes it;
// a preparation that resumes afterwards sees `disposed` and stops.
struct ActiveTaskNotifier::Preparation {
    std::shared_ptr<LLMService> llm;
    std::shared_ptr<LocationService> location;
    std::shared_ptr<MultiMCPManager> manager;
    std::shared_ptr<ChatService> chat;
    std::vector<ToolSourcePtr> sources; // every client made, registered or not yet
    bool disposed = false;

    void track(ToolSourcePtr source) { sources.push_back(std::move(source)); }

    void dispose() {
        if (disposed) return;
        disposed = true;
        if (manager) {
            std::vector<ToolSourcePtr> all = sources;
            for (const auto& def : manager->clients())
                if (std::find(all.begin(), all.end(), def.client) == all.end()) all.push_back(def.client);
            for (const auto& source : all) {
                try {
                    source->dispose();
                } catch (...) {}
            }
            manager->dispose();
        } else {
            for (const auto& source : sources) {
                try {
                    source->dispose();
                } catch (...) {}
            }
        }
        if (llm) llm->dispose();
        if (chat) {
            try {
                chat->dispose();
            } catch (...) {}
        }
    }
};

QString toString(ActiveTaskPhase phase) {
    switch (phase) {
    case ActiveTaskPhase::configuringLlm: return QStringLiteral("ActiveTaskPhase.configuringLlm");
    case ActiveTaskPhase::connectingExternalMcp: return QStringLiteral("ActiveTaskPhase.connectingExternalMcp");
    case ActiveTaskPhase::connectingInternalMcp: return QStringLiteral("ActiveTaskPhase.connectingInternalMcp");
    case ActiveTaskPhase::ready: return QStringLiteral("ActiveTaskPhase.ready");
    case ActiveTaskPhase::error: return QStringLiteral("ActiveTaskPhase.error");
    }
    return {};
}

ActiveTaskState ActiveTaskState::copyWith(const Changes& c) const {
    ActiveTaskState next = *this;
    if (c.phase) next.phase = *c.phase;
    if (c.statusMessage) next.statusMessage = *c.statusMessage;
    next.error = c.error;
    if (c.toolCount) next.toolCount = *c.toolCount;
    if (c.mcpManager) next.mcpManager = *c.mcpManager;
    if (c.chatService) next.chatService = *c.chatService;
    if (c.llmService) next.llmService = *c.llmService;
    if (c.effectiveSystemPrompt) next.effectiveSystemPrompt = *c.effectiveSystemPrompt;
    if (c.clearLoadingProgress) next.loadingProgress.reset();
    else if (c.loadingProgress) next.loadingProgress = *c.loadingProgress;
    return next;
}

ActiveTaskNotifier& ActiveTaskNotifier::instance() {
    if (!slot()) slot() = std::make_unique<ActiveTaskNotifier>();
    return *slot();
}

void ActiveTaskNotifier::resetInstance() { slot().reset(); }

ActiveTaskNotifier::ActiveTaskNotifier() : ActiveTaskNotifier(Options{}) {}
ActiveTaskNotifier::ActiveTaskNotifier(Options options) : _options(std::move(options)) {}

ActiveTaskNotifier::~ActiveTaskNotifier() {
    if (_preparation) _preparation->dispose();
}

ServerModeState ActiveTaskNotifier::_serverMode() const {
    if (_options.serverMode) return _options.serverMode();
    if (auto* scope = AppScope::current(); scope && scope->serverMode().isRemote())
        return scope->serverMode().current();
    return {};
}

bool ActiveTaskNotifier::_update(const PreparationPtr& preparation, const ActiveTaskState::Changes& changes) {
    if (!preparation || preparation != _preparation || preparation->disposed || !_state) return false;
    _state = _state->copyWith(changes);
    Q_EMIT changed();
    return true;
}

void ActiveTaskNotifier::_disposeCurrentState() {
    if (_preparation) _preparation->dispose();
    _preparation.reset();
}

void ActiveTaskNotifier::clearTask() {
    _disposeCurrentState();
    _state.reset();
    Q_EMIT changed();
}

QCoro::Task<void> ActiveTaskNotifier::setTask(WorkflowTask task, std::optional<TaskLlmOverrides> overrides) {
    _disposeCurrentState();
    _overrides = std::move(overrides);
    auto preparation = std::make_shared<Preparation>();
    _preparation = preparation;
    _state = ActiveTaskState{task, ActiveTaskPhase::configuringLlm, L::of().runConfiguringLlm()};
    Q_EMIT changed();
    co_await _initialize(std::move(task), preparation);
}

QCoro::Task<void> ActiveTaskNotifier::_initialize(WorkflowTask task, PreparationPtr p) {
    p->llm = std::make_shared<LLMService>();
    p->location = std::make_shared<LocationService>();
    p->manager = std::make_shared<MultiMCPManager>();
    const auto llm = p->llm;
    const auto manager = p->manager;
    const auto overrides = _overrides;
    try {
        _update(p, {.phase = ActiveTaskPhase::configuringLlm,
                    .statusMessage = L::of().runConfiguringLlm(),
                    .clearLoadingProgress = true});
        co_await _configureLlm(llm, task, p);
        if (p->disposed) co_return;

        if (!llm->isConfigured()) {
            _update(p, {.phase = ActiveTaskPhase::error,
                        .error = L::of().runNoLlm(),
                        .mcpManager = manager,
                        .llmService = llm});
            co_return;
        }

        auto& settings = LlmSettingsService::instance();
        llm->setEnable2ndStageToolFiltering(settings.enable2ndStageToolFiltering().value_or(!settings.isSlm()));
        llm->setToolFilteringLlmSource(settings.toolFilteringLlmSource());

        const QString word =
            firstOf(overrides ? overrides->provider : std::nullopt,
                    task.llmConfig() ? std::optional<QString>(task.llmConfig()->provider()) : std::nullopt)
                .value_or(QString());
        const bool usingLlm2 = word.compare(QLatin1String("llm2"), Qt::CaseInsensitive) == 0;
        const bool settingsSlm = usingLlm2 ? settings.isSlm2() : settings.isSlm();
        if (settingsSlm && !llm->useSimplifiedPrompts()) llm->setUseSimplifiedPrompts(true);
        log.debug(QStringLiteral("[ActiveTask] SLM detection: isSlm=%1 useSimplifiedPrompts=%2 settingsCheckbox=%3 "
                                 "usingLlm2=%4 2ndStageFilter=%5 toolFilterSource=%6")
                      .arg(llm->isSlm() ? "true" : "false", llm->useSimplifiedPrompts() ? "true" : "false",
                           settingsSlm ? "true" : "false", usingLlm2 ? "true" : "false",
                           llm->enable2ndStageToolFiltering() ? "true" : "false", llm->toolFilteringLlmSource()));

        if (task.chatMode()) {
            ChatServiceOptions options;
            options.chatMode = true;
            options.saveTarget = kWatchedSaveTarget;
            options.getPluginPrompts = [] { return std::optional<ProjectPrompts>(ProjectPrompts{}); };
            p->chat = ChatService::create(llm, p->location, manager, std::move(options));
            _update(p, {.phase = ActiveTaskPhase::ready,
                        .statusMessage = L::of().runReadyChatMode(),
                        .toolCount = 0,
                        .mcpManager = manager,
                        .chatService = p->chat,
                        .llmService = llm,
                        .effectiveSystemPrompt = QString()});
            co_return;
        }

        const bool compact = llm->useSimplifiedPrompts() || llm->isSlm();
        auto building = _buildEffectiveSystemPrompt(task, compact);
        const QString prompt = co_await building;
        if (p->disposed) co_return;

        ChatServiceOptions options;
        std::weak_ptr<Preparation> weak = p;
        options.getPluginPrompts = [this, weak]() -> std::optional<ProjectPrompts> {
            const auto prep = weak.lock();
            if (!prep || prep != _preparation || !_state) return ProjectPrompts{};
            return ProjectPrompts{_state->effectiveSystemPrompt.value_or(QString())};
        };
        options.stopAfterToolCall = task.stopAfterToolCall();
        options.saveTarget = kWatchedSaveTarget;
        p->chat = ChatService::create(llm, p->location, manager, std::move(options));

        _update(p, {.mcpManager = manager, .chatService = p->chat, .llmService = llm, .effectiveSystemPrompt = prompt});
        _update(p, {.phase = ActiveTaskPhase::connectingExternalMcp, .statusMessage = L::of().runConnectingExternal()});
        co_await _connectExternalMcps(manager, task, p);
        if (p->disposed) co_return;

        auto hinting = _withRemoteToolHints(_state->effectiveSystemPrompt, manager, task, compact);
        const auto withHints = co_await hinting;
        if (p->disposed) co_return;
        if (withHints) _update(p, {.effectiveSystemPrompt = *withHints});

        _update(p, {.phase = ActiveTaskPhase::connectingInternalMcp, .statusMessage = L::of().runInitializingTools()});
        co_await _connectInternalMcps(manager, task, p);
        if (p->disposed) co_return;

        const int n = static_cast<int>(manager->allAvailableTools()->size());
        _update(
            p, {.phase = ActiveTaskPhase::ready, .statusMessage = counted(L::of().runReadyTools(), n), .toolCount = n});
        log.debug(QStringLiteral("[ActiveTask] Initialized — %1 tools, LLM: %2")
                      .arg(n)
                      .arg(llmProviderName(llm->provider())));
    } catch (...) {
        const auto error = std::current_exception();
        if (p->disposed) co_return;
        QString text;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            text = mcp_core::messageOf(e);
        } catch (...) {
            text = QStringLiteral("unknown error");
        }
        log.debug(QStringLiteral("[ActiveTask] Initialization failed: ") + text);
        // The conversation is not part of the error state; it ends here.
        if (p->chat) {
            p->chat->dispose();
            p->chat.reset();
        }
        if (p == _preparation) {
            ActiveTaskState failed{task, ActiveTaskPhase::error, QString(), text};
            failed.mcpManager = manager;
            failed.llmService = llm;
            _state = std::move(failed);
            Q_EMIT changed();
        }
    }
}

// ---------------------------------------------------------------- the model

QString ActiveTaskNotifier::_normalizeModelToken(const QString& text) {
    QString out;
    for (const QChar c : text.toLower())
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            out += c;
    return out;
}

QCoro::Task<QString> ActiveTaskNotifier::_resolveRemoteEmbeddedModel(norbrel_api::ServerApiClient client,
                                                                     QString name) {
    const QString wanted = name.trimmed();
    if (wanted.isEmpty()) co_return name;
    try {
        auto listing = client.listServerModelFiles();
        const auto entries = co_await listing;
        QStringList files;
        for (const auto& entry : entries) {
            if (!entry.is_object()) throw std::runtime_error("malformed model file entry");
            const QString file = jsonText(entry.value("filename", Json())).trimmed();
            if (!file.isEmpty()) files << file;
        }
        if (files.isEmpty()) co_return wanted;
        for (const auto& f : files)
            if (f == wanted) co_return f;
        for (const auto& f : files)
            if (f.toLower() == wanted.toLower()) co_return f;
        const QString token = _normalizeModelToken(wanted);
        if (token.isEmpty()) co_return wanted;
        for (const auto& f : files)
            if (_normalizeModelToken(f) == token) co_return f;
        // Containment only for a shorter side of some substance, read from
        // its start: a short or empty file name never picks a model.
        for (const auto& f : files) {
            const QString norm = _normalizeModelToken(f);
            const QString& shorter = norm.size() < token.size() ? norm : token;
            const QString& longer = norm.size() < token.size() ? token : norm;
            if (shorter.size() >= 4 && longer.startsWith(shorter)) co_return f;
        }
    } catch (...) {
        log.debug(QStringLiteral("[ActiveTask] Could not resolve remote embedded model \"%1\": %2")
                      .arg(wanted, mcp_core::errorText(std::current_exception())));
    }
    co_return wanted;
}

QCoro::Task<void> ActiveTaskNotifier::_configureLlm(std::shared_ptr<LLMService> llm, WorkflowTask task,
                                                    PreparationPtr p) {
    const auto o = _overrides.value_or(TaskLlmOverrides{});
    const auto& record = task.llmConfig();
    const auto mode = _serverMode();

    if (mode.isRemote()) {
        const std::optional<QString> serverKey =
            mode.apiKey.isEmpty() ? std::nullopt : std::optional<QString>(mode.apiKey);
        QString serverUrl = mode.serverUrl.trimmed();
        while (serverUrl.endsWith(QLatin1Char('/'))) serverUrl.chop(1);
        // The task's own model key travels to the server's proxy in a header:
        // only where stored secrets may go, or the set-up stops here, saying why.
        const auto key = firstOf(o.apiKey, record ? record->apiKey() : std::nullopt);
        if (!blank(key) && !norbrel_api::ServerApiClient::secretsMayGoTo(serverUrl)) {
            log.warning(
                QStringLiteral("[ActiveTask] The task's model key is not sent to a task server over plain http"));
            throw norbrel_api::SecretsRefusedError(serverUrl);
        }
        norbrel_api::ServerApiClient client(serverUrl, serverKey);
        auto reading = client.getLlmSettings();
        const Json settings = co_await reading;
        const QString word = firstOf(o.provider, record ? std::optional<QString>(record->provider()) : std::nullopt)
                                 .value_or(QString())
                                 .toLower();
        QString model = firstOf(o.model, record ? std::optional<QString>(record->model()) : std::nullopt)
                            .value_or(QString())
                            .trimmed();
        const bool usingLlm2 = word == QLatin1String("llm2");
        const auto entry = [&](const char* key) -> std::optional<QString> {
            if (!settings.is_object() || !settings.contains(key) || !settings[key].is_string()) return std::nullopt;
            return QString::fromStdString(settings[key].get<std::string>());
        };
        const auto serverProvider = entry(usingLlm2 ? "provider2" : "provider");
        const auto serverModel = entry(usingLlm2 ? "model2" : "model");
        const bool customEmbedded = word == QLatin1String("embedded") && !model.isEmpty();
        if (customEmbedded) {
            auto resolving = _resolveRemoteEmbeddedModel(client, model);
            model = co_await resolving;
        } else if (model.isEmpty()) {
            model = !blank(serverModel) ? *serverModel : QStringLiteral("remote-model");
        }
        const auto baseUrl = firstOf(o.baseUrl, record ? record->baseUrl() : std::nullopt);
        const QString proxy = serverUrl + (usingLlm2 ? QStringLiteral("/api/v1/llm2") : QStringLiteral("/api/v1/llm"));
        const bool wordNamesProvider = !word.isEmpty() && word != QLatin1String("none") &&
                                       word != QLatin1String("llm") && word != QLatin1String("llm2");
        OpenAICompatibleTargets targets;
        targets.targetProvider = wordNamesProvider ? word : serverProvider.value_or(QString());
        targets.targetBaseUrl = baseUrl;
        targets.targetApiKey = key;
        co_await llm->initializeOpenAICompatible(serverKey, proxy, model, targets);
        log.debug(QStringLiteral("[ActiveTask] Server mode — LLM proxy: %1, model: %2%3")
                      .arg(proxy, model, customEmbedded ? QStringLiteral(" (custom embedded override)") : QString()));
        co_return;
    }

    auto& settings = LlmSettingsService::instance();
    std::optional<QString> provider =
        firstOf(o.provider, record ? std::optional<QString>(record->provider()) : std::nullopt);
    std::optional<QString> model = firstOf(o.model, record ? std::optional<QString>(record->model()) : std::nullopt);
    std::optional<QString> key = firstOf(o.apiKey, record ? record->apiKey() : std::nullopt);
    std::optional<QString> baseUrl = firstOf(o.baseUrl, record ? record->baseUrl() : std::nullopt);
    bool native = record ? record->useNativeToolCall() : settings.useNativeToolCall();

    if (provider && provider->toLower() == QLatin1String("llm2")) {
        provider = configKey(settings.provider2());
        if (blank(model)) model = settings.model2();
        if (blank(key)) key = settings.apiKey2();
        if (blank(baseUrl)) baseUrl = settings.baseUrl2();
        native = settings.useNativeToolCall2();
    }
    if (blank(provider)) {
        provider = configKey(settings.provider());
        model = settings.model();
        native = settings.useNativeToolCall();
        baseUrl = settings.baseUrl();
        key = settings.apiKey();
    }
    const LlmProvider mapped = llmProviderFromConfigKey(provider);
    if (mapped != LlmProvider::none) {
        if (blank(key)) key = settings.getApiKeyForProvider(mapped);
        if (blank(baseUrl)) baseUrl = settings.getBaseUrlForProvider(mapped);
    }
    const QString word = provider.value_or(QString()).toLower();
    if (word.isEmpty() || word == QLatin1String("none")) co_return;

    const auto extra = record ? record->extraParams() : Json::object();
    const auto extraValue = [&](const char* name) { return extra.is_object() ? extra.value(name, Json()) : Json(); };
    const std::optional<std::int64_t> maxTokens =
        o.maxTokens
            ? o.maxTokens
            : (record && record->maxTokens() > 0 ? std::optional<std::int64_t>(record->maxTokens()) : std::nullopt);
    const auto maxToolOutput = o.maxToolOutputSize ? o.maxToolOutputSize : intOf(extraValue("max_tool_output_size"));
    const auto warning =
        o.tokenWarningThreshold ? o.tokenWarningThreshold : intOf(extraValue("token_warning_threshold"));

    try {
        const QString keyText = key.value_or(QString());
        if (word == QLatin1String("gemini") || word == QLatin1String("google")) {
            co_await llm->initializeGemini(keyText, orDefault(model, "gemini-3.8-flash"));
        } else if (word == QLatin1String("openai")) {
            co_await llm->initializeOpenAI(keyText, orDefault(model, "gpt-5-mini"));
        } else if (word == QLatin1String("claude") || word == QLatin1String("anthropic")) {
            co_await llm->initializeClaude(keyText, orDefault(model, "claude-sonnet-4.5"));
        } else if (word == QLatin1String("mistral")) {
            const QString base = baseUrl && !baseUrl->trimmed().isEmpty() ? baseUrl->trimmed()
                                                                          : QStringLiteral("https://api.mistral.ai/v1");
            co_await llm->initializeOpenAICompatible(key, base, orDefault(model, "mistral-large"));
        } else if (word == QLatin1String("ollama")) {
            const QString base = blank(baseUrl) ? QString::fromLatin1(kDefaultOllamaUrl) : *baseUrl;
            co_await llm->initializeOllama(base, orDefault(model, "llama3.1:latest"), key, native);
        } else if (word == QLatin1String("openai_compatible") || word == QLatin1String("openaicompatible")) {
            const QString url = baseUrl.value_or(QString());
            co_await llm->initializeOpenAICompatible(key, url, model.value_or(QStringLiteral("local-model")));
        } else if (word == QLatin1String("embedded")) {
            if (!blank(model)) {
                auto& models = EmbeddedModelManager::instance();
                auto locating = models.fullPathForFilename(*model);
                const QString path = co_await locating;
                if (!QFileInfo(path).isFile())
                    throw std::runtime_error(
                        QStringLiteral("Embedded model file not found: %1\nPlease re-download the model in Settings "
                                       "→ On-device models.")
                            .arg(*model)
                            .toStdString());
                auto layers = models.getGpuLayers(*model);
                const int gpuLayers = co_await layers;
                std::weak_ptr<Preparation> weak = p;
                const std::function<void(double)> onProgress = [this, weak](double fraction) {
                    const auto prep = weak.lock();
                    const QString status = fraction > 0 ? L::of().modelLoadingPercent().arg(std::lround(fraction * 100))
                                                        : L::of().runLoadingModel();
                    _update(prep, {.statusMessage = status, .loadingProgress = fraction});
                };
                co_await llm->initializeEmbedded(gpuLayers, path, onProgress);
                _update(p, {.clearLoadingProgress = true});
            }
        } else {
            log.debug(QStringLiteral("[ActiveTask] Unsupported LLM provider: ") + word);
        }

        const LlmProvider resolved =
            llmProviderFromConfigKey(word == QLatin1String("google")             ? QStringLiteral("gemini")
                                     : word == QLatin1String("anthropic")        ? QStringLiteral("claude")
                                     : word == QLatin1String("openaicompatible") ? QStringLiteral("openai_compatible")
                                                                                 : word);
        bool multiModal = false;
        const Json recordFlag = extraValue("is_multi_modal");
        if (o.isMultiModal) multiModal = *o.isMultiModal;
        else if (recordFlag.is_boolean()) multiModal = recordFlag.get<bool>();
        else if (recordFlag.is_number_integer()) multiModal = recordFlag.get<std::int64_t>() != 0;
        else if (provider && provider->toLower() == QLatin1String("llm2")) multiModal = settings.isMultiModal2();
        else if (resolved == LlmProvider::embedded || resolved != settings.provider())
            multiModal = LlmSettingsService::detectDefaultMultiModal(resolved, model.value_or(QString()));
        else multiModal = settings.isMultiModal();
        llm->setIsMultiModal(multiModal);
        llm->setEnable2ndStageToolFiltering(settings.enable2ndStageToolFiltering().value_or(!settings.isSlm()));
        llm->setToolFilteringLlmSource(settings.toolFilteringLlmSource());
        llm->applySessionLimits(maxTokens, maxToolOutput, warning);
        log.debug(QStringLiteral("[ActiveTask] LLM configured: %1 / %2 (isMultiModal: %3)")
                      .arg(word, model.value_or(QString()), multiModal ? "true" : "false"));
    } catch (...) {
        log.debug(QStringLiteral("[ActiveTask] LLM config failed: ") + mcp_core::errorText(std::current_exception()));
        throw;
    }
}

// ---------------------------------------------------------- the tool servers

QCoro::Task<void> ActiveTaskNotifier::_connectExternalMcps(std::shared_ptr<MultiMCPManager> manager, WorkflowTask task,
                                                           PreparationPtr p) {
    auto& settings = ExternalToolsSettingsService::instance();
    try {
        if (!settings.isLoaded()) co_await settings.load();
    } catch (...) {
        log.debug(QStringLiteral("[ActiveTask] Remote server settings not loaded: ") +
                  mcp_core::errorText(std::current_exception()));
    }
    if (p && p->disposed) co_return;

    for (const auto& server : task.mcpTools()) {
        QString base = server.serverUrl().trimmed();
        while (base.endsWith(QLatin1Char('/'))) base.chop(1);
        QString endpoint = server.mcpEndpoint().trimmed();
        if (endpoint.isEmpty()) endpoint = QStringLiteral("/mcp");
        if (!endpoint.startsWith(QLatin1Char('/'))) endpoint.prepend(QLatin1Char('/'));
        const bool named = server.name() && !server.name()->trimmed().isEmpty();
        const QString who = named ? *server.name() : hostOf(base);

        bool connected = false;
        for (int attempt = 1; attempt <= 2 && !connected; ++attempt) {
            QString failure;
            bool timedOut = false;
            try {
                const auto resolved = settings.resolveSmitheryEndpoint(base, server.apiKey());
                QUrl url(resolved.url, QUrl::StrictMode);
                if (url.isValid() && !url.path().toLower().endsWith(QLatin1String("/mcp")))
                    url.setPath(url.path() + endpoint);
                const QString address = url.toString(QUrl::FullyEncoded);
                auto client = std::make_shared<MCPClient>(address, resolved.bearerToken);
                if (p) p->track(client);
                auto connecting = connectSource(client);
                const auto done = co_await mcp_core::awaitWithin(std::move(connecting), _options.remoteConnectLimit);
                if (p && p->disposed) co_return;
                if (!done) {
                    client->dispose();
                    timedOut = true;
                    throw mcp_core::NamedError("TimeoutException",
                                               ("[ActiveTask] Timeout connecting to MCP: " + who).toStdString());
                }
                const QString id = named ? *server.name() : url.host();
                manager->registerClient(MCPClientDef{id, client, server.name()});
                connected = true;
                log.debug(QStringLiteral("[ActiveTask] Connected to MCP: ") + who);

                const auto tools = client->availableTools();
                if (!tools.empty()) {
                    QStringList names;
                    std::vector<Json> schemas;
                    for (const auto& tool : tools) {
                        names << tool.name();
                        schemas.push_back(tool.toJson());
                    }
                    // Only a server the user selected learns its tools; a task's
                    // own servers and keys never enter the global selection.
                    const auto selected = settings.selectedServers();
                    const auto it = std::find_if(selected.begin(), selected.end(), [&](const McpToolConfig& s) {
                        return s.serverUrl() == server.serverUrl();
                    });
                    if (it != selected.end() && it->discoveredTools() != names) {
                        McpToolConfig::Changes changes;
                        changes.discoveredTools = names;
                        changes.discoveredToolSchemas = schemas;
                        co_await settings.upsertSelectedServer(it->copyWith(changes));
                    }
                }
            } catch (...) {
                failure = withoutKey(mcp_core::errorText(std::current_exception()), server.apiKey());
            }
            if (p && p->disposed) co_return;
            if (failure.isEmpty()) continue;
            if (!connected && attempt == 1 && base.toLower().contains(kSmitheryDomain) && !timedOut &&
                !failure.toLower().contains(QLatin1String("timeoutexception"))) {
                log.debug(QStringLiteral("[ActiveTask] MCP %1 failed (attempt 1): %2 — invalidating Smithery "
                                         "connection and retrying…")
                              .arg(who, failure));
                try {
                    co_await settings.invalidateSmitheryConnection(base);
                } catch (...) {}
                if (p && p->disposed) co_return;
            } else {
                log.debug(QStringLiteral("[ActiveTask] Failed MCP %1: %2").arg(who, failure));
            }
            if (connected) break;
        }
    }
}

QCoro::Task<void> ActiveTaskNotifier::_connectInternalMcps(std::shared_ptr<MultiMCPManager> manager, WorkflowTask task,
                                                           PreparationPtr p) {
    auto& registry = InternalMcpRegistry::instance();
    auto& sources = DataSourcesSettingsService::instance();
    try {
        if (!sources.isLoaded()) co_await sources.load();
    } catch (...) {
        log.debug(QStringLiteral("[ActiveTask] Data source settings not loaded: ") +
                  mcp_core::errorText(std::current_exception()));
    }
    if (p && p->disposed) co_return;
    const std::weak_ptr<Preparation> weak = p;

    // Initialises and connects within the limits; a missed limit is logged
    // and the server is registered anyway, its tools refreshed once the
    // initialisation ends (unless the context is gone by then).
    auto start = [this, weak](InternalMcpServerPtr server, Json params, QString id, QString label, QString type,
                              bool quiet) -> QCoro::Task<std::shared_ptr<InternalMcpClientAdapter>> {
        auto box = std::make_shared<std::optional<std::exception_ptr>>();
        auto initializing = initializeServer(server, std::move(params));
        // Runs on by itself; its end is watched through `finished`.
        struct Watch {
            bool done = false;
            std::exception_ptr error;
            std::function<void()> onDone;
        };
        auto watch = std::make_shared<Watch>();
        auto runner = [](QCoro::Task<bool> t, std::shared_ptr<Watch> w) -> QCoro::Task<bool> {
            try {
                co_await t;
            } catch (...) {
                w->error = std::current_exception();
            }
            w->done = true;
            if (w->onDone) {
                auto f = std::move(w->onDone);
                f();
            }
            co_return true;
        };
        auto running = runner(std::move(initializing), watch);
        const auto initialized = co_await mcp_core::awaitWithin(std::move(running), _options.serverInitLimit);
        if (!initialized && !quiet)
            log.debug(QStringLiteral("[ActiveTask] Timeout initializing internal MCP: ") + type);
        if (initialized && watch->error) std::rethrow_exception(watch->error);

        auto adapter = std::make_shared<InternalMcpClientAdapter>(server);
        if (auto prep = weak.lock()) prep->track(adapter);
        auto connecting = connectSource(adapter);
        const auto connected = co_await mcp_core::awaitWithin(std::move(connecting), _options.serverConnectLimit);
        if (!connected && !quiet)
            log.debug(QStringLiteral("[ActiveTask] Timeout connecting internal MCP adapter: ") + type);
        const auto prep = weak.lock();
        if (!prep || prep->disposed) co_return adapter;
        prep->manager->registerClient(MCPClientDef{id, adapter, label});
        log.debug(QStringLiteral("[ActiveTask] Internal MCP ready: %1 (%2 tools)")
                      .arg(server->displayName())
                      .arg(adapter->availableTools().size()));
        if (adapter->availableTools().empty()) {
            std::weak_ptr<InternalMcpClientAdapter> weakAdapter = adapter;
            std::weak_ptr<Watch> weakWatch = watch;
            auto refresh = [weak, weakAdapter, type, weakWatch] {
                const auto prepNow = weak.lock();
                const auto a = weakAdapter.lock();
                const auto watch = weakWatch.lock();
                if (!prepNow || prepNow->disposed || !a || !watch) return;
                if (watch->error) {
                    log.debug(QStringLiteral("[ActiveTask] Background MCP init error: %1: %2")
                                  .arg(type, mcp_core::errorText(watch->error)));
                    return;
                }
                a->refreshTools();
                if (!a->availableTools().empty())
                    log.debug(QStringLiteral("[ActiveTask] Background MCP init complete: %1 (%2 tools)")
                                  .arg(type)
                                  .arg(a->availableTools().size()));
            };
            if (watch->done) refresh();
            else watch->onDone = std::move(refresh);
        }
        co_return adapter;
    };

    if (!toolboxDisabled(task)) {
        try {
            auto server = registry.create(QStringLiteral("toolbox"));
            if (server) {
                auto starting = start(server, Json{{"timezone", "local"}}, QStringLiteral("internal_toolbox"),
                                      server->displayName(), QStringLiteral("toolbox"), true);
                co_await starting;
            }
        } catch (...) {
            log.debug(QStringLiteral("[ActiveTask] Failed internal MCP toolbox: ") +
                      mcp_core::errorText(std::current_exception()));
        }
        if (p && p->disposed) co_return;
    }

    const auto mode = _serverMode();
    for (const auto& entry : task.internalMcps()) {
        const QString type = entry.mcpType();
        if (!entry.enabled() || type == QLatin1String("toolbox")) continue;
        try {
            const bool bridge = type == QLatin1String("ssh") || type == QLatin1String("js_bridge") ||
                                type == QLatin1String("py_bridge") || type == QLatin1String("ps_bridge");
            const QString registryId = type.startsWith(QLatin1String("gh_mcp_")) ? type.mid(7).trimmed() : QString();
            if (mode.isRemote() && (!registryId.isEmpty() || bridge)) {
                const QString serverId = bridge ? type : registryId;
                QString serverUrl = mode.serverUrl.trimmed();
                while (serverUrl.endsWith(QLatin1Char('/'))) serverUrl.chop(1);
                norbrel_api::ServerApiClient client(
                    serverUrl, mode.apiKey.isEmpty() ? std::nullopt : std::optional<QString>(mode.apiKey));
                const Json params = bridge && entry.initParams().is_object() ? entry.initParams() : Json::object();
                auto proxy = std::make_shared<ServerMcpProxyClient>(client, serverId, params);
                if (p) p->track(proxy);
                co_await proxy->connect();
                if (p && p->disposed) co_return;
                const QString label =
                    entry.label() ? *entry.label() : (bridge ? type : QStringLiteral("Remote MCP (%1)").arg(serverId));
                manager->registerClient(MCPClientDef{QStringLiteral("remote_") + serverId, proxy, label});
                if (bridge)
                    log.debug(QStringLiteral("[ActiveTask] Remote %1 MCP ready (%2 tools)")
                                  .arg(type)
                                  .arg(proxy->availableTools().size()));
                else
                    log.debug(QStringLiteral("[ActiveTask] Remote MCP ready: %1 (%2 tools)")
                                  .arg(serverId)
                                  .arg(proxy->availableTools().size()));
                continue;
            }
            if (!registry.isRegistered(type)) {
                log.debug(QStringLiteral("[MCP Registry] Unknown MCP type: ") + type);
                log.debug(QStringLiteral("[ActiveTask] Unknown internal MCP type: ") + type);
                continue;
            }
            auto server = registry.create(type);
            if (!server) continue;
            Json params = entry.initParams().is_object() ? entry.initParams() : Json::object();
            if (type == QLatin1String("gmail") || type == QLatin1String("google_calendar")) {
                const auto expiry = sources.gmailTokenExpiry();
                const auto now = mcp_core::Clock::instance().now();
                if (!expiry || now.microsSinceEpoch() > expiry->microsSinceEpoch() - 60LL * 1000000) {
                    auto refreshing = sources.refreshGmailAccessToken();
                    const Json outcome = co_await refreshing;
                    if (p && p->disposed) co_return;
                    if (!(outcome.is_object() && outcome.value("success", false) == true))
                        log.debug(QStringLiteral("[ActiveTask] Google token refresh failed before MCP init: ") +
                                  (outcome.is_object() ? jsonText(outcome.value("error", Json())) : QString()));
                }
                const QString token = sources.gmailAccessToken().trimmed();
                if (!token.isEmpty()) params["accessToken"] = token.toStdString();
                if (type == QLatin1String("gmail") &&
                    (!params.contains("userId") || params["userId"].is_null() ||
                     (params["userId"].is_string() &&
                      QString::fromStdString(params["userId"].get<std::string>()).trimmed().isEmpty())))
                    params["userId"] = "me";
            }
            if (type == QLatin1String("document") || type == QLatin1String("website_search")) {
                const QString strategy = jsonText(params.value("indexingStrategy", Json())).trimmed().toLower();
                if (strategy != QLatin1String("before_first_run")) {
                    params["indexingStrategy"] = "before_first_run";
                    log.debug(QStringLiteral("[ActiveTask] Overriding %1 indexingStrategy to before_first_run for "
                                             "interactive mode")
                                  .arg(type));
                }
            }
            const QString label = entry.label() ? *entry.label() : server->displayName();
            auto starting = start(server, std::move(params), QStringLiteral("internal_") + type, label, type, false);
            co_await starting;
        } catch (...) {
            log.debug(QStringLiteral("[ActiveTask] Failed internal MCP %1: %2")
                          .arg(type, mcp_core::errorText(std::current_exception())));
        }
        if (p && p->disposed) co_return;
    }
}

// ---------------------------------------------------------- the system prompt

QString ActiveTaskNotifier::_stripGeneratedCapabilitiesBlock(const QString& text) {
    const QString t = text.trimmed();
    const int at = t.indexOf(kCapabilities);
    return at < 0 ? t : trimmedEnd(t.left(at));
}

QString ActiveTaskNotifier::_stripToolSkillsSection(const QString& text) {
    QString t = text.trimmed();
    for (const QString& heading : {kHintsHeading, kOldHintsHeading}) {
        int at = t.indexOf(QStringLiteral("\n\n") + heading);
        if (at < 0) at = t.indexOf(QStringLiteral("\n") + heading);
        if (at >= 0) t = trimmedEnd(t.left(at));
        else if (t.startsWith(heading)) t.clear();
    }
    return t;
}

QString ActiveTaskNotifier::_withFormatInstruction(const QString& text) {
    const QString t = text.trimmed();
    if (t.contains(kFormatInstruction)) return t;
    return t.isEmpty() ? kFormatInstruction : t + QStringLiteral("\n\n") + kFormatInstruction;
}

namespace {

// The allowed tool names of the task's steps; none when every tool is.
std::optional<QSet<QString>> stepTools(const WorkflowTask& task) {
    bool any = false;
    QSet<QString> names;
    for (const auto& step : norbrel_api::parseWorkflowSteps(task.prompt()))
        if (step.enabledToolNames()) {
            any = true;
            for (const auto& name : *step.enabledToolNames()) names.insert(name);
        }
    if (!any) return std::nullopt;
    return names;
}

QString hintLines(const std::vector<FunctionHint>& hints, bool compact, bool dropEmpty) {
    QStringList lines;
    for (const auto& hint : hints) {
        const QString& text = compact ? hint.skillTextSlm() : hint.skillText();
        if (dropEmpty && text.trimmed().isEmpty()) continue;
        lines << QStringLiteral("• ") + hint.toolName() + QStringLiteral(": ") + text;
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

QCoro::Task<QString> ActiveTaskNotifier::_buildEffectiveSystemPrompt(WorkflowTask task, bool compact) {
    const auto o = _overrides.value_or(TaskLlmOverrides{});
    const QString given = firstOf(o.systemPrompt, task.systemPrompt()).value_or(QString()).trimmed();
    QString prompt = _stripToolSkillsSection(_stripGeneratedCapabilitiesBlock(given));

    std::optional<QString> skillId = o.skillDefId;
    if (!skillId && !task.agents().empty()) skillId = task.agents().front().skillDefId();
    QString skillText = o.wizardSkillText.value_or(QString()).trimmed();
    if (skillText.isEmpty() && !blank(skillId)) {
        try {
            auto reading = SkillDefDatabaseService::instance().getSkill(*skillId);
            const auto skill = co_await reading;
            if (skill) skillText = skill->skillDef().trimmed();
        } catch (...) {
            log.debug(QStringLiteral("[ActiveTask] Could not load skill %1: %2")
                          .arg(*skillId, mcp_core::errorText(std::current_exception())));
        }
    }
    if (!skillText.isEmpty() && !prompt.contains(skillText)) prompt = appendPart(prompt, skillText);

    auto& registry = InternalMcpRegistry::instance();
    const bool toolboxOff = toolboxDisabled(task);
    if (!compact) {
        if (!toolboxOff)
            if (const auto toolbox = registry.create(QStringLiteral("toolbox"))) {
                const QString text = toolbox->defaultSystemPrompt().trimmed();
                if (!text.isEmpty()) prompt = appendPart(prompt, text);
            }
        prompt = _withFormatInstruction(prompt);
    }

    const auto allowed = stepTools(task);

    QStringList notes;
    bool web = false;
    for (const auto& entry : task.internalMcps()) {
        if (!entry.enabled()) continue;
        for (const auto& note : kNotes)
            if (entry.mcpType() == QLatin1String(note.type))
                notes << QString::fromUtf8(compact ? note.compact : note.full);
        if (entry.mcpType() == QLatin1String("website_search") || entry.mcpType() == QLatin1String("web_search"))
            web = true;
    }
    if (web)
        notes << (compact ? QStringLiteral("No generic link placeholders. Always show title + URL.")
                          : QStringLiteral("Never output generic placeholders like \"Link\". Show readable title plus "
                                           "absolute URL."));
    if (!notes.isEmpty())
        prompt = appendPart(prompt, kCapabilities + QStringLiteral("\n- ") + notes.join(QStringLiteral("\n- ")));

    const bool hintsEnabled = !compact || given.contains(QLatin1Char('\n')) || given.size() > 50;
    if (hintsEnabled) {
        try {
            QStringList names;
            const auto add = [&](const InternalMcpServerPtr& server) {
                if (!server) return;
                for (const auto& tool : server->tools())
                    if (!allowed || allowed->contains(tool.name)) names << tool.name;
            };
            for (const auto& entry : task.internalMcps())
                if (entry.enabled() && entry.mcpType() != QLatin1String("toolbox") &&
                    registry.isRegistered(entry.mcpType()))
                    add(registry.create(entry.mcpType()));
            if (!toolboxOff) add(registry.create(QStringLiteral("toolbox")));
            if (!names.isEmpty()) {
                auto reading = FunctionHintDatabaseService::instance().getEnabledForTools(names);
                const auto hints = co_await reading;
                if (!hints.empty()) {
                    const QString lines = hintLines(hints, compact, false);
                    const QString base = prompt.trimmed();
                    prompt = base.isEmpty() ? kHintsHeading + QLatin1Char('\n') + lines
                                            : base + QStringLiteral("\n\n") + kHintsHeading + QLatin1Char('\n') + lines;
                }
            }
        } catch (...) {
            log.debug(QStringLiteral("[ActiveTask] Failed to inject Tool Hints (non-fatal): ") +
                      mcp_core::errorText(std::current_exception()));
        }
    }
    co_return prompt;
}

QCoro::Task<std::optional<QString>> ActiveTaskNotifier::_withRemoteToolHints(std::optional<QString> current,
                                                                             std::shared_ptr<MultiMCPManager> manager,
                                                                             WorkflowTask task, bool compact) {
    const auto o = _overrides.value_or(TaskLlmOverrides{});
    const QString given = firstOf(o.systemPrompt, task.systemPrompt()).value_or(QString()).trimmed();
    const bool hintsEnabled = !compact || given.contains(QLatin1Char('\n')) || given.size() > 50;
    if (!hintsEnabled) co_return std::nullopt;
    try {
        const auto allowed = stepTools(task);
        QStringList names;
        for (const auto& def : manager->clients())
            for (const auto& tool : def.availableTools())
                if (!allowed || allowed->contains(tool.name())) names << tool.name();
        if (names.isEmpty()) co_return std::nullopt;
        auto reading = FunctionHintDatabaseService::instance().getEnabledForTools(names);
        const auto hints = co_await reading;
        const QString lines = hintLines(hints, compact, true);
        if (lines.isEmpty()) co_return std::nullopt;
        const QString base = current.value_or(QString()).trimmed();
        if (base.contains(kHintsHeading)) co_return base + QLatin1Char('\n') + lines;
        co_return base.isEmpty() ? kHintsHeading + QLatin1Char('\n') + lines
                                 : base + QStringLiteral("\n\n") + kHintsHeading + QLatin1Char('\n') + lines;
    } catch (...) {
        log.debug(QStringLiteral("[ActiveTask] Failed to inject external Tool Hints (non-fatal): ") +
                  mcp_core::errorText(std::current_exception()));
    }
    co_return std::nullopt;
}

} // namespace norbrel
