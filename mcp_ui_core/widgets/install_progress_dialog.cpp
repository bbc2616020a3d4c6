#include "mcp_ui_core/widgets/install_progress_dialog.h"

#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/widgets/relabel.h"
#include "mcp_ui_core/playground_controller.h"
#include "mcp_ui_core/widgets/awaited_store.h"
#include "mcp_ui_core/widgets/edit_local_mcp_dialog.h"
#include "mcp_ui_core/widgets/embedded_llm/picker_host.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace mcp_ui_core {

using mcp_core::LocalInstallStep;
using mcp_core::McpServerConfig;

namespace {

QString t(const char* key) { return McpPlaygroundLocalizations::text(key); }

} // namespace

QColor InstallProgressDialog::lineColor(const QString& line) {
    if (line.startsWith(QLatin1String("[FAILED]")) || line.contains(QLatin1String("error")))
        return QColor(0xef, 0x53, 0x50);
    if (line.startsWith(QLatin1String("[DETECTING]"))) return QColor(0x26, 0xc6, 0xda);
    if (line.startsWith(QLatin1String("[DONE]"))) return QColor(0x9c, 0xcc, 0x65);
    return QColor(0x4c, 0xaf, 0x50);
}

QString InstallProgressDialog::stepName(LocalInstallStep step) {
    switch (step) {
    case LocalInstallStep::detecting: return QStringLiteral("DETECTING");
    case LocalInstallStep::installing: return QStringLiteral("INSTALLING");
    case LocalInstallStep::done: return QStringLiteral("DONE");
    case LocalInstallStep::failed: return QStringLiteral("FAILED");
    }
    return {};
}

InstallProgressDialog::InstallProgressDialog(McpServerConfig server, PlaygroundController& controller,
                                             std::function<void()> onComplete, QWidget* parent)
    : QWidget(parent), _server(std::move(server)), _controller(controller), _onComplete(std::move(onComplete)) {
    setObjectName(QStringLiteral("installProgress"));
    auto* root = new QVBoxLayout(this);
    auto* head = new QHBoxLayout;
    _titleIcon = new QLabel(this);
    _titleIcon->setFixedSize(22, 22);
    head->addWidget(_titleIcon);
    auto* busy = new QProgressBar(this);
    busy->setObjectName(QStringLiteral("installSpinner"));
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(22, 8);
    head->addWidget(busy);
    _title = new QLabel(this);
    _title->setObjectName(QStringLiteral("installTitle"));
    QFont tf = _title->font();
    tf.setBold(true);
    tf.setPointSizeF(tf.pointSizeF() * 1.15);
    _title->setFont(tf);
    head->addWidget(_title, 1);
    root->addLayout(head);

    _console = new QTextEdit(this);
    _console->setObjectName(QStringLiteral("installLog"));
    _console->setReadOnly(true);
    _console->setFocusPolicy(Qt::NoFocus);
    _console->setFixedSize(500, 300);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(12);
    _console->setFont(mono);
    _console->setStyleSheet(QStringLiteral("QTextEdit { background: #121212; border-radius: 8px; padding: 6px; }"));
    root->addWidget(_console);
    _error = new QLabel(this);
    _error->setObjectName(QStringLiteral("installError"));
    _error->setWordWrap(true);
    _error->setStyleSheet(QStringLiteral("color: #d32f2f;"));
    _error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    root->addWidget(_error);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    _cancel = labelled(new QPushButton(this), "cancel");
    _cancel->setObjectName(QStringLiteral("installCancel"));
    _cancel->setAutoDefault(false);
    connect(_cancel, &QPushButton::clicked, this, [this] { cancel(); });
    buttons->addWidget(_cancel);
    _close = labelled(new QPushButton(this), "close");
    _close->setObjectName(QStringLiteral("installClose"));
    _close->setDefault(true);
    connect(_close, &QPushButton::clicked, this, [this] { close(); });
    buttons->addWidget(_close);
    root->addLayout(buttons);
    // The title and the error line follow the language; the log stays as written.
    relabelOnLanguageChange(this, [this] { redraw(); });

    QTimer::singleShot(0, this, [this] {
        [](QPointer<InstallProgressDialog> self) -> QCoro::Task<void> {
            if (!self) co_return;
            auto running = self->_runInstall();
            co_await std::move(running);
        }(this);
    });
}

InstallProgressDialog::~InstallProgressDialog() {
    // A dialog that goes away while the install runs takes its processes with it.
    if (_token) _token->cancel();
}

QCoro::Task<void> InstallProgressDialog::show(QWidget* context, McpServerConfig server,
                                              PlaygroundController& controller, std::function<void()> onComplete) {
    if (!context || !PickerHost::isInstalled()) co_return;
    auto* content = new InstallProgressDialog(std::move(server), controller, std::move(onComplete));
    HostDialogShape shape;
    shape.barrierDismissible = false;
    shape.maxWidth = 560;
    auto presenting = PickerHost::current().present(context, content, shape);
    co_await std::move(presenting);
}

bool InstallProgressDialog::isRunning() const {
    return _registering || (_currentStep != LocalInstallStep::done && _currentStep != LocalInstallStep::failed);
}

