#pragma once
// The Tools sub-tab of the task editor: the built-in tool servers of the
// agent on screen as cards with a switch, their parameter forms, system
// prompts and tool names; the document and website index builds; the
// installed registry servers and the global remote servers with the
// background discovery of their tool names.
//
// The tab edits the agent's fields of a TaskEditState in place and is drawn
// again from them after every structural change (a switch, a chip, a pick),
// never on a keystroke. Switching a card off (or removing a folder or website
// chip) can be taken back once with the snack's Undo or Ctrl+Z.
//
// Ownership: a child of the editor page; it borrows the state and the prompt
// controller, which outlive it. An index build it runs ends when it goes.
//
// One class, its parts in files of their own: tools_tab.cpp (the cards and
// their drawing), tools_tab_params.cpp (a card's parameter form and system
// prompt), tools_tab_pickers.cpp (folder, file and library pickers),
// tools_tab_index_runs.cpp, tools_tab_discovery.cpp (tool names of the
// servers), tools_tab_agent_list.cpp (the agent editor's list) and
// tools_tab_environment.cpp (what the program hands the tab).

#include "mcp_core/utils/cancel_token.h"
#include "mcp_core/utils/json_read.h"
#include "mcp_ui_core/widgets/tool_group.h"
#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel/screens/workflow_edit/task_edit_state.h"
#include "norbrel_api/models/github_mcp_server_definition.h"
#include "norbrel_api/services/server_api_client.h"

#include <chrono>
#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QProgressBar;
class QVBoxLayout;

namespace mcp_ui_core {
class AsyncAction;
class TextController;
} // namespace mcp_ui_core

namespace norbrel {

class AppScope;
class InternalMcpServer;

// What the tab reads of the application, taken when it opens.
struct ToolsTabEnvironment {
    using Definition = norbrel_api::GithubMcpServerDefinition;

    // The registry's descriptions, read once: every call makes a server per type.
    std::vector<InternalMcpInfo> servers;
    std::function<bool()> serverMode;
    std::function<std::optional<norbrel_api::ServerApiClient>()> serverClient;
    // Installed and active registry servers of this machine.
    std::function<std::vector<Definition>()> localRegistryServers;
    // Installed registry servers of this machine, active or not (the agent editor's list).
    std::function<std::vector<Definition>()> installedRegistryServers;
    std::function<std::optional<Definition>(const QString& id)> findRegistryServer;
    // Starts the server, lists its tools and stops it.
    std::function<QCoro::Task<QStringList>(Definition, mcp_core::CancelToken)> discoverLocalTools;
    // Lists the tools of a remote http(s) server directly, with the record's
    // endpoint and keys; throws what stopped it. The token ends it.
    std::function<QCoro::Task<QStringList>(norbrel_api::McpToolConfig, mcp_core::CancelToken)> listRemoteTools;
    // The page limit a website search entry without one starts with; none: leave it.
    std::function<QCoro::Task<std::optional<qint64>>()> websiteMaxPagesDefault;
    // Hands changed global servers to the settings (in memory).
    std::function<void(std::vector<norbrel_api::McpToolConfig>)> applyGlobalServers;
    // A new, uninitialised server of the type; null when unknown.
    std::function<std::shared_ptr<InternalMcpServer>(const QString& type)> createServer;
    // The Drive folder picker's listing; empty: the Google Drive server's.
    std::function<QCoro::Task<mcp_core::Json>(std::optional<QString> path)> listDriveFolders;
    // Where picked documents are copied to.
    QString indexedFilesFolder;
    // The tool names the active task's client `clientId` offers now; empty without one.
    std::function<QStringList(const QString& clientId)> liveToolNames;

    static ToolsTabEnvironment fromServices(AppScope* scope);
    // The active task's clients, as liveToolNames reads them in the program.
    static QStringList activeTaskToolNames(const QString& clientId);
};

// The task editor's tab has cards with parameter forms, prompts and tool
// lists, and removes an entry when its card is switched off. The agent
// editor's is a list of check boxes: Toolbox, built-in, global and registry
// servers; switching one off keeps its entry, disabled, and its discovery
// neither lists servers directly nor touches the global settings.
enum class ToolsTabMode { taskEditor, agentEditor };

class ToolsTab : public QWidget {
    Q_OBJECT
public:
    // How often a build on the task server is asked for its state.
    static constexpr std::chrono::milliseconds kServerIndexPoll{1000};
    ToolsTab(TaskEditState& state, mcp_ui_core::TextController* prompt, ToolsTabEnvironment environment,
             QWidget* parent = nullptr);
    ToolsTab(TaskEditState& state, mcp_ui_core::TextController* prompt, ToolsTabEnvironment environment,
             ToolsTabMode mode, QWidget* parent = nullptr);
    ~ToolsTab() override;

    // Draws the agent on screen again (after another agent was loaded).
    void reload();
    // The tool groups the step editor offers for the agent on screen.
    QList<mcp_ui_core::ToolGroup> toolGroups() const;

    bool isAgentMode() const { return _mode == ToolsTabMode::agentEditor; }
    bool autoGenerateSystemPrompt() const { return _autoGenerateSystemPrompt && !isAgentMode(); }
    bool isIndexing() const { return _indexing; }
    const QMap<QString, QStringList>& discoveredToolNames() const { return _discovered; }
    const std::vector<InternalMcpInfo>& offered() const { return _offered; }
    const std::vector<norbrel_api::GithubMcpServerDefinition>& selectableGithubMcpServers() const {
        return _selectableGithubMcpServers;
    }
    // The agent editor's discovery passes that have ended.
    int finishedDiscoveries() const { return _finishedDiscoveries; }

