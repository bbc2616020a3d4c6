#pragma once
// The engine and single state holder of the interactive playground. The chat
// screen makes one controller over the application's storage, hands it to its
// views and dialogs, listens to it and disposes it. The controller loads its
// saved state in the background after construction, keeps the tool servers'
// clients in its tool manager, holds the model profiles and the active model,
// the tool permissions and a pending tool approval, and notifies its listeners
// after every change of its state.
//
// Ownership: the controller owns its lists, its tool manager (disposed by
// dispose) and its memory archive; the storage delegate and the local tools
// are shared with the creator, so work still running after dispose keeps what
// it uses. Everything runs on the UI thread. Asynchronous operations check on
// every resume whether the controller was disposed meanwhile and then end
// without touching it, so the creator may destroy the controller right after
// dispose.

#include "mcp_ui_core/models/playground_workflow.h"
#include "mcp_ui_core/models/skill_def.h"
#include "mcp_ui_core/models/sub_agent_execution.h"
#include "mcp_ui_core/services/mcp_playground_storage_delegate.h"
#include "mcp_ui_core/services/model_pricing_service.h"
#include "mcp_ui_core/services/tool_permission_settings.h"

#include "mcp_core/mcp/mcp_change_notifier.h"
#include "mcp_core/mcp/multi_mcp_manager.h"
#include "mcp_core/memory/episodic_memory.h"
#include "mcp_core/models/chat_message.h"
#include "mcp_core/models/llm_config.h"
#include "mcp_core/models/mcp_server_config.h"
#include "mcp_core/models/saved_playground_setup.h"
#include "mcp_core/skills/skill_definition.h"
#include "mcp_core/tools/mcp_local_tool.h"
#include "mcp_core/llm/llm_response.h"
#include "mcp_core/utils/cancel_token.h"

#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QObject;

namespace mcp_core {
struct DelegateTaskRequest;
} // namespace mcp_core

namespace mcp_ui_core {

class EvalController;
struct PlaygroundToolSet;
struct PlaygroundTurnStep;

class PlaygroundController : public mcp_core::McpChangeNotifier, public PlaygroundEnabledToolsHost {
public:
    // Returns at once; the saved state arrives later (isLoading is true until then).
    PlaygroundController(mcp_core::McpLocalToolList localTools, std::optional<mcp_core::LlmConfig> initialLlmConfig,
                         std::shared_ptr<McpPlaygroundStorageDelegate> storageDelegate);
    ~PlaygroundController() override;
    PlaygroundController(const PlaygroundController&) = delete;
    PlaygroundController& operator=(const PlaygroundController&) = delete;

