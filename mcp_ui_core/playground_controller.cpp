// Construction, the start-up load, the plain state operations and disposal.
#include "mcp_ui_core/playground_controller.h"

#include "mcp_ui_core/services/embedded_llm/embedded_llm_driver.h"
#include "mcp_ui_core/services/eval_controller.h"

#include "mcp_core/tools/base_coding_tool.h"
#include "mcp_core/utils/error_text.h"

#include <QDir>
#include <QObject>

#include <algorithm>
#include <exception>
#include <utility>

namespace mcp_ui_core {

using mcp_core::LlmConfig;
using mcp_core::LlmProvider;

namespace {

// The first has a non-empty id equal to the other's, or both have one profile id.
bool matches(const LlmConfig& a, const LlmConfig& b) {
    // The emptiness test matters: two profiles that both carry an empty id would otherwise compare
    // equal, and loadProfiles would drop the one in memory as a duplicate. Without a usable id the
    // profile ids decide.
    if (a.id() && !a.id()->isEmpty() && a.id() == b.id()) return true;
    return a.profileId() == b.profileId();
}

} // namespace

bool PlaygroundController::worthAProfile(const LlmConfig& c) {
    return c.isConfigured() || !c.model().isEmpty() || c.provider() != LlmProvider::none;
}

// Replaces the provider only, so a stored profile keeps its place in the list.
// _sanitizeInitialLlmConfig, in the same situation, gives up the whole configuration for a default
// one.
LlmConfig PlaygroundController::_applyOnDeviceRule(const LlmConfig& config) {
    if (config.provider() == LlmProvider::embedded && !EmbeddedLlmDriver::current())
        return config.copyWith(LlmProvider::none);
    return config;
}

LlmConfig PlaygroundController::_sanitizeInitialLlmConfig(const std::optional<LlmConfig>& config) {
    if (!config) return LlmConfig();
    if (config->provider() == LlmProvider::embedded && !EmbeddedLlmDriver::current()) return LlmConfig();
    return *config;
}

PlaygroundController::PlaygroundController(mcp_core::McpLocalToolList localTools,
                                           std::optional<LlmConfig> initialLlmConfig,
                                           std::shared_ptr<McpPlaygroundStorageDelegate> storageDelegate)
    : _storageDelegate(std::move(storageDelegate)),
      _mcpManager(std::make_shared<mcp_core::MultiMCPManager>()),
      _toolPermissions(ToolPermissionSettings::load()),
      _context(std::make_unique<QObject>()) {
    _sync = makeSyncState();
    _llmConfig = _sanitizeInitialLlmConfig(initialLlmConfig);
    // Only a configuration the caller really passed can become the first profile. Without one the
    // list stays empty and loadProfiles may fill it.
    if (initialLlmConfig) {
        const LlmConfig initial = _sanitizeInitialLlmConfig(initialLlmConfig);
        if (worthAProfile(initial)) {
            _llmConfigs.push_back(initial);
            _selectedLlmId = initial.profileId();
        }
    }
    for (auto& tool : localTools) _localTools.push_back(std::move(tool));
    _registerEmbeddedLlmHandlers();
    // The callback captures `this` but looks at the weak pointer first: it fails to lock once the
    // controller is gone, and the flag covers the time between dispose and destruction.
    const std::weak_ptr<Life> life = _life;
    _managerListener = _mcpManager->addListener([this, life] {
        if (auto alive = life.lock(); alive && !alive->disposed) notifyListeners();
    });
    // Must stay last. The coroutine runs inside the constructor up to its first real suspension,
    // so the sync state, the active model, the local tools and the manager listener have to be in
    // place already.
    _initAndLoad(); // runs on by itself
}

PlaygroundController::~PlaygroundController() {
    if (!_life->disposed) dispose();
}

std::function<bool()> PlaygroundController::lifetimeGuard() const {
    // The guard holds the flag weakly and never the controller. After deletion either the lock
    // fails, or a coroutine still holds the flag and it reads disposed, since the destructor
    // disposes first; both give false.
    return [life = std::weak_ptr<const Life>(_life)] {
        const auto alive = life.lock();
        return alive && !alive->disposed;
    };
}

void PlaygroundController::notifyListeners() {
    if (_life->disposed) return;
    McpChangeNotifier::notifyListeners();
}

void PlaygroundController::_safeNotifyListeners() {
    if (_life->disposed) return;
    // The check above covers the moment of posting, the one in the queued call a dispose that
    // comes before it runs. Once `_context` is destroyed with the controller, Qt drops the call
    // altogether.
    const std::weak_ptr<Life> life = _life;
    // Queued, so a result that completes while the window paints is shown after it.
    QMetaObject::invokeMethod(
        _context.get(),
        [this, life] {
            if (auto alive = life.lock(); alive && !alive->disposed) notifyListeners();
        },
        Qt::QueuedConnection);
}

QCoro::Task<void> PlaygroundController::_initAndLoad() {
    // This copy lives in the coroutine's frame, so the flag can still be read after the controller
    // was deleted during a wait. Reading it through the member would then touch freed memory.
    const LifePtr life = _life;
    _isLoading = true;
    notifyListeners();
    try {
        co_await runLoadSteps(life);
    } catch (const std::exception& e) {
        // A failure that arrives after dispose is dropped, because `_error` may no longer exist.
        // Otherwise the steps already loaded stay in memory, the later ones are skipped, and
        // loading still ends below.
        if (life->disposed) co_return;
        _error = QStringLiteral("Failed to load configuration: ") + mcp_core::errorText(e);
    } catch (...) {
        if (life->disposed) co_return;
        _error = QStringLiteral("Failed to load configuration: ") + mcp_core::errorText(std::current_exception());
    }
    if (life->disposed) co_return;
    _isLoading = false;
    notifyListeners();
}

QCoro::Task<void> PlaygroundController::runLoadSteps(LifePtr life) {
    // Held locally for the same reason as `life`: the storage has to outlast the controller while
    // a load is under way. Below, each loaded value waits in a local and reaches a member only
    // after the disposed check.
    const auto delegate = _storageDelegate;

    const auto strategy = co_await delegate->loadToolStrategy();
    if (life->disposed) co_return;
    if (strategy) {
        _toolStrategy = strategy->strategy;
        _injectToolCallingRules = strategy->injectRules;
        _useProgressiveTools =
            strategy->strategy == QLatin1String("progressive") || strategy->strategy == QLatin1String("auto");
    }

    co_await loadProfiles(life);
    // loadProfiles returns normally when it finds the controller disposed, so its caller has to
    // ask again before going on.
    if (life->disposed) co_return;

    auto servers = co_await delegate->loadServers();
    if (life->disposed) co_return;
    // An empty stored list leaves the servers in memory as they are, while the setups, skills and
    // workflows below are replaced even by empty lists.
    if (!servers.empty()) _servers = std::move(servers);

    auto setups = co_await delegate->loadSetups();
    if (life->disposed) co_return;
    _savedSetups = std::move(setups);

    auto skills = co_await delegate->loadSkills();
    if (life->disposed) co_return;
    _skills = std::move(skills);

    auto workflows = co_await delegate->loadWorkflows();
    if (life->disposed) co_return;
    _workflows = std::move(workflows);

    auto enabled = co_await delegate->loadEnabledTools();
    if (life->disposed) co_return;
    _enabledTools = std::move(enabled);
    _enabledTools.removeIf([](const QString& name) { return name.startsWith(QLatin1String("gh_mcp_")); });
    // The two names are removed before the test for emptiness. A stored set of just mcp_list_tools
    // and mcp_call_tool thus counts as empty, and all local tools are enabled instead of none.
    if (_useProgressiveTools) {
        _enabledTools.remove(QStringLiteral("mcp_list_tools"));
        _enabledTools.remove(QStringLiteral("mcp_call_tool"));
        if (_enabledTools.isEmpty())
            for (const auto& tool : _localTools) _enabledTools.insert(tool->name());
    }

    const auto initialized = co_await delegate->loadInitializedClients();
    if (life->disposed) co_return;
    // United, not assigned, so ids that were marked in memory while the load was waiting are kept.
    _initializedClients.unite(initialized);

    // Comes after the servers, enabled tools and initialized clients were read, so that the
    // synchronisation works from the stored state and not from the empty defaults.
    co_await _syncMcpServers();
    if (life->disposed) co_return;

    startPriceLookup();
}

QCoro::Task<void> PlaygroundController::loadProfiles(LifePtr life) {
    const auto delegate = _storageDelegate;
    const auto stored = co_await delegate->loadLlmConfigs();
    if (life->disposed) co_return;
    // A non-empty stored list decides alone and the method ends inside this block. The single
    // stored configuration further down is read only when there is no such list.
    if (stored && !stored->configs.empty()) {
        std::vector<LlmConfig> kept;
        // Profiles in memory without a stored counterpart survive behind the stored ones; on a
        // match the stored version wins. With A and X in memory and A and B stored, the result is
        // stored A, B, X.
        for (const auto& existing : _llmConfigs) {
            const bool matched = std::any_of(stored->configs.begin(), stored->configs.end(),
                                             [&](const LlmConfig& loaded) { return matches(existing, loaded); });
            if (!matched) kept.push_back(existing);
        }
        std::vector<LlmConfig> configs;
        for (const auto& loaded : stored->configs) configs.push_back(_applyOnDeviceRule(loaded));
        configs.insert(configs.end(), kept.begin(), kept.end());
        _llmConfigs = std::move(configs);

        // Points into `_llmConfigs`, so the list must not change until the selection has been
        // copied out.
        const LlmConfig* selected = nullptr;
        if (stored->selectedId)
            for (const auto& c : _llmConfigs)
                if (c.profileId() == *stored->selectedId || c.id() == stored->selectedId) {
                    selected = &c;
                    break;
                }
        if (selected) {
            // Keeps the id in the form it was stored, which may be a profile's id or its profile
            // id; the search above accepts both.
            _selectedLlmId = *stored->selectedId;
            _llmConfig = *selected;
        } else if (!_llmConfigs.empty()) {
            // With no stored selection, or one that names no profile, the first profile becomes
            // active.
            _llmConfig = _llmConfigs.front();
            _selectedLlmId = _llmConfig.profileId();
        }
        co_return;
    }

    const auto single = co_await delegate->loadLlmConfig();
    if (life->disposed) co_return;
    // The stored configuration is taken when it is configured, or when the active one is not. An
    // unconfigured one therefore never displaces a configured model passed to the constructor.
    if (!single || !(single->isConfigured() || !_llmConfig.isConfigured())) co_return;
    const LlmConfig c = _applyOnDeviceRule(*single);
    _llmConfig = c;
    if (_llmConfigs.empty()) {
        if (worthAProfile(c)) {
            _llmConfigs.push_back(c);
            _selectedLlmId = c.profileId();
        }
    } else if (c.isConfigured()) {
        // A configured one replaces its profile in place, keeping the order, or joins the end. An
        // unconfigured one has become the active model above but leaves a non-empty list and its
        // selection alone.
        auto it = std::find_if(_llmConfigs.begin(), _llmConfigs.end(), [&](const LlmConfig& existing) {
            return existing.profileId() == c.profileId() || (c.id() && !c.id()->isEmpty() && existing.id() == c.id());
        });
        if (it != _llmConfigs.end()) *it = c;
        else _llmConfigs.push_back(c);
        _selectedLlmId = c.profileId();
    }
}

// --- Plain operations ---------------------------------------------------------

mcp_core::EpisodicMemoryStore& PlaygroundController::episodicMemoryStore() { return *episodicMemoryStorePtr(); }

std::shared_ptr<mcp_core::EpisodicMemoryStore> PlaygroundController::episodicMemoryStorePtr() {
    // Handed out as a shared pointer, so a holder can keep using the archive after the controller
    // is gone.
    if (!_episodicMemoryStore) _episodicMemoryStore = std::make_shared<mcp_core::EpisodicMemoryStore>();
    return _episodicMemoryStore;
}

EvalController& PlaygroundController::evalController() {
    if (!_evalController) _evalController = std::make_unique<EvalController>();
    return *_evalController;
}

void PlaygroundController::setSystemPrompt(const QString& prompt) {
    _systemPrompt = prompt;
    notifyListeners();
}

void PlaygroundController::setChatMode(bool on) {
    _chatMode = on;
    notifyListeners();
}

void PlaygroundController::setStopAfterToolCall(bool on) {
    _stopAfterToolCall = on;
    notifyListeners();
}

void PlaygroundController::setCodingSubMode(const QString& mode) {
    _codingSubMode = mode;
    notifyListeners();
}

void PlaygroundController::setShowPersonaTemplates(bool on) {
    _showPersonaTemplates = on;
    notifyListeners();
}

bool PlaygroundController::setWorkspaceDirectory(const QString& folder) {
    if (isRootFolder(folder)) return false;
    _workspaceDirectory = folder;
    for (const auto& tool : _localTools)
        if (auto coding = std::dynamic_pointer_cast<mcp_core::BaseCodingTool>(tool)) coding->setWorkspace(folder);
    notifyListeners();
    return true;
}

bool PlaygroundController::isRootFolder(const QString& folder) {
    const QString trimmed = folder.trimmed();
    if (trimmed.isEmpty()) return false;
    // The path is cleaned before the comparison, so " /./ " is trimmed to "/./" and becomes "/",
    // and "/tmp/.." does too. A blank folder is not the root, and setWorkspaceDirectory accepts
    // it.
    return QDir::cleanPath(trimmed) == QLatin1String("/");
}

void PlaygroundController::setIsInspectorVisible(bool visible) {
    if (_isInspectorVisible == visible) return;
    _isInspectorVisible = visible;
    notifyListeners();
}

void PlaygroundController::setInputPrompt(const QString& prompt) {
    // Two copies with different lives: the pending one is handed over once by
    // consumePendingInputPrompt, the other remains as the current input text.
    _pendingInputPrompt = prompt;
    _inputPrompt = prompt;
    notifyListeners();
}

std::optional<QString> PlaygroundController::consumePendingInputPrompt() {
    // The exchange leaves the optional empty, so a second call returns nothing. A plain move would
    // leave it engaged with a moved-from string.
    return std::exchange(_pendingInputPrompt, {});
}

void PlaygroundController::loadMessages(std::vector<mcp_core::ChatMessage> messages) {
    _messages = std::move(messages);
    // Has to move with the list: readers compare revisions instead of messages and would otherwise
    // go on showing the old conversation.
    ++_conversationRevision;
    _subAgentExecutions.clear();
    _pendingParts.clear();
    _error.reset();
    notifyListeners();
}

void PlaygroundController::clearChat() {
    if (_beforeClear) _beforeClear();
    _messages.clear();
    ++_conversationRevision;
    _subAgentExecutions.clear();
    _pendingParts.clear();
    _error.reset();
    notifyListeners();
}

void PlaygroundController::removePendingPart(int index) {
    if (index < 0 || index >= static_cast<int>(_pendingParts.size())) return;
    _pendingParts.erase(_pendingParts.begin() + index);
    notifyListeners();
}

void PlaygroundController::clearPendingParts() {
    _pendingParts.clear();
    notifyListeners();
}

void PlaygroundController::setActiveSkill(std::optional<SkillDef> skill) {
    _activeSkill = std::move(skill);
    notifyListeners();
}

QCoro::Task<void> PlaygroundController::saveSkill(SkillDef skill) {
    const LifePtr life = _life;
    const auto delegate = _storageDelegate;
    auto it = std::find_if(_skills.begin(), _skills.end(), [&](const SkillDef& s) { return s.id() == skill.id(); });
    if (it != _skills.end()) *it = skill;
    else _skills.push_back(skill);
    // The active skill is a copy, not a reference into the list, so it needs its own update or it
    // would keep the old content.
    if (_activeSkill && _activeSkill->id() == skill.id()) _activeSkill = skill;
    co_await delegate->saveSkills(_skills);
    if (life->disposed) co_return;
    notifyListeners();
}

QCoro::Task<void> PlaygroundController::deleteSkill(QString id) {
    const LifePtr life = _life;
    const auto delegate = _storageDelegate;
    std::erase_if(_skills, [&](const SkillDef& s) { return s.id() == id; });
    if (_activeSkill && _activeSkill->id() == id) _activeSkill.reset();
    // The list in memory has changed already. If this call throws, the shortened list is not
    // written and no listener is told.
    co_await delegate->deleteSkill(id);
    if (life->disposed) co_return;
    co_await delegate->saveSkills(_skills);
    if (life->disposed) co_return;
    notifyListeners();
}

QCoro::Task<void> PlaygroundController::saveWorkflow(PlaygroundWorkflow workflow) {
    const LifePtr life = _life;
    const auto delegate = _storageDelegate;
    auto it = std::find_if(_workflows.begin(), _workflows.end(),
                           [&](const PlaygroundWorkflow& w) { return w.id() == workflow.id(); });
    if (it != _workflows.end()) *it = workflow;
    else _workflows.push_back(workflow);
    // The workflow just saved also becomes the loaded one, before the save is awaited and thus
    // even if it fails.
    _loadedWorkflowId = workflow.id();
    co_await delegate->saveWorkflows(_workflows);
    if (life->disposed) co_return;
    notifyListeners();
}

QCoro::Task<void> PlaygroundController::deleteWorkflow(QString id) {
    const LifePtr life = _life;
    const auto delegate = _storageDelegate;
    std::erase_if(_workflows, [&](const PlaygroundWorkflow& w) { return w.id() == id; });
    if (_loadedWorkflowId == id) _loadedWorkflowId.reset();
    co_await delegate->saveWorkflows(_workflows);
    if (life->disposed) co_return;
    notifyListeners();
}

void PlaygroundController::setLoadedWorkflowId(std::optional<QString> id) {
    _loadedWorkflowId = std::move(id);
    notifyListeners();
}

void PlaygroundController::clearMemoryArchive() {
    // Emptied in place, so holders of the shared store see it empty too. The last compression goes
    // with it because it lists ids of archived entries that no longer exist.
    episodicMemoryStore().clear();
    _lastCompression.reset();
    notifyListeners();
}

void PlaygroundController::dispose() {
    if (_life->disposed) return;
    // Set before anything else: the steps below can wake waiting coroutines, and these must find
    // the controller disposed when they resume.
    _life->disposed = true;
    // Removed before the manager is disposed, so that its shutdown does not call back into this
    // controller.
    _mcpManager->removeListener(_managerListener);
    // Disposing a client starts its disconnection (a local server's process
    // group is ended, a remote session closed); that work holds the client.
    _mcpManager->dispose();
    wakeSyncWaiters();
    // Answers the open question with a denial, so that the coroutine waiting for it can resume and
    // end instead of waiting forever.
    if (_pendingToolApproval) _pendingToolApproval->completion.complete(ToolApprovalDecision::deny);
    // Sub-agents share this flag with the turn that started them, so they can see the stop without
    // reaching for the controller.
    _turnStop->stopped = true;
    _requestCancel.cancel();
    if (_evalController) _evalController->dispose();
    McpChangeNotifier::dispose();
}

} // namespace mcp_ui_core
