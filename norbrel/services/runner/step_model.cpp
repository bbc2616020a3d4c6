// The model of one agent step: the on-device load, the gateway set-up with
// the small-model and image decisions, and the DNS warm-up of the model host.
#include "mcp_core/agents/async_wait.h"
#include "mcp_core/utils/address_class.h"
#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/ip_address.h"
#include "norbrel/models/llm_provider.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/services/llm/llm_service.h"
#include "norbrel/services/llm/on_device_usage.h"
#include "norbrel/services/llm/openai_path.h"
#include "norbrel/services/llm/path_support.h"
#include "norbrel/services/llm/provider_path.h"
#include "norbrel/services/runner/task_runner_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/utils/app_logger.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>
#include <QtConcurrent>

#include <atomic>
#include <stdexcept>

namespace norbrel {

using mcp_core::Json;
using norbrel_api::TaskLlmConfig;
using namespace std::chrono_literals;

namespace {

std::atomic<bool> g_backgroundContext{false};

bool isLlm2Word(const QString& word) { return word.compare(QLatin1String("llm2"), Qt::CaseInsensitive) == 0; }

// The words the gateway configures a provider for (it compares lower-cased).
bool isKnownProviderWord(const QString& word) {
    static const QStringList known = {QStringLiteral("gemini"),           QStringLiteral("google"),
                                      QStringLiteral("openai"),           QStringLiteral("claude"),
                                      QStringLiteral("anthropic"),        QStringLiteral("ollama"),
                                      QStringLiteral("mistral"),          QStringLiteral("openai_compatible"),
                                      QStringLiteral("openaicompatible"), QStringLiteral("embedded")};
    return known.contains(word.toLower());
}

std::optional<bool> boolEntry(const std::optional<TaskLlmConfig>& config, const char* key) {
    if (!config || !config->extraParams().is_object()) return std::nullopt;
    const auto it = config->extraParams().find(key);
    if (it == config->extraParams().end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

// The record's "is_multi_modal": a flag, or an integer read as true unless 0.
std::optional<bool> multiModalEntry(const std::optional<TaskLlmConfig>& config) {
    if (!config || !config->extraParams().is_object()) return std::nullopt;
    const auto it = config->extraParams().find("is_multi_modal");
    if (it == config->extraParams().end()) return std::nullopt;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number_integer()) return it->get<std::int64_t>() != 0;
    return std::nullopt;
}

QString quoted(const QString& s) { return QLatin1Char('"') + s + QLatin1Char('"'); }

// The stored preferences a provider set-up reads besides its parameters.
Json generationPreferences() {
    Json out = Json::object();
    const auto store = PreferencesStore::instance();
    for (const char* key : {"llm_temperature", "llm_max_tokens", "llm_max_tool_output_chars", "llm_hide_think_blocks",
                            "llm_use_simplified_prompts"})
        if (auto v = store->value(QString::fromLatin1(key))) out[key] = std::move(*v);
    return out;
}

} // namespace

struct TaskRunnerService::GatewaySetUp {
    std::weak_ptr<LLMService> gateway;
    // What the set-up was asked for.
    QString word;
    QString model;
    std::optional<QString> key;
    std::optional<QString> baseUrl;
    bool native = true;
    Json preferences;
    // What the gateway was left with; anything else since means somebody
    // changed it, and the next step sets it up again.
    LLMProvider provider = LLMProvider::none;
    QString gatewayModel;
    std::optional<QString> gatewayBaseUrl;