    // --- State -------------------------------------------------------------
    std::vector<mcp_core::ChatMessage> messages() const { return _messages; }
    // The conversation itself, valid until the controller next changes it
    // (the view reads it on every frame of a stream without copying it).
    const std::vector<mcp_core::ChatMessage>& conversation() const { return _messages; }
    // The id of the newest message without copying the conversation (the
    // bubbles ask it on every notification while a reply streams).
    std::optional<QString> lastMessageId() const {
        return _messages.empty() ? std::nullopt : std::optional<QString>(_messages.back().id());
    }
    // Moves on with every change of the conversation: a message added,
    // removed or edited in place, the list replaced or cleared. Equal
    // revisions mean the same conversation, word for word.
    std::uint64_t conversationRevision() const { return _conversationRevision; }
    const mcp_core::LlmConfig& llmConfig() const { return _llmConfig; }
    std::vector<mcp_core::McpServerConfig> servers() const { return _servers; }
    mcp_core::McpLocalToolList localTools() const { return _localTools; }
    McpPlaygroundStorageDelegate& storageDelegate() const { return *_storageDelegate; }
    bool isLoading() const { return _isLoading; }
    bool isGenerating() const { return _isGenerating; }
    bool cancelRequested() const { return _cancelRequested; }
    bool isDisposed() const { return _life->disposed; }
    // A check that an action outliving its dialog or page (a snack's Undo)
    // holds instead of the controller: false once it is disposed or deleted.
    std::function<bool()> lifetimeGuard() const;
    const std::optional<QString>& error() const { return _error; }
    bool stopAfterToolCall() const { return _stopAfterToolCall; }
    // The live set of the tools the model may use.
    QSet<QString>& enabledTools() override { return _enabledTools; }
    // The names of the tools a turn offers the model as things stand (a step
    // without tools of its own): what the header counts.
    QStringList offeredToolNames() const;
    const QSet<QString>& initializedClients() const { return _initializedClients; }
    int maxToolIterations() const { return _maxToolIterations; }
    int turnLimit() const { return _turnLimit; }
    int toolIterationCount() const { return _toolIterationCount; }
    const QString& systemPrompt() const { return _systemPrompt; }
    bool showPersonaTemplates() const { return _showPersonaTemplates; }
    bool chatMode() const { return _chatMode; }
    const std::optional<mcp_core::LlmConfig>& customLlmConfig() const { return _customLlmConfig; }
    const std::optional<ModelPriceInfo>& activeModelPrice() const { return _activeModelPrice; }
    bool isFetchingPrice() const { return _isFetchingPrice; }
    bool isInspectorVisible() const { return _isInspectorVisible; }
    std::vector<mcp_core::SavedPlaygroundSetup> savedSetups() const { return _savedSetups; }
    std::vector<SkillDef> skills() const { return _skills; }
    const std::optional<SkillDef>& activeSkill() const { return _activeSkill; }
    std::vector<PlaygroundWorkflow> workflows() const { return _workflows; }
    const std::optional<QString>& loadedWorkflowId() const { return _loadedWorkflowId; }
    mcp_core::MultiMCPManager& mcpManager() const { return *_mcpManager; }
    const std::map<QString, SubAgentExecution>& subAgentExecutions() const { return _subAgentExecutions; }
    std::vector<mcp_core::SkillDefinition> dynamicSkills() const { return _dynamicSkills; }
    QSet<QString> activeSkillNames() const { return _activeSkillNames; }
    // Tests and hosts that offer dynamic skills: the list and the active names; notifies.
    void _setDynamicSkills(std::vector<mcp_core::SkillDefinition> skills, QSet<QString> activeNames) {
        _dynamicSkills = std::move(skills);
        _activeSkillNames = std::move(activeNames);
        notifyListeners();
    }
    std::vector<mcp_core::ChatContentPart> pendingParts() const { return _pendingParts; }
    bool useProgressiveTools() const { return _useProgressiveTools; }
    ToolPermissionSettings& toolPermissions() const { return *_toolPermissions; }
    const std::optional<PendingToolApproval>& pendingToolApproval() const { return _pendingToolApproval; }
    const QString& codingSubMode() const { return _codingSubMode; }
    const QString& workspaceDirectory() const { return _workspaceDirectory; }
    std::vector<mcp_core::LlmConfig> llmConfigs() const { return _llmConfigs; }
    const QString& selectedLlmId() const { return _selectedLlmId; }
    const QString& toolStrategy() const { return _toolStrategy; }
    bool injectToolCallingRules() const { return _injectToolCallingRules; }
    const std::optional<QString>& pendingInputPrompt() const { return _pendingInputPrompt; }
    const QString& inputPrompt() const { return _inputPrompt; }

    // The tools the tool manager offers now.
    std::vector<mcp_core::MCPTool> externalTools() const { return _mcpManager->availableTools(); }
    // Made empty on the first read.
    mcp_core::EpisodicMemoryStore& episodicMemoryStore();
    std::shared_ptr<mcp_core::EpisodicMemoryStore> episodicMemoryStorePtr();
    // The evaluation runs of the active model; made on the first read, kept for the controller's life.
    EvalController& evalController();
    std::vector<mcp_core::EpisodicMemoryEntry> memoryArchive() { return episodicMemoryStore().entries(); }

    // Listeners are called after each change; never after dispose.
    void notifyListeners() override;

