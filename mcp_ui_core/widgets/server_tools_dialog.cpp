/*
 * Shows one server's state and tools in a dialog and connects the server on opening if it is
 * enabled. A connect runs under a time limit, and its outcome is kept in a few flags: connecting,
 * cancelled, unanswered. The connection and the tools are not stored here but read from the
 * controller's manager at each drawing. Controller notifications, language changes and the steps
 * of a connect all lead to the same rebuild, which replaces the body only when something visible
 * in it differs.
 */
#include "mcp_ui_core/widgets/server_tools_dialog.h"
#include "mcp_ui_core/utils/text_contrast.h"

#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/widgets/relabel.h"
#include "mcp_ui_core/playground_controller.h"
#include "mcp_ui_core/widgets/embedded_llm/picker_host.h"
#include "mcp_ui_core/widgets/async_action.h"
#include "mcp_ui_core/widgets/registered_tools_dialog.h"

#include "mcp_core/utils/clock.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace mcp_ui_core {

namespace {

QString t(const char* key) { return McpPlaygroundLocalizations::text(key); }

// Zero means no override: kConnectLimit applies. The value is shared by every dialog in the
// process.
std::chrono::milliseconds g_connectLimit{0};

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
    // Looked up anew at each call, so the dialog does not hold on to a definition the manager has
    // since replaced; null when the server has none.
    for (const auto& def : controller.mcpManager().clients())
        if (def && def->id == id) return def;
    return nullptr;
}

// Swallows exceptions because the caller drops the task: nobody is left to receive a failure.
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
    _action = new AsyncAction(this);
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

    // The listener holds only a weak reference to the flag, so a notification that arrives during
    // or after destruction finds it false or gone and leaves the dialog alone. The destructor
    // therefore clears the flag before it cancels the connect.
    const std::weak_ptr<bool> alive = _alive;
    _listener = _controller.addListener([this, alive] {
        if (const auto a = alive.lock(); a && *a) rebuild();
    });
    // The state's texts are composed again in the new language.
    relabelOnLanguageChange(this, [this] { rebuild(); });
    if (_server.enabled()) startConnect();
}

void ServerToolsDialog::setConnectLimitForTests(std::chrono::milliseconds limit) { g_connectLimit = limit; }

ServerToolsDialog::~ServerToolsDialog() {
    *_alive = false;
    // A connect still under way ends with the dialog: its request, its process.
    _action->cancel();
    if (_listener && !_controller.isDisposed()) _controller.removeListener(_listener);
}

