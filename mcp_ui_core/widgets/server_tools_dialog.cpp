#include "mcp_ui_core/widgets/server_tools_dialog.h"

#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/widgets/relabel.h"
#include "mcp_ui_core/playground_controller.h"
#include "mcp_ui_core/widgets/embedded_llm/picker_host.h"
#include "mcp_ui_core/widgets/registered_tools_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace mcp_ui_core {

namespace {

QString t(const char* key) { return McpPlaygroundLocalizations::text(key); }

QLabel* bold(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

// The first client of the manager that belongs to the server.
mcp_core::MCPClientDefPtr definitionOf(const PlaygroundController& controller, const QString& id) {
    for (const auto& def : controller.mcpManager().clients())
        if (def && def->id == id) return def;
    return nullptr;
}

QCoro::Task<void> syncUnawaited(PlaygroundController* controller) {
    try {
        auto syncing = controller->syncMcpServers();
        co_await std::move(syncing);
    } catch (...) {
        // the controller logs its own failures
    }
}

} // namespace

ServerToolsDialog::ServerToolsDialog(mcp_core::McpServerConfig server, PlaygroundController& controller,
                                     QWidget* parent)
    : QWidget(parent), _server(std::move(server)), _controller(controller) {
    setObjectName(QStringLiteral("serverTools"));
    auto* root = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* texts = new QVBoxLayout;
    auto* title = labelled(new QLabel(this),
                           [name = _server.name()] { return t("stdTitle").replace(QStringLiteral("{name}"), name); });
    title->setObjectName(QStringLiteral("serverToolsTitle"));
    QFont tf = title->font();
    tf.setBold(true);
    tf.setPointSizeF(tf.pointSizeF() * 1.15);
    title->setFont(tf);
    texts->addWidget(title);
    _status = new QLabel(this);
    _status->setObjectName(QStringLiteral("serverToolsStatus"));
    texts->addWidget(_status);
    top->addLayout(texts, 1);
    top->addWidget(PickerHost::closeButton(this, QStringLiteral("serverToolsClose"), tableText("close")));
    root->addLayout(top);
    _bodyColumn = new QVBoxLayout;
    root->addLayout(_bodyColumn, 1);
    setMinimumSize(360, 420);

    const std::weak_ptr<bool> alive = _alive;
    _listener = _controller.addListener([this, alive] {
        if (const auto a = alive.lock(); a && *a) rebuild();
    });
    // The state's texts are composed again in the new language.
    relabelOnLanguageChange(this, [this] { rebuild(); });
    if (_server.enabled()) {
        [](QPointer<ServerToolsDialog> self) -> QCoro::Task<void> {
            if (!self) co_return;
            auto connecting = self->_connect();
            co_await std::move(connecting);
        }(this);
    }
}

ServerToolsDialog::~ServerToolsDialog() {
    *_alive = false;
    if (_listener && !_controller.isDisposed()) _controller.removeListener(_listener);
}

QCoro::Task<void> ServerToolsDialog::show(QWidget* context, mcp_core::McpServerConfig server,
                                          PlaygroundController& controller) {
    if (!context || !PickerHost::isInstalled()) co_return;
    auto* content = new ServerToolsDialog(std::move(server), controller);
    HostDialogShape shape;
    shape.fullScreen = context->window()->width() < kWideFrom;
    shape.maxWidth = 580;
    shape.maxHeight = 600;
    auto presenting = PickerHost::current().present(context, content, shape);
    co_await presenting;
    // However it closed: the servers are brought in line once.
    if (!controller.isDisposed()) syncUnawaited(&controller);
}

bool ServerToolsDialog::isConnected() const {
    const auto def = definitionOf(_controller, _server.id());
    return def && def->client && def->client->isConnected();
}

std::vector<mcp_core::MCPTool> ServerToolsDialog::tools() const {
    const auto def = definitionOf(_controller, _server.id());
    return def ? def->availableTools() : std::vector<mcp_core::MCPTool>{};
}

QString ServerToolsDialog::statusText() const {
    if (!_server.enabled()) return t("serverDisabled");
    if (isConnected())
        return t("stdToolsAvailable").replace(QStringLiteral("{count}"), QString::number(tools().size()));
    return _connecting ? t("connecting") : t("offline");
}

QCoro::Task<void> ServerToolsDialog::_connect() {
    const QPointer<ServerToolsDialog> self(this);
    _connecting = true;
    rebuild();
    try {
        auto connecting = _controller.connectServer(_server.id());
        co_await std::move(connecting);
    } catch (...) {
        // not shown: the offline state with its retry says enough
    }
    if (!self) co_return;
    _connecting = false;
    rebuild();
    Q_EMIT connectEnded();
}

QWidget* ServerToolsDialog::stateBody(const QString& title, const QString& text, bool withRetry, bool busy) {
    auto* box = new QWidget(this);
    auto* col = new QVBoxLayout(box);
    col->addStretch(1);
    if (busy) {
        auto* bar = new QProgressBar(box);
        bar->setRange(0, 0);
        bar->setMaximumWidth(160);
        col->addWidget(bar, 0, Qt::AlignHCenter);
    }
    col->addWidget(bold(title, box));
    auto* grey = new QLabel(text, box);
    grey->setTextFormat(Qt::PlainText);
    grey->setObjectName(QStringLiteral("stateText"));
    grey->setWordWrap(true);
    grey->setAlignment(Qt::AlignCenter);
    grey->setStyleSheet(QStringLiteral("color: grey;"));
    col->addWidget(grey);
    if (withRetry) {
        auto* retry =
            new QPushButton(PickerHost::iconOrNone(PickerIcon::refresh, palette().color(QPalette::ButtonText), 16),
                            t("retryConnection"), box);
        retry->setObjectName(QStringLiteral("retryButton"));
        connect(retry, &QPushButton::clicked, this, [this] {
            [](QPointer<ServerToolsDialog> self) -> QCoro::Task<void> {
                if (!self || self->_connecting) co_return;
                auto connecting = self->_connect();
                co_await std::move(connecting);
            }(this);
        });
        col->addWidget(retry, 0, Qt::AlignHCenter);
    }
    col->addStretch(1);
    return box;
}

void ServerToolsDialog::rebuild() {
    const bool connected = isConnected();
    const auto list = tools();
    const char* colour = !_server.enabled() ? "grey" : connected ? "#2e7d32" : "#ef6c00";
    _status->setText(statusText());
    _status->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));

    // The language is part of what is drawn: a change draws the body again.
    QString signature = QStringLiteral("%1|%2|%3|%4")
                            .arg(_server.enabled())
                            .arg(_connecting)
                            .arg(connected)
                            .arg(McpPlaygroundLocalizations::of().languageCode());
    for (const auto& tool : list) signature += QLatin1Char('|') + tool.name();
    if (signature == _signature) return;
    _signature = signature;
    if (_body) {
        _body->hide();
        _body->deleteLater();
    }
    if (!_server.enabled()) {
        _body = stateBody(t("serverDisabled"), t("pleaseEnableServerToDiscover"), false, false);
    } else if (connected) {
        auto* scroll = new QScrollArea(this);
        scroll->setObjectName(QStringLiteral("serverToolList"));
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto* host = new QWidget;
        auto* col = new QVBoxLayout(host);
        if (list.empty()) {
            auto* empty = labelled(new QLabel(host), "noToolsRegistered");
            empty->setObjectName(QStringLiteral("emptyText"));
            empty->setAlignment(Qt::AlignCenter);
            empty->setStyleSheet(QStringLiteral("color: grey;"));
            col->addWidget(empty, 1);
        } else {
            for (const auto& tool : list) col->addWidget(RegisteredToolsDialog::toolCard(tool));
            col->addStretch(1);
        }
        scroll->setWidget(host);
        _body = scroll;
    } else if (_connecting) {
        _body = stateBody(t("connectingToServer"), t("startingProcessQueryingTools"), false, true);
    } else {
        _body = stateBody(t("serverOfflineOrStarting"), t("makeSureServerIsRunningToDiscover"), true, false);
    }
    _bodyColumn->addWidget(_body, 1);
}

} // namespace mcp_ui_core
