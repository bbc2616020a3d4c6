#pragma once
// "Registry" of the assistant settings: the playground's configured MCP
// servers ("My Servers") and a catalogue of servers to install on this
// machine or to connect remotely ("Registry"). The catalogue is the built-in
// reference servers followed by the official registry's first page (kept for
// a day through the storage delegate, read on the program's clock) and the
// further pages fetched while the list is scrolled to its end.
//
// A registry record is installable only as what it says it is: a remote
// (streamable HTTP or SSE) server, or an npm package at its listed version.
// Anything else is shown with its repository link and cannot be installed,
// so a registry name is never handed to npm as a package.
//
// Every change goes through the controller; the install, edit and removal
// run in their own modal dialogs. Ownership: a child of the hosting dialog;
// the controller belongs to the caller and must outlive the tab. UI thread only.

#include "mcp_core/models/mcp_server_config.h"
#include "mcp_core/utils/cancel_token.h"
#include "mcp_core/utils/json_fwd.h"

#include <QCoroTask>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <vector>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPropertyAnimation;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace mcp_ui_core {

class PlaygroundController;

// One server of the catalogue; built-in and fetched entries alike.
struct LocalCatalogEntry {
    QString name;
    QString displayName;
    QString description;
    QString githubUrl;      // a remote server's URL for a remote entry
    QString language;       // "nodejs", "python" or "remote"; empty for a view-only entry
    QString installType;    // "npm", "uvx" or "sse"; empty for a view-only entry
    QString packageName;    // what is installed; an installed local server is recognised by it
    QString entryPoint;     // executable of a local server, URL of a remote one
    QStringList launchArgs; // "{{allowed_dirs}}" stands for the folder the install fills in
    QStringList requiredEnvVars;
    QString category; // "files", "databases", "web", "productivity" or "other"

    bool isViewOnly() const { return installType.isEmpty(); }
    bool operator==(const LocalCatalogEntry&) const = default;
};

class McpServerRegistryTab : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPageSize = 100;
    static constexpr qint64 kCacheMillis = 86'400'000; // one day
    static constexpr int kLoadMoreWithin = 200;        // pixels before the end of the list
    static constexpr int kFadeMillis = 200;            // the cross-fade between the two views

    explicit McpServerRegistryTab(PlaygroundController& controller, QWidget* parent = nullptr);
    ~McpServerRegistryTab() override;

    // The reference servers that head the catalogue, from the library's resource.
    static const std::vector<LocalCatalogEntry>& builtinEntries();
    // The entries of a decoded registry page; anything not an object with "servers" gives none.
    static std::vector<LocalCatalogEntry> _parseFetchedRegistry(const mcp_core::Json& body);
    static QString _guessCategory(const QString& name, const QString& description);
    static QString _capitalize(const QString& text);
    // The entry passes the search (name or title, any case) and both filters.
    static bool isVisible(const LocalCatalogEntry& entry, const QString& search, const QString& category,
                          const QString& installType);
    // The server an install of `entry` starts from (a new id each call), with
    // "{{allowed_dirs}}" filled by `folder`.
    static mcp_core::McpServerConfig serverFor(const LocalCatalogEntry& entry, const QString& folder);

    QCoro::Task<void> _loadGithubRegistry(bool forceRefresh = false);
    QCoro::Task<void> _loadMoreServers();
    void _triggerInstall(const LocalCatalogEntry& entry);
    void _runInstaller(mcp_core::McpServerConfig server);
    void _showEditDialog(std::optional<mcp_core::McpServerConfig> server, QStringList requiredVars = {});
    QCoro::Task<void> _confirmDelete(mcp_core::McpServerConfig server);
    QCoro::Task<void> _showUninstallLoader(mcp_core::McpServerConfig server);

    // The configured server a catalogue entry stands for, if any.
    std::optional<mcp_core::McpServerConfig> installedServer(const LocalCatalogEntry& entry) const;

    // Redraws both views from the catalogue and the controller.
    void refresh();

    // State, for the host, tests and flows.
    const std::vector<LocalCatalogEntry>& entries() const { return _registryServers; }
    std::vector<LocalCatalogEntry> visibleEntries() const;
    const std::optional<QString>& nextCursor() const { return _nextCursor; }
    bool isLoading() const { return _isLoading; }
    bool isLoadingMore() const { return _isLoadingMore; }
    int selectedView() const { return _selectedView; }
    // Switches at once and cross-fades from the old view's picture.
    void setSelectedView(int view);
    bool isFading() const;
    void setSearchQuery(const QString& query);
    void setCategoryFilter(const QString& category);
    void setInstallTypeFilter(const QString& installType);

Q_SIGNALS:
    // A first-page load, a further page or an uninstall has ended (for tests and flows).
    void loadEnded();
    void loadMoreEnded();
    void uninstallEnded();
    // A remote add or a switch has been stored, or could not be (then shown).
    void storeEnded(bool stored);
    // The list has made every row of its current drawing.
    void rowsDrawn();
    // The cross-fade to `view` has ended: only that view is on screen.
    void viewShown(int view);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct FetchedPage {
        QByteArray raw;
        std::vector<LocalCatalogEntry> entries;
        std::optional<QString> nextCursor;
    };
    QCoro::Task<FetchedPage> fetchPage(std::optional<QString> cursor, mcp_core::CancelToken cancel);
    void build();
    QWidget* _buildRegistryTab();
    QWidget* _buildMyServersTab();
    QWidget* registryRow(const LocalCatalogEntry& entry, QWidget* parent);
    QWidget* myServerCard(const mcp_core::McpServerConfig& server, QWidget* parent);
    void rebuildRegistryList();
    void addRowBatch(int generation);
    void rebuildMyServers();
    void refreshChrome();
    void onScroll();
    // Stores the server switched on or off; a switch that cannot be stored goes back and says why.
    QCoro::Task<void> setEnabledStored(mcp_core::McpServerConfig server, bool enabled);
    QCoro::Task<void> addRemote(mcp_core::McpServerConfig server, QString displayName);
    void crossFadeTo(int view);
    void endFade();

    PlaygroundController& _controller;
    std::vector<LocalCatalogEntry> _registryServers;
    std::optional<QString> _nextCursor;
    bool _isLoading = false;
    bool _isLoadingMore = false;
    QString _searchQuery;
    QString _categoryFilter = QStringLiteral("all");
    QString _installTypeFilter = QStringLiteral("all");
    int _selectedView = 0;
    QStringList _expanded; // names of expanded catalogue rows
    QString _drawn;        // what the lists were last drawn from
    mcp_core::CancelToken _life;

    QButtonGroup* _views = nullptr;
    QStackedWidget* _stack = nullptr;
    QButtonGroup* _categories = nullptr;
    QButtonGroup* _installTypes = nullptr;
    QLineEdit* _search = nullptr;
    QToolButton* _refresh = nullptr;
    QLabel* _refreshSpinner = nullptr;
    QScrollArea* _list = nullptr;
    QVBoxLayout* _listColumn = nullptr;
    QLabel* _noMatch = nullptr;
    QVBoxLayout* _myColumn = nullptr;
    QScrollArea* _myScroll = nullptr;
    QLabel* _fadeCover = nullptr; // the old view's picture while it fades out
    QPropertyAnimation* _fade = nullptr;
};

} // namespace mcp_ui_core