    // --- Plain operations (each notifies) ----------------------------------
    void setSystemPrompt(const QString& prompt);
    void setChatMode(bool on);
    void setStopAfterToolCall(bool on);
    void setCodingSubMode(const QString& mode);
    void setShowPersonaTemplates(bool on);
    // Also the workspace of every local coding tool. The root folder is
    // refused (false, nothing changes): coding tools given "/" would reach the
    // whole file system.
    bool setWorkspaceDirectory(const QString& folder);
    // "/" in any spelling ("//", "/./", "/..").
    static bool isRootFolder(const QString& folder);
    // Notifies only when the value changes.
    void setIsInspectorVisible(bool visible);
    void setInputPrompt(const QString& prompt);
    // The playground view's input box as the user edits it; no pending prompt, no notification.
    void setCurrentInputText(const QString& text) { _inputPrompt = text; }
    // Returns the pending prompt once and clears it; does not notify.
    std::optional<QString> consumePendingInputPrompt();
    void loadMessages(std::vector<mcp_core::ChatMessage> messages);
    // Ends the conversation; the hook set below runs first, while the
    // conversation is still there.
    void clearChat();
    // Told before clearChat takes the conversation away, so that a host can
    // still finish what it owes the conversation that ends (a save).
    void setBeforeClear(std::function<void()> hook) { _beforeClear = std::move(hook); }
    // An index outside the list changes nothing and notifies nobody.
    void removePendingPart(int index);
    void clearPendingParts();
    void setActiveSkill(std::optional<SkillDef> skill);
    // The change stays in memory when the save fails; the failure reaches the
    // caller and nobody is notified.
    QCoro::Task<void> saveSkill(SkillDef skill);
    QCoro::Task<void> deleteSkill(QString id);
    QCoro::Task<void> saveWorkflow(PlaygroundWorkflow workflow);
    QCoro::Task<void> deleteWorkflow(QString id);
    void setLoadedWorkflowId(std::optional<QString> id);
    void clearMemoryArchive();

    // Ends the controller: no listener is called afterwards, the clients are
    // disconnected (their process groups ended) and the tool manager disposed.
    void dispose() override;

    // --- The turn -----------------------------------------------------------
    // Runs one turn: commands, the turn limit, then every step of the text
    // with its model calls and tool calls. Never fails: a failure becomes an
    // assistant message "⚠️ Execution error: ..." and `error`. Ignored while a
    // turn runs, and for a blank text without attachments or pending parts.
    QCoro::Task<void> sendMessage(QString text,
                                  std::optional<std::vector<mcp_core::MessageAttachment>> attachments = std::nullopt);

    // The conversation as the model sees it (the conversation itself is not
    // changed): text attachments inlined, images only for a multimodal model,
    // binary tool output replaced by a marker, a long list compressed.
    QCoro::Task<std::vector<mcp_core::ChatMessage>> _preprocessMessagesForLlm(
        std::vector<mcp_core::ChatMessage> messages, bool isMultiModal);
    static QString _stripBase64AndBinary(const QString& text);
    static mcp_core::Json _cleanJsonBase64(const mcp_core::Json& value);
    static bool _looksLikeBase64String(const QString& text);

