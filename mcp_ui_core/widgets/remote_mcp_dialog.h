#pragma once
// "Add / Manage MCP Servers": adds remote servers to the playground, either
// from the official MCP registry's list (searchable, paged by cursor, one
// check box per server; "Use Selected Servers" makes the playground's list
// follow the boxes) or as one custom server entered by hand, with a
// connection test. Every change goes through the controller (addServer,
// removeServer). Catalogue entries carry no secrets.
//
// A new search supersedes the one in flight (its late page is dropped); a
// failed further page keeps its cursor and is asked again only when the user
// scrolls again. The custom test runs with a Cancel that aborts it.
//
// Ownership: the content belongs to the host's dialog; the controller belongs
// to the caller and must outlive the dialog. UI thread only.

#include "mcp_core/models/mcp_server_config.h"
#include "mcp_core/utils/cancel_token.h"
#include "mcp_core/utils/json_fwd.h"
#include "mcp_ui_core/widgets/relabel.h"

#include <QCoroTask>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <map>
#include <optional>
#include <vector>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace mcp_ui_core {

class AsyncAction;
class PlaygroundController;

class RemoteMcpDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWideFrom = 600;
    static constexpr int kPageSize = 40;

    // What one response adds besides its entries, keyed by base URL.
    struct CatalogMaps {
        QHash<QString, QString> descriptions;
        QHash<QString, QString> homepages;
        QHash<QString, bool> statuses;
    };
    struct CatalogPage {
        std::vector<mcp_core::McpServerConfig> servers;
        std::optional<QString> nextCursor;
    };

    RemoteMcpDialog(PlaygroundController& controller, bool narrow, QWidget* parent = nullptr);
    ~RemoteMcpDialog() override;

    // Shows the dialog over `context`'s window; completes when it closes.
    static QCoro::Task<void> show(QWidget* context, PlaygroundController& controller);

    // The entries of a decoded registry response; fills `maps`.
    static std::vector<mcp_core::McpServerConfig> _parsePulseMcpResponse(const mcp_core::Json& body, CatalogMaps& maps);
    // A homepage the link button may open: http and https only.
    static std::optional<QUrl> homepageLink(const QString& text);
    // The custom test's message for the tools found.
    static QString successMessage(const QStringList& toolNames);

    // One page of the registry's list; raises on any failure.
    QCoro::Task<CatalogPage> _fetchPulseMcpPage(std::optional<QString> cursor, QString search,
                                                mcp_core::CancelToken cancel);
    QCoro::Task<void> _runSearch();
    QCoro::Task<void> _loadMore();
    void _saveSelectedCatalogServers();
    void _testConnection(QString token, QString password, QString endpoint, QString url);
    void _addCustomServer();

    // State, for tests and flows.
    bool isCustom() const { return _custom; }
    void setCustom(bool custom);
    const std::vector<mcp_core::McpServerConfig>& entries() const { return _entries; }
    const std::optional<QString>& nextCursor() const { return _cursor; }
    const QStringList& selectedUrls() const { return _selected; }
    bool isLoading() const { return _loading; }
    bool isLoadingMore() const { return _loadingMore; }
    // In the interface language of the moment.
    std::optional<QString> catalogError() const { return _error ? std::optional<QString>((*_error)()) : std::nullopt; }
    std::optional<QString> testMessage() const {
        return _testMessage ? std::optional<QString>((*_testMessage)()) : std::nullopt;
    }
    bool testSucceeded() const { return _testSucceeded; }
    AsyncAction* testAction() const { return _testAction; }

Q_SIGNALS:
    // A search, a further page or a test has ended (for tests and flows).
    void searchEnded();
    void loadMoreEnded();
    void testEnded();
    // The store Apply or Register started has ended; the dialog closes when it was stored.
    void storeEnded(bool stored);

private:
    void build();
    void rebuildList();
    void refreshState();
    void setSelected(const QString& url, bool on);
    void maybeLoadMore();
    QWidget* catalogRow(const mcp_core::McpServerConfig& entry, QWidget* parent);
    QWidget* buildCatalog();
    QWidget* buildCustom();
    QCoro::Task<void> applyCatalogChanges(std::vector<mcp_core::McpServerConfig> added, std::vector<QString> removed);
    QCoro::Task<void> registerCustom(mcp_core::McpServerConfig server);
    void setStoring(bool storing);

    PlaygroundController& _controller;
    bool _narrow;
    bool _custom = false;
    bool _storing = false;
    std::vector<mcp_core::McpServerConfig> _entries;
    std::optional<QString> _cursor;
    QStringList _selected;
    std::map<QString, mcp_core::McpServerConfig> _byUrl;
    CatalogMaps _maps;
    bool _loading = false;
    bool _loadingMore = false;
    bool _loadMoreFailed = false;
    std::optional<ShownText> _error;
    std::optional<ShownText> _testMessage;
    bool _testSucceeded = false;
    std::optional<mcp_core::CancelToken> _searchToken;
    std::optional<mcp_core::CancelToken> _moreToken;
    int _searchGeneration = 0;

    QButtonGroup* _sources = nullptr;
    QStackedWidget* _stack = nullptr;
    QLineEdit* _search = nullptr;
    QLabel* _banner = nullptr;
    QProgressBar* _progress = nullptr;
    QLabel* _errorLabel = nullptr;
    QPushButton* _retry = nullptr;
    QScrollArea* _listScroll = nullptr;
    QVBoxLayout* _listColumn = nullptr;
    QWidget* _moreRow = nullptr;
    QLabel* _noServers = nullptr;
    QPushButton* _useSelected = nullptr;
    QLineEdit* _nameEdit = nullptr;
    QLineEdit* _urlEdit = nullptr;
    QLineEdit* _endpointEdit = nullptr;
    QLineEdit* _tokenEdit = nullptr;
    QLineEdit* _passwordEdit = nullptr;
    QPlainTextEdit* _result = nullptr;
    QPushButton* _testButton = nullptr;
    QPushButton* _testCancel = nullptr;
    QPushButton* _register = nullptr;
    AsyncAction* _testAction = nullptr;
};

} // namespace mcp_ui_core