    bool sameAs(const GatewaySetUp& o) const {
        return word == o.word && model == o.model && key == o.key && baseUrl == o.baseUrl && native == o.native &&
               preferences == o.preferences;
    }
    bool stillOn(const LLMService& llm) const {
        const auto held = gateway.lock();
        return held.get() == &llm && llm.provider() == provider && llm.model() == gatewayModel &&
               llm.baseUrl() == gatewayBaseUrl;
    }
};

TaskRunnerService::TaskRunnerService() : TaskRunnerService(Options{}) {}
TaskRunnerService::TaskRunnerService(Options options) : _options(std::move(options)) {}

bool isBackgroundRunnerContext() { return g_backgroundContext.load(); }
void setBackgroundRunnerContext(bool value) { g_backgroundContext.store(value); }

// ---- model choice ----

QCoro::Task<void> TaskRunnerService::configureLlmFromParams(std::optional<QString> apiKey,
                                                            std::optional<QString> baseUrl,
                                                            std::shared_ptr<LLMService> llm, QString model,
                                                            QString providerWord, bool useNativeToolCall) {
    co_await llm->initializeFromParams(std::move(apiKey), std::move(baseUrl), std::move(model), std::move(providerWord),
                                       useNativeToolCall);
}

QCoro::Task<void> TaskRunnerService::_configureLlm(std::shared_ptr<LLMService> llm, WorkflowTask task,
                                                   std::optional<Agent> executor) {
    const std::shared_ptr<SetUpMemory> setUps = _setUps; // `this` is not used after a wait
    // The agent's record replaces the task's as a whole; fields are not merged.
    const std::optional<TaskLlmConfig> record =
        executor && executor->llmConfig() ? executor->llmConfig() : task.llmConfig();
    std::optional<QString> word, model, key, baseUrl;
    if (record) {
        word = record->provider();
        model = record->model();
        key = record->apiKey();
        baseUrl = record->baseUrl();
    }

    auto& settings = LlmSettingsService::instance();
    if (!settings.isLoaded()) co_await settings.load();
    bool native = settings.useNativeToolCall();

    if (!word || word->isEmpty()) {
        // LLM 1 as a whole: the record's own key and base URL are not used.
        word = configKey(settings.provider());
        model = settings.model();
        key = settings.apiKey();
        baseUrl = settings.baseUrl();
    } else if (isLlm2Word(*word)) {
        word = configKey(settings.provider2());
        if (!record->model().isEmpty()) model = record->model();
        else model = settings.model2();
        key = settings.apiKey2(); // always LLM 2's
        if (record->baseUrl()) baseUrl = record->baseUrl();
        else if (!settings.baseUrl2().isEmpty()) baseUrl = settings.baseUrl2();
        else baseUrl = std::nullopt;
        native = settings.useNativeToolCall2();
    }

    if (word->isEmpty() || *word == QLatin1String("none")) {
        // Keeps whatever an earlier step configured; on the first step the run
        // then fails as having no model.
        log.debug(QStringLiteral("[TaskRunner] No model for this step (provider ") + quoted(*word) +
                  QStringLiteral("); the gateway keeps its set-up"));
        co_return;
    }

    if (!isKnownProviderWord(*word)) {
        log.debug(QStringLiteral("[TaskRunner] LLM config failed: unknown provider ") + quoted(*word));
        setUps->last.reset();
        llm->installProviderPath(LLMProvider::none, nullptr, QString());
    } else {
        GatewaySetUp wanted;
        wanted.gateway = llm;
        wanted.word = *word;
        wanted.model = model.value_or(QString());
        wanted.key = key;
        wanted.baseUrl = baseUrl;
        wanted.native = native;
        wanted.preferences = generationPreferences();
        // The on-device provider is set up every time: its set-up is what
        // holds the loaded model for the gateway, which each step gives back.
        const bool kept = setUps->last && word->toLower() != QLatin1String("embedded") &&
                          setUps->last->sameAs(wanted) && setUps->last->stillOn(*llm);
        if (kept) {
            log.debug(QStringLiteral("[TaskRunner] Same model as the previous step; the gateway keeps its set-up"));
        } else {
            setUps->last.reset();
            bool configured = false;
            try {
                co_await configureLlmFromParams(key, baseUrl, llm, wanted.model, *word, native);
                configured = true;
            } catch (const std::exception& e) {
                log.debug(QStringLiteral("[TaskRunner] LLM config failed: ") + mcp_core::errorText(e));
                // Not the previous step's model: this step asked for another one.
                llm->installProviderPath(LLMProvider::none, nullptr, QString());
            }
            if (configured && llm->provider() != LLMProvider::none) {
                wanted.provider = llm->provider();
                wanted.gatewayModel = llm->model();
                wanted.gatewayBaseUrl = llm->baseUrl();
                setUps->last = std::make_shared<GatewaySetUp>(std::move(wanted));
            }
        }
    }

    // Second-stage tool filtering.
    const auto filtering = settings.enable2ndStageToolFiltering();
    llm->setEnable2ndStageToolFiltering(filtering.has_value() ? *filtering : !settings.isSlm());
    llm->setToolFilteringLlmSource(settings.toolFilteringLlmSource());

    // Small-model mode, decided by the task's own record.
    const auto& taskRecord = task.llmConfig();
    bool isSlm = false;
    if (!taskRecord) isSlm = settings.isSlm();
    else if (isLlm2Word(taskRecord->provider())) isSlm = settings.isSlm2();
    else isSlm = boolEntry(taskRecord, "is_slm").value_or(false);
    const QString effectiveModel = record && !record->model().isEmpty() ? record->model() : model.value_or(QString());
    if (!effectiveModel.isEmpty() && _isSmallModelByName(effectiveModel)) isSlm = true;
    if (isSlm && !llm->useSimplifiedPrompts()) llm->setUseSimplifiedPrompts(true); // never switched off here
    log.debug(
        QStringLiteral("[TaskRunner] SLM detection: isSlm=%1 useSimplifiedPrompts=%2 effectiveModel=%3 provider=%4")
            .arg(isSlm ? QStringLiteral("true") : QStringLiteral("false"),
                 llm->useSimplifiedPrompts() ? QStringLiteral("true") : QStringLiteral("false"), effectiveModel,
                 *word));

    // Images.
    bool multiModal = false;
    if (const auto entry = multiModalEntry(taskRecord)) {
        multiModal = *entry;
    } else if (isLlm2Word(*word)) {
        multiModal = settings.isMultiModal2();
    } else {
        const LlmProvider provider = llmProviderFromConfigKey(*word);
        const QString m = model.value_or(QString());
        if (provider == LlmProvider::embedded) multiModal = LlmSettingsService::detectDefaultMultiModal(provider, m);
        else if (provider == settings.provider()) multiModal = settings.isMultiModal();
        else multiModal = LlmSettingsService::detectDefaultMultiModal(provider, m);
    }
    llm->setIsMultiModal(multiModal);
}

bool TaskRunnerService::_isSmallModelByName(const QString& name) {
    const QString n = name.toLower();
    static const QRegularExpression family(QStringLiteral(R"(\b(phi|tiny|nano|tinyllama)\b)"));
    static const QRegularExpression size(QStringLiteral(R"([:\-_](\d+(?:\.\d+)?)b\b)"));
    if (family.match(n).hasMatch()) return true;
    if (n.contains(QLatin1String(":mini")) || n.contains(QLatin1String("-mini"))) return true;
    const auto m = size.match(n); // only the first size tag counts
    if (!m.hasMatch()) return false;
    bool ok = false;
    const double billions = m.captured(1).toDouble(&ok);
    return ok && billions <= 14.0;
}

// ---- on-device model ----

struct TaskRunnerService::OnDeviceLoad {
    mcp_core::CancelToken cancel; // fired when the run stops waiting
    bool abandoned = false;       // the run no longer waits for this load
    QString busyWith;             // while the load waits for another model to be free: that model's file
    QString wanted;               // the model's name, as the task gives it
};

namespace {

// The wait for another model to be free has no limit of its own when the
// run's one limit bounds the whole load: the run cancels it.
constexpr std::chrono::milliseconds kRunBoundsTheWait = std::chrono::hours(24);

} // namespace

QCoro::Task<void> TaskRunnerService::_ensureEmbeddedModelLoaded(WorkflowTask task, Agent agent) {
    auto ensuring = ensureOnDevice(std::move(task), std::move(agent), nullptr);
    co_await ensuring;
}

QCoro::Task<void> TaskRunnerService::_ensureEmbeddedModelLoadedWithin(WorkflowTask task, Agent agent,
                                                                      std::chrono::milliseconds limit) {
    const std::shared_ptr<OnDeviceUser> user = _onDeviceUser;
    auto watch = std::make_shared<OnDeviceLoad>();
    // One limit, measured once, from here: the wait for a model in use counts in it.
    mcp_core::CancelToken limitPassed;
    mcp_core::ClockTimer deadline =
        mcp_core::Clock::instance().startTimer(limit, [limitPassed]() mutable { limitPassed.cancel(); });
    auto loading = mcp_core::awaitUnless(ensureOnDevice(std::move(task), std::move(agent), watch), limitPassed);
    bool finished = false;
    try {
        finished = co_await loading;
    } catch (...) {
        deadline.cancel();
        throw;
    }
    deadline.cancel();
    if (finished) co_return;
    // The run stops waiting: it gives its share of the model back now, so a
    // load that still finishes finds the model without a user and unloads it.
    watch->abandoned = true;
    const QString busyWith = watch->busyWith;
    OnDeviceModelUsage::release(user.get());
    watch->cancel.cancel();
    if (!busyWith.isEmpty())
        throw std::runtime_error(OnDeviceModelUsage::stillInUseMessage(busyWith, watch->wanted).toStdString());
    throw mcp_core::NamedError("TimeoutException", "Embedded model loading timed out after 3 minutes.");
}

QCoro::Task<void> TaskRunnerService::ensureOnDevice(WorkflowTask task, Agent agent,
                                                    std::shared_ptr<OnDeviceLoad> watch) {
    // A load the run stops waiting for goes on after the runner may have
    // gone: from here on nothing of the runner is used, only its handle.
    const std::shared_ptr<OnDeviceUser> user = _onDeviceUser;
    const std::chrono::milliseconds loadLimit = _options.onDeviceLoadLimit;
    const std::optional<TaskLlmConfig> record = agent.llmConfig() ? agent.llmConfig() : task.llmConfig();
    QString word = record ? record->provider() : QString();
    QString model = record ? record->model() : QString();

    auto& settings = LlmSettingsService::instance();
    if (word.isEmpty()) {
        if (!settings.isLoaded()) co_await settings.load();
        word = configKey(settings.provider());
        model = settings.model();
    } else if (isLlm2Word(word)) {
        if (!settings.isLoaded()) co_await settings.load();
        word = configKey(settings.provider2());
        if (model.isEmpty()) model = settings.model2();
    } else if (word == QLatin1String("embedded") && model.isEmpty()) {
        if (!settings.isLoaded()) co_await settings.load();
        model = settings.model();
    }
    if (word != QLatin1String("embedded")) {
        OnDeviceModelUsage::release(user.get());
        co_return;
    }

    if (isBackgroundRunnerContext())
        throw std::runtime_error(
            "Embedded model tasks require the app to be open. Background alarm workers cannot load the GGUF model: "
            "initialising the inference back end a second time can crash it, and the process risks being killed for "
            "lack of memory. Open the app, or switch this task to a cloud LLM for background scheduling.");
    if (model.isEmpty())
        throw std::runtime_error((QStringLiteral("Embedded LLM is selected for task ") + quoted(task.name()) +
                                  QStringLiteral(" but no GGUF model file is configured. Open Settings \u2192 LLM and "
                                                 "select a downloaded model."))
                                     .toStdString());

    const auto backend = LlmEmbeddedBackend::current();
    QString path = model;
    if (backend) {
        auto lookup = backend->fullPathForFilename(model);
        path = co_await lookup;
    }
    if (watch && watch->abandoned) co_return; // the run has given its share back
    // The run uses this model from now on, so no other user unloads it once it is loaded.
    OnDeviceModelUsage::hold(user.get(), path);
    if (backend && backend->isLoaded() && backend->loadedModelPath() == path) co_return;
    // Another model is loaded only once the one in the engine has no user left.
    std::exception_ptr busy;
    try {
        const mcp_core::CancelToken cancel = watch ? watch->cancel : mcp_core::CancelToken();
        if (watch) {
            watch->wanted = model;
            if (backend && backend->isLoaded() && backend->loadedModelPath() != path &&
                OnDeviceModelUsage::count(backend->loadedModelPath()) > 0)
                watch->busyWith = backend->loadedModelPath();
        }
        auto waiting =
            OnDeviceModelUsage::awaitTurnToLoad(backend, path, model, watch ? kRunBoundsTheWait : loadLimit, cancel);
        co_await waiting;
    } catch (...) {
        busy = std::current_exception();
    }
    if (watch) watch->busyWith.clear();
    if (busy) {
        OnDeviceModelUsage::release(user.get()); // the model was never this run's
        std::rethrow_exception(busy);
    }
    if (watch && watch->abandoned) co_return;
    if (backend && backend->isLoaded() && backend->loadedModelPath() == path) co_return;
    if (backend && backend->isLoaded()) {
        log.debug(QStringLiteral("[TaskRunner] Unloading embedded model \"%1\" to free memory before loading \"%2\".")
                      .arg(backend->loadedModelPath(), model));
        auto unload = backend->dispose();
        co_await unload;
        if (watch && watch->abandoned) co_return;
    }

    log.debug(QStringLiteral("[TaskRunner] Loading embedded model \"%1\" (path=%2).").arg(model, path));
    std::optional<QString> failure;
    try {
        const std::function<void(double)> noProgress;
        const mcp_core::CancelToken cancel = watch ? watch->cancel : mcp_core::CancelToken();
        if (backend) {
            auto loading = backend->initialize(path, 0, noProgress, cancel);
            co_await loading;
        }
    } catch (const std::exception& e) {
        failure = mcp_core::errorText(e);
    }
    if (watch && watch->abandoned) {
        // Nobody waits for this load any more: a model it left loaded without
        // a user would hold the memory until the program ends.
        if (backend && backend->isLoaded() && backend->loadedModelPath() == path &&
            OnDeviceModelUsage::count(path) == 0) {
            log.debug(QStringLiteral("[TaskRunner] Unloading embedded model \"%1\": it finished loading after the run "
                                     "stopped waiting.")
                          .arg(model));
            auto unload = backend->dispose();
            co_await unload;
        }
        co_return;
    }
    if (failure) {
        log.debug(QStringLiteral("[TaskRunner] Failed to load embedded model \"%1\": %2").arg(model, *failure));
        throw std::runtime_error(QStringLiteral("Failed to load embedded model \"%1\": %2. Ensure the GGUF file exists "
                                                "in app storage and the device has enough free memory.")
                                     .arg(model, *failure)
                                     .toStdString());
    }
    if (!backend || !backend->isLoaded())
        throw std::runtime_error(QStringLiteral("Embedded model \"%1\" reported as not ready after loading. Try "
                                                "restarting the app or re-downloading the model.")
                                     .arg(model)
                                     .toStdString());
    log.debug(QStringLiteral("[TaskRunner] Embedded model \"%1\" ready.").arg(model));
}

bool taskUsesEmbeddedLlm(const norbrel_api::WorkflowTask& task) {
    const auto& record = task.llmConfig();
    if (record && record->provider() == QLatin1String("embedded")) return true;
    if (record && !record->provider().isEmpty()) return false;
    const auto& settings = LlmSettingsService::instance();
    if (!settings.isLoaded()) return false;
    return settings.provider() == LlmProvider::embedded;
}

// ---- DNS warm-up ----

bool _isLocalhostOrIp(const QString& host) {
    return mcp_core::isIpLiteral(host) || mcp_core::isLoopbackHost(host) || mcp_core::isPrivateOrLocalAddress(host);
}

std::optional<QString> _getLlmHostname(const LLMService& llm) {
    QString base = llm.baseUrl().value_or(QString()).trimmed();
    if (base.isEmpty()) {
        // The provider's public endpoint, as its path would call it.
        switch (llm.provider()) {
        case LLMProvider::gemini: base = llm_paths::googleAiApiBaseUrl(); break;
        case LLMProvider::openai: base = OpenAIPath::apiBaseUrl(); break;
        case LLMProvider::claude: base = llm_paths::anthropicApiBaseUrl(); break;
        default: return std::nullopt;
        }
    }
    const QUrl url = QUrl::fromUserInput(base);
    const QString host = url.isValid() ? url.host() : QString();
    // Only the host the gateway really talks to: a local base URL never makes
    // the warm-up look up a provider's public host.
    if (host.isEmpty() || _isLocalhostOrIp(host)) return std::nullopt;
    return host;
}

TaskRunnerService::HostLookup TaskRunnerService::systemHostLookup() {
    return [](QString host) -> QCoro::Task<bool> {
        struct Box {
            std::optional<bool> found;
            std::coroutine_handle<> waiting;
        };
        auto box = std::make_shared<Box>();
        auto context = std::make_shared<QObject>();
        // getaddrinfo blocks, so it runs on the thread pool; the answer comes
        // back on this thread, and not at all once this frame (and `context`
        // in it) is gone. The watcher is not the context's child: resuming
        // may end the frame while the watcher is still signalling.
        using Addresses = QList<mcp_core::IpAddress>;
        auto* watcher = new QFutureWatcher<Addresses>();
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, &QObject::deleteLater);
        QObject::connect(watcher, &QFutureWatcherBase::finished, context.get(), [box, watcher] {
            const Addresses addresses = watcher->result();
            box->found = !addresses.isEmpty() && !addresses.front().toString().isEmpty();
            if (auto h = std::exchange(box->waiting, nullptr)) h.resume();
        });
        watcher->setFuture(QtConcurrent::run([host] { return mcp_core::resolveHost(host); }));
        struct Await {
            std::shared_ptr<Box> box;
            bool await_ready() const noexcept { return box->found.has_value(); }
            void await_suspend(std::coroutine_handle<> h) { box->waiting = h; }
            bool await_resume() const noexcept { return box->found.value_or(false); }
        };
        Await wait{box};
        co_return co_await wait;
    };
}

QCoro::Task<void> TaskRunnerService::_warmDns(QString host) {
    if (!_options.hostLookup || host.isEmpty()) co_return;
    constexpr int kAttempts = 8;
    const auto lookup = _options.hostLookup;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        bool ok = false;
        try {
            // A lookup that does not answer within 3 s counts as a failed attempt.
            struct Race {
                std::optional<bool> result;
                mcp_core::ClockTimer limit;
                std::coroutine_handle<> waiting;
                void finish(bool value) {
                    if (result) return;
                    result = value;
                    limit.cancel();
                    if (auto h = std::exchange(waiting, nullptr)) h.resume();
                }
            };
            auto race = std::make_shared<Race>();
            race->limit = mcp_core::Clock::instance().startTimer(3s, [race] { race->finish(false); });
            auto run = [](HostLookup look, QString h, std::shared_ptr<Race> r) -> QCoro::Task<void> {
                bool found = false;
                try {
                    found = co_await look(std::move(h));
                } catch (...) {}
                r->finish(found);
            };
            auto pending = run(lookup, host, race);
            struct Await {
                std::shared_ptr<Race> race;
                bool await_ready() const noexcept { return race->result.has_value(); }
                void await_suspend(std::coroutine_handle<> h) { race->waiting = h; }
                bool await_resume() const noexcept { return race->result.value_or(false); }
            };
            Await wait{race};
            ok = co_await wait;
        } catch (...) {
            ok = false;
        }
        if (ok) {
            if (attempt >= 1)
                log.debug(QStringLiteral("[TaskRunner] DNS for %1 ready after %2s.").arg(host).arg(3 * attempt));
            co_return;
        }
        if (attempt < kAttempts - 1) {
            log.debug(QStringLiteral("[TaskRunner] DNS for %1 not ready yet, waiting 3s (attempt %2/8)\u2026")
                          .arg(host)
                          .arg(attempt + 1));
            co_await mcp_core::Clock::instance().sleep(3s);
        }
    }
    log.debug(QStringLiteral("[TaskRunner] DNS for %1 not resolved after 24s \u2014 proceeding anyway.").arg(host));
}

} // namespace norbrel
