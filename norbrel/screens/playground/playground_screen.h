#pragma once
// The Assistant page: the playground chat over the application's tools. The
// page creates, owns and disposes the one PlaygroundController it hands to
// the reusable view (McpPlayground) and adds what only the application
// knows: its always-dark look, an app bar with the workflow, skill and
// coding-agent actions, the application's assistant settings dialog, the
// default model of the LLM settings beside a model chosen for this session
// only, coding agent mode with its workspace and sessions, and the chat
// set-up saved as a workflow task and loaded from one.
//
// The workspace is a value handed to the controller and its coding tools;
// the process's current directory is never changed by the page, and the
// root folder is never taken as a workspace.
//
// Ownership: the controller and the storage delegate belong to the page;
// work still running after the page has gone checks a QPointer (or the
// disposed flag) after every wait. UI thread only.

#include "mcp_core/tools/mcp_local_tool.h"
#include "norbrel/models/session_data.h"
#include "norbrel/services/server_mode/server_mode_state.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/widgets/screen_registry.h"
#include "norbrel_api/models/workflow_task.h"

#include <QCoroTask>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mcp_ui {
class McpPlayground;
} // namespace mcp_ui

namespace mcp_ui_core {
class PlaygroundController;
} // namespace mcp_ui_core

class QLabel;
class QTimer;
class QToolButton;

namespace norbrel {

class AppScope;
class NorbrelAssistantSettingsDialog;
class NorbrelDatabaseStorageDelegate;
class ScreenRegistry;

class PlaygroundScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWideWidth = 900;
    static constexpr int kDialogNarrowBelow = 700;

    explicit PlaygroundScreen(AppScope* scope, QWidget* parent = nullptr,
                              std::shared_ptr<LlmSettingsService> settings = nullptr);
    ~PlaygroundScreen() override;

    static void registerScreen(ScreenRegistry& registry);

    mcp_ui_core::PlaygroundController& controller() const { return *_controller; }
    mcp_ui::McpPlayground* view() const { return _view; }
    const QString& workspaceDirectory() const { return _workspaceDirectory; }
    bool codingAgentMode() const { return _codingAgentMode; }
    const QString& codingSubMode() const { return _codingSubMode; }
    bool sessionLlmOverride() const { return _sessionLlmOverride; }
    bool isWide() const { return width() >= kWideWidth; }
    // The coding-mode bar above the input while it shows.
    QWidget* codingModeBar() const { return _codingBar; }

    // The workspace a page starts with: the current directory, or the home
    // folder when that is the root folder.
    static QString initialWorkspace();

    // Tests and hosts: where folders, session files and saved tasks come from and go.
    using PathPicker = std::function<QCoro::Task<std::optional<QString>>()>;
    using TaskWriter = std::function<QCoro::Task<void>(norbrel_api::WorkflowTask)>;
    void setFolderPicker(PathPicker picker) { _folderPicker = std::move(picker); }
    void setSessionFilePicker(PathPicker picker) { _sessionFilePicker = std::move(picker); }
    void setTaskWriter(TaskWriter writer) { _taskWriter = std::move(writer); }

    // ---- operations (what the controls call) ----
    // Lets the user pick a stored skill and applies it to the chat.
    QCoro::Task<void> _openSkillsPicker();
    // Rebuilds the local tools for the workspace and hands them to the controller.
    void _refreshTools();
    // Puts the default model of the LLM settings into the controller.
    void _syncDefaultLlmFromSettings();
    // Opens the assistant settings over the page on `initialTab`.
    void _openAssistantSettingsDialog(int initialTab);
    // The server-mode listener: another mode or server URL between two loaded
    // states ends the session's own model and brings the default back.
    void _serverModeChanged(const std::optional<ServerModeState>& before, const std::optional<ServerModeState>& now);

    // Coding agent mode: on after the activation question, off at once.
    QCoro::Task<void> _toggleCodingAgentMode();
    void _applyCodingSubMode(const QString& mode);
    // A sub-mode pill: selects it and applies it.
    void selectCodingSubMode(const QString& mode);
    // Makes `folder` the workspace of the page, the controller and its tools;
    // the root folder is refused with a message (false, nothing changes).
    bool setWorkspace(const QString& folder);
    QCoro::Task<void> _chooseWorkspace();
    QCoro::Task<std::optional<QString>> pickFolder();

