#pragma once
// The cards the "Agent & Tools" tab of the assistant settings places in its
// slots: the tool permissions and session auto-save cards, the specialised
// sub-agents card with its dialog, and the website and document index
// sections inside the expanded groups of those two servers.
//
// The tab rebuilds its cards and groups freely, so what must outlive one
// drawing (a running crawl or reindex, its progress, the page-limit text, the
// URL input) lives in one AgentIndexRuns per dialog, a child of the dialog.
// When the dialog closes, the runs are disposed: the servers stop at once and
// the run shows nothing afterwards.
//
// Ownership: the cards belong to the tab; AgentIndexRuns to its dialog; each
// run holds its server until the run has ended. UI thread only.

#include "mcp_core/utils/cancel_token.h"
#include "mcp_core/utils/date_time.h"
#include "norbrel/models/sub_agent_definition.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace mcp_ui_core {
class AsyncAction;
}

namespace norbrel {

class DocumentMcpServer;
class NamedLlmProfile;
class NorbrelAssistantSettingsDialog;
class SubAgentsListNotifier;
class WebsiteSearchMcpServer;

// What the cards reach outside the dialog; tests replace parts.
struct AgentToolsCardsHooks {
    std::function<std::shared_ptr<SubAgentsListNotifier>()> subAgents;
    std::function<QCoro::Task<std::optional<QString>>(QString title)> pickDirectory;
    std::function<QCoro::Task<QStringList>(QString title, QStringList extensions)> pickFiles;
    // The folder picked files are copied into.
    std::function<QString()> importFolder;
    // Asks for a folder path typed by hand; nothing when cancelled.
    std::function<QCoro::Task<std::optional<QString>>(QWidget* context)> askPath;
};

class AgentToolsCards {
public:
    // Registers the builders with the dialog (once; later calls do nothing).
    static void install();
    static AgentToolsCardsHooks& hooks();
    // The application's hooks again.
    static void resetHooks();

    // "Never indexed", else local "yyyy-MM-dd HH:mm:ss".
    static QString _formatLastIndexed(const std::optional<mcp_core::DateTime>& time);
    // A URL chip's label: host and path, the host alone for "" or "/"; the
    // text itself when it parses to no host.
    static QString websiteChipLabel(const QString& url);
    // A folder chip's label: the last non-empty part split at "\" and "/".
    static QString folderChipLabel(const QString& path);
    // The typed URL as it is stored: trimmed, "https://" put in front when it
    // has no http(s) scheme; nothing when empty or without a host.
    static std::optional<QString> normalizedWebsiteUrl(const QString& typed);
    // Split on ",", ";" and line breaks (website) or ";" (folders), trimmed, no empty piece.
    static QStringList splitWebsiteUrls(const QString& stored);
    static QStringList splitFolders(const QString& stored);
    // The page limit: the text as a whole number above 0 (at most 1000), else
    // the stored limit clamped to 1 … 1000.
    static int websiteMaxPages(const QString& text, std::int64_t stored);
    // "default" for "default" or empty; else the first profile whose model,
    // name or id is the text; else "__custom__".
    static QString assigneeFor(const QString& model, const std::vector<NamedLlmProfile>& profiles);
};

// The index runs of one dialog, and the section state they need.
class AgentIndexRuns : public QObject {
    Q_OBJECT
public:
    // The dialog's, made on first use.
    static AgentIndexRuns& of(NorbrelAssistantSettingsDialog& dialog);
    ~AgentIndexRuns() override;

    struct Website {
        bool crawling = false;
        int done = 0;
        int total = 0;
        QString currentUrl;
        std::optional<mcp_core::DateTime> lastCrawled;
        QString input;
        QString maxPagesText;
    };
    struct Documents {
        bool indexing = false;
        int done = 0;
        int total = 0;
        QString currentFile;
        std::optional<mcp_core::DateTime> lastIndexed;
    };
    const Website& website() const { return _web; }
    const Documents& documents() const { return _docs; }
    Website& mutableWebsite() { return _web; }

    QStringList websiteUrls() const;
    QStringList documentPaths() const;
    int pageLimit() const;

    // ---- operations ----
    QCoro::Task<void> addWebsiteUrl();
    QCoro::Task<void> updateWebsiteUrls(QStringList urls);
    void onWebsiteMaxPagesChanged(const QString& text);
    void stepMaxPages(int delta);
    // Starts a crawl (false when one runs already).
    bool reindexWebsites();
    void stopWebsites();
    QCoro::Task<void> updateDocumentPaths(QStringList paths);
    QCoro::Task<void> browseDocumentFolder();
    QCoro::Task<void> addDocumentPathManual();
    QCoro::Task<void> pickDocumentFiles();
    bool reindexDocuments();
    void stopDocuments();
    // Ends both runs at once; nothing of them is shown afterwards.
    void disposeRuns();