    // --- Tool servers -------------------------------------------------------
    // Each stores the changed list first and raises when that fails, with the
    // list in memory put back as it is stored; nothing is reconnected then.
    // `stored`, when given, is told as soon as the store has ended (the error
    // text of its failure, or nothing), before the reconnect that follows a
    // stored change: a dialog closes on that, not on the reconnect.
    using ServerStored = std::function<void(const std::optional<QString>& failure)>;
    QCoro::Task<void> addServer(mcp_core::McpServerConfig config, ServerStored stored = {});
    QCoro::Task<void> updateServer(mcp_core::McpServerConfig config, ServerStored stored = {});
    QCoro::Task<void> toggleServer(QString id, bool enabled, ServerStored stored = {});
    QCoro::Task<void> removeServer(QString id, ServerStored stored = {});
    // A cancel of `cancel` ends this call alone: its wait for a synchronisation
    // or for a connect another caller started (which go on), or the connect it
    // runs itself (its requests, a local server's preparation and process),
    // which leaves the client disconnected. Gives the text of
    // the connect's failure, which is logged too; empty when the server
    // connected, was connected already, or has no client.
    QCoro::Task<QString> connectServer(QString id, mcp_core::CancelToken cancel = {});
    // Tests: the limits of the remote clients made from now on (none: the clients' own).
    static void setClientTimingsForTests(std::optional<mcp_core::MCPClientTimings> timings);
    QCoro::Task<void> syncMcpServers() { return _syncMcpServers(); }
    // The three tool-set operations start the save and a synchronisation and
    // notify at once.
    void toggleToolEnabled(const QString& name, bool enabled);
    void toggleToolsEnabled(const QStringList& names) override;
    void updateEnabledTools(const QSet<QString>& names) override;
    // Appends the tools whose names are new; notifies only when one was added.
    void addLocalTools(const mcp_core::McpLocalToolList& tools);
    void updateLocalTools(mcp_core::McpLocalToolList tools);

    // Brings the tool manager in line with the enabled servers. Runs one at a
    // time: a request during a run waits, and all requests that waited share
    // one further run, so after the last one there is exactly one client per
    // selected server. Old clients are disconnected before new ones start.
    QCoro::Task<void> _syncMcpServers();

    // --- Tool permissions and approval --------------------------------------
    // Answers a pending, unanswered approval; otherwise nothing.
    void respondToToolApproval(ToolApprovalDecision decision);
    // While a turn runs: sets the stop flag, denies a pending approval and
    // notifies. Nothing otherwise.
    void cancelGeneration();
    // In "/plan" mode the file-changing tools may touch only notes and plans;
    // the refusal as an error result, none when the call may go on.
    std::optional<mcp_core::MCPToolResult> checkPlanModeToolRestriction(const QString& toolName,
                                                                        const mcp_core::Json& arguments) const;
    // The approval rules for one call that passed the plan-mode check: none
    // when the tool may run (auto-approved, accepted, always allowed), else
    // the rejection as an error result. `declaredLevel` is the local tool's
    // own level, none for a tool server's tool.
    QCoro::Task<std::optional<mcp_core::MCPToolResult>> _requestToolApproval(
        QString toolName, mcp_core::Json arguments, std::optional<mcp_core::ToolRiskLevel> declaredLevel);
    // Runs the action and returns its result as soon as it is there, or
    // "Execution cancelled by user." once the stop flag is seen (checked every
    // 40 ms); a failure becomes "Tool error: " and its text. An abandoned action
    // runs on with what it holds; its late result is dropped.
    using ToolAction = std::function<QCoro::Task<mcp_core::MCPToolResult>()>;
    QCoro::Task<mcp_core::MCPToolResult> _executeToolWithCancellation(ToolAction action);
    // The turn marks itself running and finished through this.
    void _setIsGenerating(bool generating);

    // --- Model selection ----------------------------------------------------
    QCoro::Task<void> updateLlmConfig(mcp_core::LlmConfig config);
    QCoro::Task<void> selectLlm(QString id);
    // The session's override of the active model; notifies and starts a price lookup.
    void setCustomLlmConfig(std::optional<mcp_core::LlmConfig> config);
    // The override when set, else the active configuration.
    const mcp_core::LlmConfig& effectiveLlmConfig() const { return _customLlmConfig ? *_customLlmConfig : _llmConfig; }
    QCoro::Task<void> fetchActiveModelPrice();
    // Installs the gateway's on-device generate and stream handlers; they read
    // only the on-device driver slot and their arguments.
    static void _registerEmbeddedLlmHandlers();

    // The default configuration when none is given or it asks for the
    // on-device model while no driver is registered.
    static mcp_core::LlmConfig _sanitizeInitialLlmConfig(const std::optional<mcp_core::LlmConfig>& config);
    // Provider embedded while no driver is registered becomes provider none.
    static mcp_core::LlmConfig _applyOnDeviceRule(const mcp_core::LlmConfig& config);