QCoro::Task<void> ServerToolsDialog::show(QWidget* context, mcp_core::McpServerConfig server,
                                          PlaygroundController& controller) {
    // Without a widget to show over or an installed host nothing is created, and no sync follows
    // either.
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

// Empty unless the last connect ran into a time-out. Examples in English: 2500 ms gives "2.5";
// 5000 ms gives "5.0" and, with point and zero cut off, "5"; 12400 ms gives "12".
QString ServerToolsDialog::connectProblem() const {
    if (!_unansweredFor) return {};
    // Tenths below ten seconds, whole seconds above, in the language's own digits.
    const QLocale locale(McpPlaygroundLocalizations::of().languageCode());
    const double seconds = static_cast<double>(_unansweredFor->count()) / 1000.0;
    QString shown = seconds < 10.0 ? locale.toString(seconds, 'f', 1) : locale.toString(qRound(seconds));
    if (seconds < 10.0 && shown.endsWith(QLatin1Char('0'))) shown.chop(2);
    return t("stdNoAnswer").replace(QStringLiteral("{seconds}"), shown);
}

// The order decides: disabled wins over everything, and a live connection wins over an earlier
// Cancel, so a server connected later by another route shows its tool count though _cancelled is
// still set.
QString ServerToolsDialog::statusText() const {
    if (!_server.enabled()) return t("serverDisabled");
    // A client counts as connected before its tools are in: the connect says
    // "connecting" until it has ended.
    if (_connecting) return t("connecting");
    if (isConnected())
        return McpPlaygroundLocalizations::counted(t("stdToolsAvailable"), static_cast<qsizetype>(tools().size()));
    if (_cancelled) return t("stdCancelled");
    return t("offline");
}

// The action supplies the token, which is how the Cancel button and the destructor reach a running
// connect. The owner is checked first, as the dialog may be gone.
void ServerToolsDialog::startConnect() {
    _action->run([this](QPointer<QWidget> owner, mcp_core::CancelToken cancel) -> QCoro::Task<void> {
        if (!owner) co_return;
        auto connecting = connectWithin(cancel);
        co_await std::move(connecting);
    });
}

// Connects outside the action: the token is its own, so the Cancel button does not reach it, but
// the time limit still does.
QCoro::Task<void> ServerToolsDialog::_connect() {
    auto connecting = connectWithin(mcp_core::CancelToken());
    co_await std::move(connecting);
}

QCoro::Task<void> ServerToolsDialog::connectWithin(mcp_core::CancelToken cancel) {
    // The dialog can be closed and deleted while the connect is awaited; this guard tells so
    // afterwards, before any member is touched.
    const QPointer<ServerToolsDialog> self(this);
    _connecting = true;
    _cancelled = false;
    _unansweredFor.reset();
    rebuild();
    // The limit cancels the connect as the Cancel does, and is told apart.
    const std::chrono::milliseconds within = g_connectLimit.count() > 0 ? g_connectLimit : kConnectLimit;
    // Shared with the timer's callback, because the token looks the same after a limit that ran
    // out and after a Cancel.
    auto timedOut = std::make_shared<bool>(false);
    mcp_core::ClockTimer limit = mcp_core::Clock::instance().startTimer(within, [cancel, timedOut]() mutable {
        *timedOut = true;
        cancel.cancel();
    });
    QElapsedTimer waited;
    waited.start();
    QString failure;
    try {
        auto connecting = _controller.connectServer(_server.id(), cancel);
        failure = co_await std::move(connecting);
    } catch (...) {
        // not shown: the offline state with its retry says enough
    }
    if (!self) co_return;
    _connecting = false;
    // The connection decides, not the returned text or an exception: a connect that succeeded just
    // as it was cancelled counts as connected. The limit is asked about before the Cancel, since
    // it cancels the token as well.
    if (!isConnected()) {
        // The client's own request limits end a silent server's connect before
        // ours; its failure names the expired time-out by that word.
        if (*timedOut) _unansweredFor = within;
        else if (cancel.isCancelled()) _cancelled = true;
        else if (failure.contains(QLatin1String("TimeoutException")))
            _unansweredFor = std::chrono::milliseconds(waited.elapsed());
    }
    rebuild();
    Q_EMIT connectEnded();
}

// Builds the centred body for the states without a tool list. Its texts are fixed at creation; a
// new language reaches them through rebuild(), whose signature holds the language code.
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
    holdReadableTone(grey, QColor(0x808080));
    col->addWidget(grey);
    if (busy) {
        auto* cancel = new QPushButton(t("cancel"), box);
        cancel->setObjectName(QStringLiteral("connectCancel"));
        // Otherwise Enter pressed elsewhere in the dialog could press Cancel.
        cancel->setAutoDefault(false);
        connect(cancel, &QPushButton::clicked, _action, &AsyncAction::cancel);
        col->addWidget(cancel, 0, Qt::AlignHCenter);
    }
    if (withRetry) {
        auto* retry =
            new QPushButton(PickerHost::iconOrNone(PickerIcon::refresh, palette().color(QPalette::ButtonText), 16),
                            t("retryConnection"), box);
        retry->setObjectName(QStringLiteral("retryButton"));
        connect(retry, &QPushButton::clicked, this, [this] {
            if (!_connecting) startConnect();
        });
        col->addWidget(retry, 0, Qt::AlignHCenter);
    }
    col->addStretch(1);
    return box;
}