    // How often a run on the task server is asked for its status.
    static constexpr std::chrono::milliseconds kServerPollInterval{2000};
    void setServerPollInterval(std::chrono::milliseconds interval) { _serverPollInterval = interval; }

    mcp_ui_core::AsyncAction* websiteAction() const { return _websiteAction; }
    mcp_ui_core::AsyncAction* documentAction() const { return _documentAction; }

Q_SIGNALS:
    void changed();
    // A run or an operation has ended (tests and flows wait for it).
    void runEnded();

private:
    explicit AgentIndexRuns(NorbrelAssistantSettingsDialog& dialog);
    QCoro::Task<void> crawl(mcp_core::CancelToken cancel);
    QCoro::Task<void> reindex(mcp_core::CancelToken cancel);
    QCoro::Task<void> loadLastTimes();
    void saveWebsiteSettingsDetached(int maxPages);
    void message(const QString& text, int kind);

    NorbrelAssistantSettingsDialog& _dialog;
    Website _web;
    Documents _docs;
    bool _disposed = false;
    std::shared_ptr<WebsiteSearchMcpServer> _websiteServer;
    std::shared_ptr<DocumentMcpServer> _documentServer;
    mcp_ui_core::AsyncAction* _websiteAction = nullptr;
    mcp_ui_core::AsyncAction* _documentAction = nullptr;
    std::chrono::milliseconds _serverPollInterval = kServerPollInterval;
};

// The dialog in which one sub-agent definition is added or edited.
class SubAgentDialog : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    SubAgentDialog(std::shared_ptr<SubAgentsListNotifier> list, std::optional<SubAgentDefinition> definition,
                   bool compact, QWidget* parent = nullptr);

    // The definition the fields make now.
    SubAgentDefinition definition() const;
    QStringList offeredTools() const;
    const QStringList& chosenTools() const { return _chosen; }
    QString assignee() const { return _assignee; }
    QString modelText() const;
    bool hasEdits() const;

    QComboBox* templateBox() const { return _template; }
    QComboBox* assigneeBox() const { return _assigneeBox; }
    QLineEdit* keyField() const { return _key; }
    QLineEdit* nameField() const { return _name; }
    QLineEdit* modelField() const { return _model; }
    QLineEdit* maxTurnsField() const { return _maxTurns; }
    QLineEdit* descriptionField() const { return _description; }
    QPlainTextEdit* promptField() const { return _prompt; }
    QPushButton* saveButton() const { return _save; }
    QPushButton* cancelButton() const { return _cancel; }
    QString errorText() const;

    // Save: an empty key does nothing; a failed store keeps the dialog open
    // with the error in red.
    QCoro::Task<void> save();
    // Cancel, Esc, the close button: asks first when something was edited.
    QCoro::Task<void> requestClose();
    void chooseTemplate(int index);
    void toggleTool(const QString& name, bool on);

    // Opens it over `context` and waits until it closes.
    static QCoro::Task<void> _showSubAgentDialog(QWidget* context, std::shared_ptr<SubAgentsListNotifier> list,
                                                 std::optional<SubAgentDefinition> definition, bool compact);

Q_SIGNALS:
    void operationEnded();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildChips();
    QString snapshot() const;

    std::shared_ptr<SubAgentsListNotifier> _list;
    bool _editing = false;
    bool _compact = false;
    bool _saving = false;
    bool _asking = false;
    QStringList _chosen;
    QString _assignee;
    std::vector<NamedLlmProfile> _profiles;
    QString _initial;

    QComboBox* _template = nullptr;
    QLineEdit* _key = nullptr;
    QLineEdit* _name = nullptr;
    QComboBox* _assigneeBox = nullptr;
    QWidget* _customModelRow = nullptr;
    QLineEdit* _model = nullptr;
    QLineEdit* _maxTurns = nullptr;
    QLineEdit* _description = nullptr;
    QPlainTextEdit* _prompt = nullptr;
    QWidget* _chips = nullptr;
    QWidget* _error = nullptr;
    QPushButton* _save = nullptr;
    QPushButton* _cancel = nullptr;
};

} // namespace norbrel
