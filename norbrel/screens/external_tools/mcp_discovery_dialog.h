#pragma once
// Asks one remote MCP server which tools, prompts and resources it offers:
// one plain JSON-RPC POST per list method (no initialize handshake, so this
// is a probe rather than a session), a GET of the method's path when the POST
// yields nothing, and the server's specification document when all three
// lists stay empty. "Apply" hands back the configuration with the names and
// tool schemas found, every other field as it was.
//
// Ownership: the frame lives in its window's dialog layer and deletes itself
// once answered.

#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel/widgets/async_action.h"
#include "norbrel_api/models/mcp_tool_config.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace norbrel {

struct McpItemDetail {
    QString name;
    std::optional<QString> description;
    std::optional<mcp_core::Json> inputSchema;
    std::optional<mcp_core::Json> returnType;
    mcp_core::Json raw;

    static McpItemDetail fromJson(const mcp_core::Json& json);
};

struct McpDiscoveryResult {
    std::vector<McpItemDetail> tools;
    std::vector<McpItemDetail> prompts;
    std::vector<McpItemDetail> resources;
    bool isEmpty() const { return tools.empty() && prompts.empty() && resources.empty(); }
};

class McpDiscovery {
public:
    static constexpr std::chrono::milliseconds kTimeout{10000};

    // Runs the three list calls and, when nothing came, the specification URL.
    static QCoro::Task<McpDiscoveryResult> discover(norbrel_api::McpToolConfig config,
                                                    mcp_core::CancelToken cancel = {},
                                                    std::chrono::milliseconds timeout = kTimeout);
    // {"result": {<key>: [...]}}, {<key>: [...]} or a bare list; objects only.
    // Throws for a body that is no JSON or a key whose value is no list.
    static std::vector<McpItemDetail> parseItems(const QByteArray& body, const char* key);
    // The configuration with the discovered names and tool schemas.
    static norbrel_api::McpToolConfig applied(const norbrel_api::McpToolConfig& config,
                                              const McpDiscoveryResult& result);
};

class McpDiscoveryDialog : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    explicit McpDiscoveryDialog(norbrel_api::McpToolConfig config, QWidget* parent = nullptr);
    ~McpDiscoveryDialog() override;

    // The configuration after "Apply"; none after "Cancel".
    static QCoro::Task<std::optional<norbrel_api::McpToolConfig>> ask(QWidget* context,
                                                                      norbrel_api::McpToolConfig config);
    static void setTimeout(std::chrono::milliseconds timeout); // tests shorten it

    bool isLoading() const { return _loading; }
    // The failure as shown, in the interface language; empty while none.
    QString errorText() const;
    const McpDiscoveryResult& result() const { return _result; }
    void retry();
    norbrel_api::McpToolConfig applied() const { return McpDiscovery::applied(_config, _result); }

Q_SIGNALS:
    void discovered();

private:
    QCoro::Task<void> run(mcp_core::CancelToken cancel);
    void showState();
    void showItem(const McpItemDetail& item, const QColor& color);
    QWidget* section(const QString& title, const std::vector<McpItemDetail>& items, const QColor& color,
                     QWidget* parent);

    norbrel_api::McpToolConfig _config;
    AsyncAction* _action = nullptr;
    QStackedWidget* _stack = nullptr;
    QLabel* _errorLabel = nullptr;
    QVBoxLayout* _sections = nullptr;
    QPushButton* _apply = nullptr;
    QPushButton* _retry = nullptr;
    bool _loading = true;
    bool _failed = false;
    QString _failure; // the service's message; empty when nothing was found
    McpDiscoveryResult _result;
};

} // namespace norbrel
