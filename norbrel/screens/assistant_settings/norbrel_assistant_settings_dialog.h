#pragma once
// The assistant settings of the playground: four tabs over the page's one
// PlaygroundController. "Agent & Tools" sets the operation mode, the system
// prompt and which tools the agent may use; "LLM Settings" runs the session
// on a saved profile or on a session-only model; "MCP Servers" and
// "Registry" come later. Every switch takes effect at once through the
// controller and the storage delegate; nothing of the session model is
// stored.
//
// The dialog never closes itself: it calls the close callback and the page
// closes it. Closing with session-model edits that were not applied asks
// first (Save applies them, Discard drops them, Keep editing stays); a
// complete session model left untouched is applied silently on the way out.
//
// In a task server's mode the dialog reads the server's registry servers
// and switches off the tools of the server types that mode hides, both after
// the first frame; a late or failed answer changes nothing once the dialog
// has gone.
//
// A language change while it is open relabels it in place: the selected tab,
// typed values, the focus and the scroll position stay; the placed cards and
// the tool tiles are made again from what the controller and services hold.
//
// Ownership: the frame belongs to its window's dialog layer; the controller
// belongs to the page and must outlive the dialog. UI thread only.

#include "mcp_core/mcp/mcp_change_notifier.h"
#include "mcp_core/models/llm_config.h"
#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel/screens/assistant_settings/agent_tool_groups.h"
#include "norbrel/screens/assistant_settings/assistant_model_state.h"
#include "norbrel_api/models/github_mcp_server_definition.h"
#include "norbrel_api/models/mcp_tool_config.h"
#include "norbrel_api/services/server_api_client.h"

#include <QCoroTask>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QTabWidget;
class QVBoxLayout;

namespace mcp_ui_core {
class LlmConfigForm;
class PlaygroundController;
} // namespace mcp_ui_core

namespace norbrel {

class AgentLlmSelectorWidget;
class AssistantMcpServersTab;
class LlmSettingsService;

// Where the dialog reads what lies outside the controller; tests replace parts.
struct AssistantSettingsEnvironment {
    std::function<bool()> isRemote;
    std::function<std::optional<norbrel_api::ServerApiClient>()> serverClient;
    std::function<std::vector<InternalMcpInfo>()> availableServers;
    std::function<std::vector<norbrel_api::McpToolConfig>()> globalServers;
    std::function<std::vector<norbrel_api::GithubMcpServerDefinition>()> installedServers;
    // The record of a fresh Python tools server.
    std::function<InternalMcpInfo()> pyBridge;
    // The application's: the newest app scope's server mode, the built-in
    // registry, the external tools settings and the registry library.
    static AssistantSettingsEnvironment fromServices();
};

class NorbrelAssistantSettingsDialog : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    enum Tab { agentAndTools = 0, llmSettings = 1, mcpServers = 2, registry = 3 };
    // Cards other parts of the application place into the "Agent & Tools" tab.
    enum class AgentCard { toolPermissions, sessionAutoSave, subAgents, websiteSearch, documentFolder };
    using CardBuilder = std::function<QWidget*(NorbrelAssistantSettingsDialog& dialog, bool narrow, QWidget* parent)>;
    static void setCardBuilder(AgentCard card, CardBuilder builder);

    static constexpr int kNarrowBelow = 700;

    NorbrelAssistantSettingsDialog(
        mcp_ui_core::PlaygroundController& controller, int initialTab, std::function<void()> onClose,
        std::function<void(bool)> onSessionModel, std::shared_ptr<LlmSettingsService> settings = nullptr,
        AssistantSettingsEnvironment environment = AssistantSettingsEnvironment::fromServices(),
        QWidget* parent = nullptr);
    ~NorbrelAssistantSettingsDialog() override;

    // Opens it over `context`'s window; the close callback is wrapped so the
    // dialog closes after it ran.
    static NorbrelAssistantSettingsDialog* show(QWidget* context, mcp_ui_core::PlaygroundController& controller,
                                                int initialTab = 0, std::function<void()> onClose = {},
                                                std::function<void(bool)> onSessionModel = {});

    mcp_ui_core::PlaygroundController& controller() const { return _controller; }
    AssistantModelState& modelState() { return _model; }
    const std::vector<norbrel_api::GithubMcpServerDefinition>& selectableRegistryServers() const {
        return _selectableRegistryServers;
    }
    bool isNarrow() const;
    QTabWidget* tabs() const { return _tabs; }
    AgentLlmSelectorWidget* selector() const { return _selector; }
    AssistantMcpServersTab* mcpServersTab() const { return _mcpTab; }
    mcp_ui_core::LlmConfigForm* customForm() const { return _customForm; }
    QPushButton* applyCustomButton() const { return _applyCustom; }
    QPushButton* saveApplyButton() const { return _saveApply; }
    QPushButton* closeButton() const { return _close; }
    QPlainTextEdit* systemPromptField() const { return _systemPrompt; }
    // The groups the tab draws now.
    AgentToolGroups toolGroups() const;
    QString websiteMaxPagesText() const { return _websiteMaxPages; }
    // The task server's client in server mode, else none.
    std::optional<norbrel_api::ServerApiClient> serverClient() const {
        return _env.serverClient ? _env.serverClient() : std::nullopt;
    }
    // True once the start-up work after the first frame has ended.
    bool startupDone() const { return _startupDone; }

