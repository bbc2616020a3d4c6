#pragma once
// The page of remote MCP servers: the servers agents may use, a form to add
// one by hand and test it, a card per server (test, edit, remove, open its
// tools), the catalogue source with its custom URL and the Smithery key.
//
// Local mode works on ExternalToolsSettingsService, which normalises and
// stores; server mode sends each change to the task server (only trimmed)
// and mirrors it into the service's memory, so the rest of the application
// sees the server's values.
//
// A test shows its outcome by the status the server answered: 2xx green,
// 401/403 orange (reachable, credentials refused), anything else red. It
// runs in an AsyncAction whose Cancel aborts the request in flight; a test
// changes no stored data. Removing a server asks first: its entry holds a key
// the user cannot read back.
//
// Ownership: a page in a Navigator; its dialogs belong to its window.

#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel/widgets/async_action.h"
#include "norbrel_api/models/mcp_tool_config.h"
#include "norbrel_api/services/server_api_client.h"

#include <QCoroTask>
#include <QPointer>
#include <QHash>
#include <QWidget>

#include <optional>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace mcp_ui_core {
class SecretField;
class TextController;
} // namespace mcp_ui_core

namespace norbrel {

class AppScope;
class ExternalToolsSettingsService;
class PageHeader;
class ScreenRegistry;

// How a test result reads on the screen.
enum class McpTestTone { success, credentials, failure };
struct McpTestOutcome {
    McpTestTone tone = McpTestTone::failure;
    QString message;
    // The colour the message is drawn in.
    QColor color() const;
};
// From testMcpServer's answer: "success" with a 2xx "statusCode" is green,
// with 401 or 403 orange, with any other status red, as is a failure.
McpTestOutcome mcpTestOutcome(const mcp_core::Json& result);

class ExternalToolsSettingsScreen : public QWidget {
    Q_OBJECT
public:
    using McpToolConfig = norbrel_api::McpToolConfig;

    // `scope`: where the server mode is read (null: the current scope, if any).
    explicit ExternalToolsSettingsScreen(AppScope* scope, QWidget* parent = nullptr);
    // With the mode fixed: a client means server mode.
    ExternalToolsSettingsScreen(std::optional<norbrel_api::ServerApiClient> client, QWidget* parent);
    ~ExternalToolsSettingsScreen() override;

    // Pushes the page from `context`'s navigator; completes when it is left.
    static QCoro::Task<void> show(QWidget* context);
    using QWidget::show;
    static void registerScreen(ScreenRegistry& registry);

    // True until the first read is done; loaded() then follows.
    bool isLoading() const { return _loading; }
    // Server mode: the last read of the server's settings failed. The page
    // then shows the cause with Reload and sends nothing, so this machine's
    // list never goes out in place of the server's.
    bool readFailed() const { return !_readError.isEmpty(); }
    // Reads the settings again (the failed page's Reload).
    QCoro::Task<void> reload();

    // The actions as the buttons run them (tests await them).
    QCoro::Task<void> addCustomServer();
    // Starts the custom-server test; false when one runs.
    bool startTest();
    void cancelTest();
    bool isTesting() const;
    // A card's test: one at a time (false when one runs), with the card's Cancel.
    bool startCardTest(McpToolConfig record);
    bool isCardTesting() const;
    QCoro::Task<void> testSelectedServer(McpToolConfig record, mcp_core::CancelToken cancel = {});
    QCoro::Task<void> removeServer(McpToolConfig record);
    QCoro::Task<void> editServer(McpToolConfig record);
    QCoro::Task<void> chooseSource(QString source);
    QCoro::Task<void> saveCatalogUrl();
    QCoro::Task<void> saveSmitheryKey();
    QCoro::Task<void> openCatalog();
    QCoro::Task<void> openServerTools(McpToolConfig record, bool generateHints);

    QLabel* testMessage() const { return _testMessage; }
    McpTestTone testTone() const { return _testTone; }
    QString source() const { return _source; }