// The status line is set at every call, the body only when the signature differs, so a
// notification that changes nothing visible keeps the list's scroll position. Example: an enabled
// server that is connecting, without tools, in English gives "1|1|0|0|en|"; connected and still
// without tools it gives "1|0|1|0|en|", and the body is drawn again.
void ServerToolsDialog::rebuild() {
    const bool connected = isConnected();
    const auto list = tools();
    // Green needs a finished connect: while one runs, a client already counted as connected stays
    // orange.
    const char* colour = !_server.enabled() ? "grey" : connected && !_connecting ? "#2e7d32" : "#ef6c00";
    _status->setText(statusText());
    holdReadableTone(_status, QColor(QLatin1String(colour)));

    // The language is part of what is drawn: a change draws the body again.
    QString signature = QStringLiteral("%1|%2|%3|%4|%5")
                            .arg(_server.enabled())
                            .arg(_connecting)
                            .arg(connected)
                            .arg(_cancelled)
                            .arg(McpPlaygroundLocalizations::of().languageCode());
    // What a card shows is part of it: a changed description or schema draws again.
    for (const auto& tool : list)
        signature += QLatin1Char('|') + tool.name() + QLatin1Char('\x1f') + tool.description().value_or(QString()) +
                     QLatin1Char('\x1f') +
                     (tool.inputSchema() ? QString::fromStdString(tool.inputSchema()->dump()) : QString());
    const QString problem = connectProblem();
    signature += QLatin1Char('|') + problem;
    if (signature == _signature) return;
    _signature = signature;
    if (_body) {
        // The retry and cancel buttons live in this body and can lead here from their own click,
        // so deleting at once would destroy a button still handling its signal. Hidden meanwhile,
        // the old body does not show beside the new one.
        _body->hide();
        _body->deleteLater();
    }
    // Same order as statusText(), so status line and body agree; connecting comes before connected
    // so that a list still filling is not shown.
    if (!_server.enabled()) {
        _body = stateBody(t("serverDisabled"), t("pleaseEnableServerToDiscover"), false, false);
    } else if (_connecting) {
        // Only a local server has a process to start.
        _body =
            stateBody(t("connectingToServer"),
                      t(_server.isLocal() ? "startingProcessQueryingTools" : "stdQueryingRemoteTools"), false, true);
    } else if (connected) {
        auto* scroll = new QScrollArea(this);
        scroll->setObjectName(QStringLiteral("serverToolList"));
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        // Made without a parent: setWidget() below hands it to the scroll area, which then owns it
        // together with the cards.
        auto* host = new QWidget;
        auto* col = new QVBoxLayout(host);
        if (list.empty()) {
            auto* empty = labelled(new QLabel(host), "noToolsRegistered");
            empty->setObjectName(QStringLiteral("emptyText"));
            empty->setAlignment(Qt::AlignCenter);
            holdReadableTone(empty, QColor(0x808080));
            col->addWidget(empty, 1);
        } else {
            for (const auto& tool : list) col->addWidget(RegisteredToolsDialog::toolCard(tool));
            col->addStretch(1);
        }
        scroll->setWidget(host);
        _body = scroll;
    } else if (_cancelled) {
        // The user's own Cancel is no failure: nothing says the server is down.
        _body = stateBody(t("stdLoadCancelled"), t("stdLoadCancelledHint"), true, false);
    } else {
        // A time-out message takes the first line and the general hint the next; other failures
        // show the hint alone.
        const QString text = problem.isEmpty() ? t("makeSureServerIsRunningToDiscover")
                                               : problem + QLatin1Char('\n') + t("makeSureServerIsRunningToDiscover");
        _body = stateBody(t("serverOfflineOrStarting"), text, true, false);
    }
    _bodyColumn->addWidget(_body, 1);
}

} // namespace mcp_ui_core