QString InstallProgressDialog::maskSecrets(QString text, const QStringList& secrets) {
    // Longest first, so a secret that holds a shorter one is masked whole;
    // a value of fewer than four characters would mask ordinary words.
    QStringList kept;
    for (const QString& value : secrets)
        if (value.size() >= kShortestMaskedSecret) kept << value;
    std::sort(kept.begin(), kept.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& value : kept) text.replace(value, QStringLiteral("***"));
    return text;
}

QString InstallProgressDialog::masked(QString text) const {
    QStringList secrets;
    if (_server.localEnvVars())
        for (const auto& [name, value] : *_server.localEnvVars())
            if (EditLocalMcpDialog::isSecretName(name)) secrets << value.trimmed();
    return maskSecrets(std::move(text), secrets);
}

void InstallProgressDialog::append(const QString& line) {
    _logLines << masked(line);
    redraw();
    Q_EMIT lineAdded(_logLines.last());
}

QCoro::Task<void> InstallProgressDialog::_runInstall() {
    if (_token) co_return;
    const QPointer<InstallProgressDialog> self(this);
    mcp_core::CancelToken token;
    _token = token;
    append(t("ipdStarting").replace(QStringLiteral("{name}"), _server.name()));
    auto installing = mcp_core::LocalMcpRuntime::install(
        _server,
        [self](const mcp_core::LocalInstallProgress& progress) {
            if (!self || self->_cancelled) return;
            self->_currentStep = progress.step;
            self->append(QLatin1Char('[') + stepName(progress.step) + QStringLiteral("] ") + progress.message);
        },
        token);
    const std::optional<QString> error = co_await std::move(installing);
    if (!self) co_return;
    _token.reset();
    // A cancel that lands as the install finishes is judged by what happened:
    // a finished install is registered like any other.
    if (_cancelled && error) {
        _currentStep = LocalInstallStep::failed;
        _errorText = error.value_or(t("ipdCancelled"));
        append(t("ipdCancelledLine"));
        Q_EMIT installEnded();
        co_return;
    }
    if (!error) {
        McpServerConfig::Changes c;
        c.isInstalled = true;
        const McpServerConfig copy = _server.copyWith(c);
        PlaygroundController* controller = &_controller;
        bool known = false;
        for (const McpServerConfig& s : controller->servers())
            if (s.id() == copy.id()) known = true;
        // Registered is said only once the list holds it.
        _registering = true;
        redraw();
        auto storing = storeOf([controller, copy, known](PlaygroundController::ServerStored stored) {
            return known ? controller->updateServer(copy, std::move(stored))
                         : controller->addServer(copy, std::move(stored));
        });
        const std::optional<QString> failure = co_await std::move(storing);
        if (!self) co_return;
        _registering = false;
        if (failure) {
            _currentStep = LocalInstallStep::failed;
            _errorText = t("ipdRegisterFailed") + *failure;
            append(QStringLiteral("[FAILED] ") + t("ipdRegisterFailed") + PickerHost::errorShown(*failure));
            Q_EMIT installEnded();
            co_return;
        }
        _currentStep = LocalInstallStep::done;
        append(t("ipdRegistered"));
        if (_cancelled) append(t("ipdCancelTooLate"));
        Q_EMIT installEnded();
        if (_onComplete) _onComplete();
        co_return;
    }
    _currentStep = LocalInstallStep::failed;
    _errorText = masked(*error);
    append(QStringLiteral("[FAILED] ") + *error);
    Q_EMIT installEnded();
}

void InstallProgressDialog::cancel() {
    if (!_token || _cancelled) return;
    _cancelled = true;
    _token->cancel();
}

void InstallProgressDialog::redraw() {
    const bool running = isRunning();
    const bool failed = _currentStep == LocalInstallStep::failed;
    if (auto* busy = findChild<QProgressBar*>(QStringLiteral("installSpinner"))) busy->setVisible(running);
    _titleIcon->setVisible(!running);
    if (!running) {
        const PickerIcon icon = failed ? PickerIcon::errorCircle : PickerIcon::checkCircle;
        const QColor color = failed ? QColor(0xd3, 0x2f, 0x2f) : QColor(0x2e, 0x7d, 0x32);
        _titleIcon->setPixmap(PickerHost::iconOrNone(icon, color, 20).pixmap(20, 20));
    }
    _title->setText(running  ? t("ipdInstalling")
                    : failed ? t("ipdFailed")
                             : t(_cancelled ? "ipdCancelTooLate" : "ipdComplete"));
    QString html;
    for (const QString& line : _logLines)
        html += QStringLiteral("<div style=\"color:%1; white-space:pre-wrap;\">%2</div>")
                    .arg(lineColor(line).name(), line.toHtmlEscaped());
    _console->setHtml(html);
    _console->verticalScrollBar()->setValue(_console->verticalScrollBar()->maximum());
    _error->setVisible(failed && _errorText.has_value());
    if (_errorText) _error->setText(t("ipdError") + PickerHost::errorShown(*_errorText));
    _cancel->setVisible(running);
    _close->setVisible(!running);
    if (!running && isVisible()) _close->setFocus();
}

void InstallProgressDialog::close() {
    if (isRunning()) return;
    if (PickerHost::isInstalled()) PickerHost::current().answer(this, QVariant());
}

void InstallProgressDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // Nothing ends a running install but its Cancel.
        if (!isRunning()) close();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace mcp_ui_core