    bool isRemote() const { return _client.has_value(); }

Q_SIGNALS:
    void loaded();
    // The selected list was redrawn.
    void listChanged();

protected:
    void changeEvent(QEvent* event) override;

private:
    void setUp();
    void build();
    void rebuildList();
    void showSource();
    void setTestMessage(const QString& text, McpTestTone tone);
    void showCardTests();
    QWidget* serverCard(const McpToolConfig& record, QWidget* parent);
    QCoro::Task<void> init();
    QCoro::Task<void> saveSelected(std::vector<McpToolConfig> servers);
    QCoro::Task<void> upsert(McpToolConfig record, std::optional<QString> oldServerUrl);
    QCoro::Task<void> putSetting(const char* key, mcp_core::Json value);
    // Server mode before a read that worked: throws, so nothing is sent.
    void refuseUnread() const;
    // The same for an action a button starts: says why and answers true.
    bool refusesToSend();
    QCoro::Task<void> runTest(mcp_core::CancelToken cancel);

    QPointer<AppScope> _scope;
    std::optional<norbrel_api::ServerApiClient> _client;
    PageHeader* _header = nullptr;
    QStackedWidget* _stack = nullptr;
    QVBoxLayout* _listColumn = nullptr;
    QLabel* _countLabel = nullptr;
    QLabel* _sourceLine = nullptr;
    QWidget* _catalogUrlRow = nullptr;
    QWidget* _smitheryKeyBox = nullptr;
    QLabel* _smitheryKeyNote = nullptr;
    QButtonGroup* _sourceGroup = nullptr;
    QLineEdit* _catalogUrl = nullptr;
    QLineEdit* _name = nullptr;
    QLineEdit* _url = nullptr;
    QLineEdit* _endpoint = nullptr;
    mcp_ui_core::TextController* _smitheryKey = nullptr;
    mcp_ui_core::TextController* _apiKey = nullptr;
    mcp_ui_core::TextController* _apiPassword = nullptr;
    QLabel* _apiKeyNote = nullptr;
    QLabel* _testMessage = nullptr;
    QPushButton* _testButton = nullptr;
    QPushButton* _cancelTestButton = nullptr;
    QPushButton* _addButton = nullptr;
    QPushButton* _saveUrlButton = nullptr;
    QPushButton* _saveKeyButton = nullptr;
    AsyncAction* _testAction = nullptr;
    AsyncAction* _cardTestAction = nullptr;
    QString _cardTestUrl; // the server whose card test runs
    QString _source = QStringLiteral("pulsemcp");
    // The outcome of each server's last card test, by address.
    QHash<QString, bool> _lastCall;
    McpTestTone _testTone = McpTestTone::failure;
    bool _loading = true;
    QString _readError;
};

// The edit dialog of one selected server.
class EditMcpServerDialog : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    explicit EditMcpServerDialog(norbrel_api::McpToolConfig record, QWidget* parent = nullptr);
    ~EditMcpServerDialog() override;

    // The edited copy, none when cancelled.
    static QCoro::Task<std::optional<norbrel_api::McpToolConfig>> ask(QWidget* context,
                                                                      norbrel_api::McpToolConfig record);
    // The record as Save returns it: name, URL, endpoint trimmed ("/mcp" when
    // blank); a blank name keeps the old one; a key or password is replaced
    // when typed, removed when cleared, else kept.
    norbrel_api::McpToolConfig edited() const;

private:
    norbrel_api::McpToolConfig _record;
    QLineEdit* _name = nullptr;
    QLineEdit* _url = nullptr;
    QLineEdit* _endpoint = nullptr;
    mcp_ui_core::TextController* _key = nullptr;
    mcp_ui_core::TextController* _password = nullptr;
    mcp_ui_core::SecretField* _keyField = nullptr;
    mcp_ui_core::SecretField* _passwordField = nullptr;
};

} // namespace norbrel