    // Takes back the last switch-off or chip removal; false when there is none.
    bool undo();
    // Runs one discovery pass.
    QCoro::Task<void> discover();
    void rediscoverForPrompt();
    // Builds the index of the entry at `position` (a document or website server).
    void startIndexing(int position);
    void stopIndexing();

    void _insertScriptCallIntoPrompt(const QString& name);
    void _insertJsToolCallIntoPrompt(const QString& name);
    void _insertPyToolCallIntoPrompt(const QString& name);

Q_SIGNALS:
    // A user's change of the agent's tools or their parameters.
    void edited();
    // The chosen tools changed, so the step editor's groups may have.
    void toolsChanged();
    // The generation of the system prompt from the chosen tools may run.
    void systemPromptGenerationRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct UndoRecord {
        int position = 0;
        norbrel_api::InternalMcpEntry entry;
        bool removed = true; // false: the entry was changed, not removed
        QString text;        // the snack's subject
    };

    // `fromOutside`: no control of the old cards is emitting, so they go at once.
    void rebuild(bool fromOutside = false);
    void changed(bool structural);
    int positionOf(const QString& type) const;
    const InternalMcpInfo* infoOf(const QString& type) const;
    void setParam(int position, const QString& key, mcp_core::Json value, bool redraw);
    void offerUndo(UndoRecord record);
    void setServerOn(const InternalMcpInfo& info, bool on);

    QWidget* buildTopCards(QWidget* parent);
    QWidget* buildServerCard(const InternalMcpInfo& info, QWidget* parent);
    void buildParamFields(const InternalMcpInfo& info, int position, QVBoxLayout* into, QWidget* parent);
    void buildRootPaths(const InternalMcpInfo& info, int position, const QString& key, const QString& label,
                        const QString& help, QVBoxLayout* into, QWidget* parent);
    void buildWebsites(int position, const QString& key, const QString& label, const QString& help, QVBoxLayout* into,
                       QWidget* parent);
    void buildIndexing(const InternalMcpInfo& info, int position, QVBoxLayout* into, QWidget* parent);
    void buildSystemPrompt(const InternalMcpInfo& info, int position, QVBoxLayout* into, QWidget* parent);
    QWidget* buildRegistrySection(QWidget* parent);
    // The agent editor's content and rules.
    void buildAgentContent(QVBoxLayout* into, QWidget* parent);
    QWidget* checkRow(const QString& name, const QString& title, const QString& subtitle, bool on, QWidget* parent,
                      std::function<void(bool)> onToggled);
    void setAgentEntryOn(const QString& type, const QString& label, bool on);
    void setAgentGlobalOn(const QString& url, bool on);
    std::vector<norbrel_api::McpToolConfig> agentSelectedRecords() const;
    QCoro::Task<void> loadRemoteGithubMcpServers();
    QCoro::Task<void> loadPersistedWebsiteMaxPages();
    // The task server's installed and active registry servers; none without a
    // client or when the list cannot be read (logged).
    QCoro::Task<std::optional<std::vector<norbrel_api::GithubMcpServerDefinition>>> fetchRemoteRegistryServers();
    QCoro::Task<void> discoverForAgent();
    void discoverLocally();
    QWidget* buildGlobalSection(QWidget* parent);
    void refreshIndexProgress();

    QCoro::Task<void> chooseDirectory(QString type, QString key);
    QCoro::Task<void> pickFiles(QString type, QString key);
    QCoro::Task<void> addServerPath(QString type, QString key);
    QCoro::Task<void> openLibrary(QString type);
    QCoro::Task<void> pickDriveFolder(QString type, QString key);
    // The snack text of an index run's answer.
    // Static: it runs after the index run's wait, when the editor may be gone.
    static QString indexOutcomeText(const mcp_core::Json& result, bool document, int processed);
    QCoro::Task<void> runIndexing(QString entryId, QString type, mcp_core::Json params, mcp_core::CancelToken cancel);
    void addWebsite(int position, const QString& key);

    TaskEditState& _state;
    ToolsTabMode _mode = ToolsTabMode::taskEditor;
    QString _logTag; // "[TaskEdit] " or "[AgentEdit] "
    int _finishedDiscoveries = 0;
    QPointer<mcp_ui_core::TextController> _prompt;
    ToolsTabEnvironment _env;
    std::vector<InternalMcpInfo> _offered;
    QVBoxLayout* _column = nullptr;
    QWidget* _content = nullptr;
    bool _autoGenerateSystemPrompt = true;
    std::optional<UndoRecord> _undo;
    QString _websiteText;

    // The one index build of the editor.
    mcp_ui_core::AsyncAction* _indexAction = nullptr;
    bool _indexing = false;
    int _indexProcessed = 0;
    int _indexTotal = 0;
    QString _indexCurrentItem;
    std::shared_ptr<InternalMcpServer> _activeIndexer;
    QList<QPointer<QProgressBar>> _progressBars;
    QList<QPointer<QLabel>> _progressLines;
    QList<QPointer<QLabel>> _progressItems;

    std::vector<norbrel_api::GithubMcpServerDefinition> _selectableGithubMcpServers;
    QMap<QString, QStringList> _discovered;
    QSet<QString> _launched; // registry ids launched by this editor
    // Ends the servers still being asked for their tools when the editor goes.
    mcp_core::CancelToken _discoveryCancel;
    int _generation = 0;
    int _layoutBand = -1; // which width band the cards were drawn for
};

} // namespace norbrel
