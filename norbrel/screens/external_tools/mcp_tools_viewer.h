#pragma once
// The tools of one remote MCP server: the viewer lists them (trying the RPC
// address, the plain address and its "/sse" form), writes the names and
// schemas back into the server's record, shows each tool's schema and hint,
// builds hints, and opens a test call of one tool.
//
// The working address and headers of the listing (session id included) are
// what the test call uses. Loading and calling each run in an AsyncAction
// whose Cancel aborts the request; Esc leaves the viewer.
//
// Ownership: a page in a Navigator; the call dialog belongs to its window.

#include "norbrel/models/function_hint.h"
#include "norbrel/screens/external_tools/mcp_rpc_exchange.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel/widgets/async_action.h"
#include "norbrel_api/models/mcp_tool_config.h"
#include "norbrel_api/services/server_api_client.h"

#include <QCoroTask>
#include <QMap>
#include <QPointer>
#include <QWidget>

#include <map>
#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace norbrel {

class PageHeader;

// One parameter of a tool's input schema as the call form reads it.
struct ToolParameter {
    QString name;
    QString type = QStringLiteral("string");
    QString description;
    QStringList choices; // the schema's text "enum" items
    bool required = false;
};
std::vector<ToolParameter> toolParameters(const std::optional<mcp_core::Json>& schema);

// The arguments of a call from the typed texts (by parameter name), typed by
// the schema; blank optional parameters are left out. A value that does not
// read as its type, and an empty required one, gives an error by name.
struct ToolCallArguments {
    mcp_core::Json arguments;
    std::map<QString, QString> errors;
};
ToolCallArguments buildToolArguments(const std::vector<ToolParameter>& parameters, const QMap<QString, QString>& texts);

class McpToolsViewerScreen : public QWidget {
    Q_OBJECT
public:
    using McpToolConfig = norbrel_api::McpToolConfig;

    McpToolsViewerScreen(McpToolConfig record, bool autoGenerateHints,
                         std::optional<norbrel_api::ServerApiClient> client, QWidget* parent = nullptr);
    ~McpToolsViewerScreen() override;

    static void setLimits(McpRpcExchange::Limits limits); // tests shorten them

    bool isLoading() const { return _loading; }
    QString errorText() const { return _error; }
    const std::vector<McpToolEntry>& tools() const { return _tools; }
    const McpRpcSession& session() const { return _session; }
    bool hasWorkingAddress() const { return !_session.url.isEmpty(); }
    const std::map<QString, FunctionHint>& hints() const { return _hints; }
    QString serverKey() const;

    // Starts a new load; false while one runs.
    bool refresh();
    QCoro::Task<void> generateAllHints();
    // Opens the call dialog of the tool (nothing before a load succeeded).
    QCoro::Task<void> openCall(McpToolEntry tool);

Q_SIGNALS:
    void loaded();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QCoro::Task<void> loadTools(mcp_core::CancelToken cancel);
    QCoro::Task<void> loadHints();
    void showState();
    QWidget* toolCard(const McpToolEntry& tool, QWidget* parent);

    McpToolConfig _record;
    bool _autoGenerate = false;
    std::optional<norbrel_api::ServerApiClient> _client;
    PageHeader* _header = nullptr;
    QStackedWidget* _stack = nullptr;
    QLabel* _errorLabel = nullptr;
    QVBoxLayout* _listColumn = nullptr;
    QLabel* _countBand = nullptr;
    QToolButton* _refresh = nullptr;
    QToolButton* _export = nullptr;
    QToolButton* _generate = nullptr;
    AsyncAction* _loadAction = nullptr;
    bool _loading = true;
    QString _error;
    std::vector<McpToolEntry> _tools;
    McpRpcSession _session;
    std::map<QString, FunctionHint> _hints;
};

// The test call of one tool: a form from its input schema and one tools/call.
class ToolCallDialog : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    ToolCallDialog(McpToolEntry tool, McpRpcSession session, QWidget* parent = nullptr);
    ~ToolCallDialog() override;

    static QCoro::Task<void> open(QWidget* context, McpToolEntry tool, McpRpcSession session);

    // Validates and sends; false when the form refused or a call runs.
    bool call();
    void cancelCall();
    bool isCalling() const;
    QString resultText() const { return _result; }
    QString errorText() const { return _error; }
    // The field of a parameter (a QLineEdit, QPlainTextEdit or QComboBox).
    QWidget* field(const QString& name) const;
    // The error shown under a parameter's field (empty: none).
    QString fieldError(const QString& name) const;

Q_SIGNALS:
    void callFinished();

private:
    QCoro::Task<void> run(mcp_core::Json arguments, mcp_core::CancelToken cancel);
    QString textOf(const QString& name) const;
    void showOutcome();

    McpToolEntry _tool;
    McpRpcSession _session;
    std::vector<ToolParameter> _parameters;
    std::map<QString, QWidget*> _fields;
    std::map<QString, QLabel*> _fieldErrors;
    QLabel* _outcomeTitle = nullptr;
    QLabel* _outcome = nullptr;
    QPushButton* _callButton = nullptr;
    QPushButton* _cancelButton = nullptr;
    AsyncAction* _action = nullptr;
    QString _result;
    QString _error;
};

} // namespace norbrel