    // A notification from work that can complete at any time (price
    // lookups): queued on the controller's thread, skipped once disposed.
    void _safeNotifyListeners();

private:
    struct Life {
        bool disposed = false;
    };
    using LifePtr = std::shared_ptr<const Life>;
    // The stop of one turn, kept by the sub-agents it started.
    struct TurnStop {
        bool stopped = false;
    };
    // Thrown when the controller was disposed while the turn waited; the
    // turn then ends without touching it.
    struct TurnAbandoned : std::exception {
        const char* what() const noexcept override { return "The playground was closed."; }
    };
    struct LastCompression {
        QStringList archivedIds;
        mcp_core::ChatMessage summary;
    };
    static void alive(const LifePtr& life);
    static mcp_core::ChatMessage assistantText(const QString& content);
    void appendMessage(mcp_core::ChatMessage message, std::vector<mcp_core::ChatMessage>* stepLog = nullptr);
    QCoro::Task<void> runTurn(LifePtr life, QString text, std::vector<mcp_core::MessageAttachment> attachments);
    bool answerCommand(const QString& text);
    bool turnLimitReached();
    mcp_core::ChatMessage stepUserMessage(const PlaygroundTurnStep& step,
                                          const std::vector<mcp_core::MessageAttachment>* attachments);
    static std::optional<QString> stepOutput(const std::vector<mcp_core::ChatMessage>& log);
    // The value under "tool_result" of a JSON object text, else the text.
    static QString unwrapToolResult(const QString& content);
    QString buildSystemPrompt(const PlaygroundTurnStep& step) const;
    std::shared_ptr<PlaygroundToolSet> buildToolSet(PlaygroundTurnStep& step);
    // A tool a step that names no tools offers the model.
    bool offeredByDefault(const QString& name) const;
    std::shared_ptr<mcp_core::MultiMCPManager> enabledOnlyManager() const;
    QCoro::Task<void> runModelLoop(LifePtr life, PlaygroundTurnStep& step);
    QCoro::Task<std::optional<mcp_core::LLMResponse>> streamedModelCall(LifePtr life, mcp_core::LlmConfig config,
                                                                        std::vector<mcp_core::ChatMessage> prepared,
                                                                        std::vector<mcp_core::MCPTool> tools,
                                                                        QString systemPrompt);
    // Whether the model loop goes on.
    QCoro::Task<bool> handleToolCall(LifePtr life, PlaygroundTurnStep& step, mcp_core::LLMToolCall call);
    void handleRepeatedCall(PlaygroundTurnStep& step, const QString& name, const QString& id, bool ollama);
    static std::optional<mcp_core::MCPToolResult> progressiveRefusal(const PlaygroundToolSet& tools,
                                                                     const QString& name,
                                                                     const mcp_core::Json& arguments);
    static ToolAction routeToolCall(std::shared_ptr<PlaygroundToolSet> tools, QString name, mcp_core::Json arguments,
                                    bool forSubAgent);
    std::optional<mcp_core::ToolRiskLevel> declaredLevelOf(const QString& name) const;
    QCoro::Task<QString> runSubAgent(mcp_core::DelegateTaskRequest request, std::shared_ptr<PlaygroundToolSet> tools,
                                     std::shared_ptr<TurnStop> stop);
    void subAgentProgress(const QString& executionId, const QString& text);

    struct SyncState;
    static std::shared_ptr<SyncState> makeSyncState();
    // Configured, or with a model, or with a provider: worth keeping as a profile.
    static bool worthAProfile(const mcp_core::LlmConfig& config);
    void wakeSyncWaiters();