    // ---- operations (what the controls call) ----
    QCoro::Task<void> _saveCustomLlmSettings(bool showFeedback = true);
    QCoro::Task<void> _applyPendingCustomLlmIfConfigured();
    QCoro::Task<void> _applySelectedProfile(QString id);
    void _switchCustomProvider(mcp_core::LlmProvider provider);
    // The close button, Esc: asks about unapplied edits, then closes.
    QCoro::Task<void> requestClose();
    QCoro::Task<void> saveAndApplyAgentSettings();
    // The switches wait for their store; one that fails is shown and the
    // switch goes back to the live set, which the store left as it was.
    void setToolsEnabled(const QStringList& names, bool enabled);
    void enableAll();
    void disableAll();
    // `stored`, when given, hears how the server list's store ended (see
    // PlaygroundController::addServer).
    QCoro::Task<void> setGlobalServer(norbrel_api::McpToolConfig config, bool on,
                                      std::function<void(const std::optional<QString>&)> stored = {});

Q_SIGNALS:
    // An operation the dialog started has ended (for tests and flows).
    void operationEnded();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    // Awaits a switch's store and shows its failure; then the tab shows the live set.
    QCoro::Task<void> storeSwitch(QCoro::Task<void> storing, const char* what);
    QCoro::Task<void> switchRegistryServer(QString key, bool on);
    QCoro::Task<void> switchGlobalServer(norbrel_api::McpToolConfig config, bool on);
    void showStoreFailed(const QString& failure, const char* what);
    // Whether the controller may still be touched once a store has ended.
    std::function<bool()> controllerAlive();
    void relabel();
    void onControllerChange();
    void refreshAgentTab();
    void rebuildToolGroups();
    void refreshLlmTab();
    QWidget* buildAgentTab();
    QWidget* buildLlmTab();
    QWidget* _buildMcpServersTab();
    QWidget* buildCustomCard();
    QWidget* buildAdvancedForm(QWidget* parent);
    QWidget* groupCard(const AgentToolGroup& group, bool withRows, QWidget* parent);
    QString groupsSignature() const;
    AgentToolGroupsInput groupsInput() const;
    QCoro::Task<void> afterFirstFrame();
    QCoro::Task<void> _refreshSelectableGithubMcpServers();
    QCoro::Task<void> _disableServerModeHiddenTools();
    QCoro::Task<void> _loadWebsiteMaxPages();
    void pushProfileAfterFirstFrame(NamedLlmProfile profile);
    void closeNow();
    // Puts the focusable widgets of `container` between `after` and `before`
    // in the Tab order, as they stand on screen.
    static void chainFocus(QWidget* after, QWidget* container, QWidget* before);

    mcp_ui_core::PlaygroundController& _controller;
    std::shared_ptr<LlmSettingsService> _settings;
    AssistantSettingsEnvironment _env;
    std::function<void()> _onClose;
    std::function<void(bool)> _onSessionModel;
    AssistantModelState _model;
    bool _chatMode = false;
    QSet<QString> _expanded;
    std::vector<norbrel_api::GithubMcpServerDefinition> _selectableRegistryServers;
    QString _websiteMaxPages;
    bool _startupDone = false;
    bool _closing = false;
    bool _lastNarrow = false;
    // The placed cards are made again at the next refresh (after a language change).
    bool _slotsStale = false;
    QString _lastSignature;
    mutable std::optional<std::vector<InternalMcpInfo>> _availableServers;
    mcp_core::McpChangeNotifier::Listener _listener;
    int _settingsListener = -1;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);

    QLabel* _title = nullptr;
    QPushButton* _close = nullptr;
    QTabWidget* _tabs = nullptr;
    // Agent & Tools
    QLabel* _modeHeader = nullptr;
    QPushButton* _agentMode = nullptr;
    QPushButton* _directChat = nullptr;
    QLabel* _modeInfo = nullptr;
    QLabel* _promptHeader = nullptr;
    QPushButton* _clearPrompt = nullptr;
    QPlainTextEdit* _systemPrompt = nullptr;
    QWidget* _slots = nullptr;
    QLabel* _toolsHeader = nullptr;
    QPushButton* _enableAll = nullptr;
    QPushButton* _disableAll = nullptr;
    QLabel* _bypassed = nullptr;
    QVBoxLayout* _groupsColumn = nullptr;
    QWidget* _groups = nullptr;
    QPushButton* _saveApply = nullptr;
    // MCP Servers
    AssistantMcpServersTab* _mcpTab = nullptr;
    // LLM Settings
    AgentLlmSelectorWidget* _selector = nullptr;
    QPointer<QWidget> _customCard;
    mcp_ui_core::LlmConfigForm* _customForm = nullptr;
    QWidget* _advancedBox = nullptr;
    QPushButton* _advancedToggle = nullptr;
    QWidget* _advanced = nullptr;
    QPushButton* _applyCustom = nullptr;
    std::vector<std::pair<QLabel*, std::pair<mcp_ui_core::TextController*, AssistantModelState::Range>>> _rangeNotes;
};

} // namespace norbrel