    // Coding sessions.
    QCoro::Task<void> _continueLastSession();
    QCoro::Task<void> _checkPromptContinueLastSession();
    QCoro::Task<void> _saveSessionDialog();
    // One auto-save of the conversation; its failure is shown once per conversation.
    QCoro::Task<void> _autoSave(QString model, std::vector<mcp_core::ChatMessage> messages);
    QCoro::Task<void> _loadSessionDialog();
    // The record a save writes for the conversation now.
    SessionData sessionRecord() const;
    // A loaded session becomes the conversation, a new one for the auto-save.
    void startLoadedConversation(std::vector<mcp_core::ChatMessage> messages);

    // The chat set-up as a workflow task and back.
    QCoro::Task<void> _showSaveWorkflowDialog();
    QCoro::Task<void> _showLoadWorkflowDialog();
    QCoro::Task<void> _applyWorkflowTask(norbrel_api::WorkflowTask task);
    // The save form's prompt: the input text, else the last user message.
    QString initialSavePrompt() const;

Q_SIGNALS:
    // An operation the page started has ended (for tests and flows).
    void operationEnded();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* buildAppBar(QWidget* titleRow, const QList<QWidget*>& viewActions);
    QWidget* buildCodingModeBar();
    QToolButton* actionButton(const QString& icon, const QString& tooltip, const char* objectName);
    void onSettingsChanged();
    void onServerModeChanged();
    void onControllerChanged();
    // Coding-mode auto-save: one save once the conversation has been quiet
    // for kAutoSaveQuietMs, none while a reply runs or when nothing changed
    // (the controller's revision of the conversation, so an edit in place counts).
    static constexpr int kAutoSaveQuietMs = 400;
    bool autoSaveWanted() const;
    void autoSaveAfterQuietSpell();
    // Starts the save the quiet spell still owes now: before the conversation
    // ends (Clear, a load, coding mode off), the page goes or the program quits.
    void flushAutoSave();
    // The page's look for the application's theme: its own navy theme under
    // a dark one, the application's light theme under a light one.
    void applyLook();
    std::optional<bool> _lookDark;
    // The app bar and the coding-mode bar follow the page's state.
    void refreshChrome();
    bool isRemote() const;
    QCoro::Task<void> saveTask(norbrel_api::WorkflowTask task);

    AppScope* _scope = nullptr;
    std::shared_ptr<LlmSettingsService> _settings;
    std::shared_ptr<NorbrelDatabaseStorageDelegate> _storageDelegate;
    std::unique_ptr<mcp_ui_core::PlaygroundController> _controller;
    QString _workspaceDirectory;
    mcp_core::McpLocalToolList _localTools;
    bool _codingAgentMode = false;
    QString _codingSubMode = QStringLiteral("/code");
    std::optional<QString> _preCodingSystemPrompt;
    std::optional<QSet<QString>> _preCodingEnabledTools;
    bool _sessionLlmOverride = false;
    std::optional<ServerModeState> _lastServerMode; // none while loading
    bool _disposed = false;
    bool _wasWide = true;
    bool _continueOffered = false;
    bool _autoSaveFailureShown = false;
    std::optional<std::uint64_t> _autoSavedRevision;
    QTimer* _autoSaveTimer = nullptr;
    int _settingsListener = -1;
    std::function<void()> _unlistenController;
    // The settings dialog holds the controller: it goes before the controller does.
    QPointer<NorbrelAssistantSettingsDialog> _settingsDialog;
    PathPicker _folderPicker;
    PathPicker _sessionFilePicker;
    TaskWriter _taskWriter;
    mcp_ui::McpPlayground* _view = nullptr;
    QPointer<QWidget> _codingBar;
    QPointer<QLabel> _counter;
    // The debug log's account of what the page shows, written after the view followed a change.
    QTimer* _traceTimer = nullptr;
    QString _lastTrace;
};

} // namespace norbrel