    QCoro::Task<void> _initAndLoad();
    QCoro::Task<void> runLoadSteps(LifePtr life);
    QCoro::Task<void> loadProfiles(LifePtr life);
    QCoro::Task<void> runSyncOnce(LifePtr life);
    // The failure's text, empty when the client connected.
    QCoro::Task<QString> _connectClientAndCacheTools(mcp_core::MCPClientDefPtr def, QString serverName, LifePtr life,
                                                     mcp_core::CancelToken cancel = {});
    // Step 2 of adding a server: its cached names enabled, or its id forgotten
    // so its first discovery enables everything.
    QCoro::Task<void> preEnableServer(mcp_core::McpServerConfig server, LifePtr life);
    // Removes the names of the server's cached and live tools from the set and saves.
    QCoro::Task<void> removeServerToolNames(QString id, LifePtr life);
    QCoro::Task<void> storeServerList(LifePtr life, std::function<void()> undo, ServerStored stored);
    // Puts `before` back in place of the entry of its id.
    std::function<void()> putBack(mcp_core::McpServerConfig before);
    void startSaveEnabledTools();
    void startSync();
    void startPriceLookup();

    std::vector<mcp_core::ChatMessage> _messages;
    std::uint64_t _conversationRevision = 0;
    std::function<void()> _beforeClear;
    mcp_core::LlmConfig _llmConfig;
    std::vector<mcp_core::McpServerConfig> _servers;
    mcp_core::McpLocalToolList _localTools;
    std::shared_ptr<McpPlaygroundStorageDelegate> _storageDelegate;
    bool _isLoading = false;
    bool _isGenerating = false;
    bool _cancelRequested = false;
    std::optional<QString> _error;
    bool _stopAfterToolCall = false;
    QSet<QString> _enabledTools;
    QSet<QString> _initializedClients;
    int _maxToolIterations = 30; // 0: unlimited
    int _turnLimit = 0;          // 0: unlimited
    int _toolIterationCount = 0;
    bool _forceFinalAnswer = false;
    std::optional<QString> _finalAnswerNudge;
    QSet<QString> _executedToolSignatures;
    QSet<QString> _executedToolCallIds;
    QString _systemPrompt;
    bool _showPersonaTemplates = true;
    bool _chatMode = false;
    std::optional<mcp_core::LlmConfig> _customLlmConfig;
    std::optional<ModelPriceInfo> _activeModelPrice;
    bool _isFetchingPrice = false;
    bool _isInspectorVisible = true;
    std::vector<mcp_core::SavedPlaygroundSetup> _savedSetups;
    std::vector<SkillDef> _skills;
    std::optional<SkillDef> _activeSkill;
    std::vector<PlaygroundWorkflow> _workflows;
    std::optional<QString> _loadedWorkflowId;
    std::shared_ptr<mcp_core::MultiMCPManager> _mcpManager;
    std::shared_ptr<mcp_core::EpisodicMemoryStore> _episodicMemoryStore;
    std::optional<LastCompression> _lastCompression;
    std::shared_ptr<TurnStop> _turnStop = std::make_shared<TurnStop>();
    // The model request in flight: a stop cancels a stream or any call to the
    // on-device model (`_requestStopsAtOnce`), dispose any request.
    mcp_core::CancelToken _requestCancel;
    bool _requestStopsAtOnce = false;
    std::unique_ptr<EvalController> _evalController;
    std::map<QString, SubAgentExecution> _subAgentExecutions;
    std::vector<mcp_core::SkillDefinition> _dynamicSkills;
    QSet<QString> _activeSkillNames;
    std::vector<mcp_core::ChatContentPart> _pendingParts;
    bool _useProgressiveTools = false;
    std::shared_ptr<ToolPermissionSettings> _toolPermissions;
    std::optional<PendingToolApproval> _pendingToolApproval;
    QString _codingSubMode = QStringLiteral("/code");
    QString _workspaceDirectory;
    std::vector<mcp_core::LlmConfig> _llmConfigs;
    QString _selectedLlmId;
    QString _toolStrategy = QStringLiteral("auto");
    bool _injectToolCallingRules = true;
    std::optional<QString> _pendingInputPrompt;
    QString _inputPrompt;

    std::uint64_t _priceLookups = 0;

    std::shared_ptr<Life> _life = std::make_shared<Life>();
    std::shared_ptr<SyncState> _sync;
    mcp_core::McpChangeNotifier::Listener _managerListener;
    std::unique_ptr<QObject> _context; // queued notifications run in its thread
};

} // namespace mcp_ui_core
