/*
 * Shows a modal dialog that starts one task's run the first time it is shown and collects the
 * runner's entries in a log until the run ends. The runner, local or remote, writes through a sink
 * that ends in _addEntry, and its boolean result goes to _finish, which sets the flags that
 * _updateState turns into icon, spinner and button states. During a run, the cancel button, Esc
 * and closing the window lead to askToCancel, and only a confirmed question reaches _cancelRun.
 * Cancelling does not finish the dialog by itself: _finished turns true only when the awaited run
 * returns.
 */
#include "norbrel/screens/workflows/execution_flow_dialog.h"

#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/platform/clipboard.h"
#include "norbrel/providers/active_task_provider.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/providers/server_mode_notifier.h"
#include "norbrel/screens/workflows/local_run.h"
#include "norbrel/screens/workflows/remote_run.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/relabel.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/log_view.h"
#include "norbrel/widgets/snack_bar.h"

#include "mcp_core/utils/clock.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace norbrel {

namespace {

DialogOptions runDialogOptions() {
    DialogOptions o;
    o.barrierDismissible = false;
    o.maxWidth = 680;
    o.heightPercent = 82;
    o.fillBelowWidth = 600;
    return o;
}

// Names without a case of their own fall back to info. That includes "warning": _addEntry gives
// its text the error wording, yet the entry is stored as info.
LogKind kindOf(const QString& kind) {
    if (kind == QLatin1String("system")) return LogKind::system;
    if (kind == QLatin1String("assistant")) return LogKind::assistant;
    if (kind == QLatin1String("tool")) return LogKind::tool;
    if (kind == QLatin1String("success")) return LogKind::success;
    if (kind == QLatin1String("error")) return LogKind::error;
    return LogKind::info;
}

QProgressBar* smallSpinner(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(48, 6);
    return bar;
}

// The whole text behind a shortened entry, selectable, with one "Close".
class DetailsDialog : public AdaptiveDialogFrame {
public:
    DetailsDialog(LText title, const QString& text, QWidget* parent = nullptr)
        : AdaptiveDialogFrame(options(), parent) {
        setObjectName(QStringLiteral("ExecDetailsDialog"));
        auto* heading = labelled(new QLabel(this), title);
        QFont f = heading->font();
        f.setBold(true);
        f.setPixelSize(18);
        heading->setFont(f);
        heading->setObjectName(QStringLiteral("detailsTitle"));
        body()->addWidget(heading);
        auto* view = new QPlainTextEdit(this);
        view->setReadOnly(true);
        view->setPlainText(text);
        view->setObjectName(QStringLiteral("detailsText"));
        view->setMinimumHeight(240);
        body()->addWidget(view, 1);
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        auto* close = makeButton(QString(), this, QStringLiteral("text"));
        close->setObjectName(QStringLiteral("detailsClose"));
        labelled(close, &L::close);
        row->addWidget(close);
        body()->addLayout(row);
        connect(close, &QPushButton::clicked, this, [this] { done(); });
    }

private:
    // Static because its result is an argument to the base class constructor, which runs before
    // this object's own part exists.
    static DialogOptions options() {
        DialogOptions o;
        o.maxWidth = 640;
        o.heightPercent = 70;
        return o;
    }
};

} // namespace

ExecutionFlowDialog::ExecutionFlowDialog(norbrel_api::WorkflowTask task, AppScope* scope, QWidget* parent)
    : AdaptiveDialogFrame(runDialogOptions(), parent), _task(std::move(task)), _scope(scope) {
    setObjectName(QStringLiteral("ExecutionFlowDialog"));
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    _stateIcon = new QLabel(this);
    _stateIcon->setObjectName(QStringLiteral("runStateIcon"));
    header->addWidget(_stateIcon);
    auto* title = new QLabel(this);
    title->setObjectName(QStringLiteral("runTitle"));
    QFont f = title->font();
    f.setBold(true);
    f.setPixelSize(17);
    title->setFont(f);
    title->setText(QFontMetrics(f).elidedText(_task.name(), Qt::ElideRight, 420));
    title->setToolTip(_task.name());
    header->addWidget(title, 1);
    _copy = new QToolButton(this);
    _copy->setObjectName(QStringLiteral("copyRunLog"));
    _copy->setAutoRaise(true);
    _copy->setFocusPolicy(Qt::StrongFocus);
    _copy->setIcon(glyphIcon(Glyph::copy, palette().color(QPalette::WindowText), 18));
    header->addWidget(_copy);
    _spinner = smallSpinner(this);
    header->addWidget(_spinner);
    body()->addLayout(header);

    // The waiting spinner is current from the start, because a stacked widget shows the first page
    // it was given. _addEntry switches to the log with the first entry.
    _body = new QStackedWidget(this);
    auto* waiting = new QWidget(_body);
    auto* centre = new QVBoxLayout(waiting);
    centre->addStretch(1);
    centre->addWidget(smallSpinner(waiting), 0, Qt::AlignCenter);
    centre->addStretch(1);
    _body->addWidget(waiting);
    _log = new LogView(_body);
    _log->copyButton()->hide(); // the header's copy button serves
    _log->list()->setMinimumHeight(260);
    _body->addWidget(_log);
    body()->addWidget(_body, 1);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    _cancel = makeButton(QString(), this, QStringLiteral("text"));
    _cancel->setObjectName(QStringLiteral("cancelRun"));
    footer->addWidget(_cancel);
    _close = makeButton(QString(), this, QStringLiteral("text"));
    _close->setObjectName(QStringLiteral("closeRun"));
    footer->addWidget(_close);
    body()->addLayout(footer);
    relabelOnLanguageChange(this, [this] {
        const L& l = L::of(this);
        _copy->setToolTip(l.runCopyLogTooltip());
        _cancel->setText(l.cancel());
        // The same label in every language.
        _close->setText(l.runCloseLabel());
        // Text buttons are only as wide as their style says; the labels must fit.
        for (QPushButton* b : {_cancel, _close}) b->setMinimumWidth(b->fontMetrics().horizontalAdvance(b->text()) + 40);
    });

    connect(_copy, &QToolButton::clicked, this, &ExecutionFlowDialog::_copyLog);
    connect(_log, &LogView::detailsRequested, this, &ExecutionFlowDialog::_openDetails);
    connect(_cancel, &QPushButton::clicked, this, [this] {
        auto asking = askToCancel();
        QCoro::connect(std::move(asking), this, [] {});
    });
    connect(_close, &QPushButton::clicked, this, [this] {
        if (_finished) done();
    });
    // The set-up steps of the interactive task context, each new one once.
    connect(&ActiveTaskNotifier::instance(), &ActiveTaskNotifier::changed, this, [this] {
        const auto& state = ActiveTaskNotifier::instance().state();
        const auto status = setUpStatusToLog(_lastStatus, state);
        // Stored even when nothing is logged, so the next change is compared with the latest
        // status. When there is no task state it becomes empty.
        _lastStatus = state ? state->statusMessage : QString();
        if (status && !_finished) _addEntry(QStringLiteral("info"), *status);
    });
    _updateState();
}

ExecutionFlowDialog::~ExecutionFlowDialog() {
    if (_window) _window->removeEventFilter(this);
}

QCoro::Task<void> ExecutionFlowDialog::show(QWidget* context, norbrel_api::WorkflowTask task, AppScope* scope) {
    auto* dialog = new ExecutionFlowDialog(std::move(task), scope);
    QCoro::Task<QVariant> closed = AdaptiveDialogFrame::exec(context, dialog);
    // Awaited only for the moment of closing. The QVariant is dropped, so the caller learns that
    // the dialog closed, not how the run ended.
    co_await closed;
}

void ExecutionFlowDialog::_addEntry(const QString& kind, const QString& text, const std::optional<QString>& details) {
    // A failure's line carries the service's English error; the log below keeps it.
    const bool failure = kind == QLatin1String("error") || kind == QLatin1String("warning");
    const QString shown = failure ? shownError(L::of(this), text) : text;
    _log->append({kindOf(kind), mcp_core::Clock::instance().now(), shown, details});
    // What the dialog shows, one line each (never the details behind an entry).
    norbrel::log.debug(QStringLiteral("[ExecDialog] ") + kind + QStringLiteral(": ") +
                       cutWithEllipsis(QString(shown).replace(QLatin1Char('\n'), QLatin1Char(' ')), 200));
    if (_body->currentWidget() != _log) _body->setCurrentWidget(_log);
}

// Derives the whole look from _finished and _succeeded, so it has to run after either changes.
// _succeeded counts only once _finished is true: with both false the state is "running", with
// _finished alone true it is "failed".
void ExecutionFlowDialog::_updateState() {
    const QColor colour = !_finished   ? QColor::fromRgba(0xFF2196F3u)
                          : _succeeded ? QColor::fromRgba(0xFF4CAF50u)
                                       : QColor::fromRgba(0xFFF44336u);
    const Glyph glyph = !_finished ? Glyph::playCircle : _succeeded ? Glyph::checkCircle : Glyph::errorCircle;
    _stateIcon->setPixmap(glyphIcon(glyph, colour, 22).pixmap(22, 22));
    _stateIcon->setProperty("runState", !_finished   ? QStringLiteral("running")
                                        : _succeeded ? QStringLiteral("succeeded")
                                                     : QStringLiteral("failed"));
    _spinner->setVisible(!_finished);
    _cancel->setVisible(!_finished);
    _cancel->setEnabled(!_finished);
    _close->setEnabled(_finished);
}

void ExecutionFlowDialog::showEvent(QShowEvent* event) {
    AdaptiveDialogFrame::showEvent(event);
    // A widget gets another show event when it is shown again after being hidden; without this
    // flag that would start a second run.
    if (_started) return;
    _started = true;
    // Looked up here and not in the constructor: show() creates the dialog without a parent, and
    // such a widget is its own window.
    _window = window();
    if (_window) _window->installEventFilter(this);
    // After the first frame, so the dialog is on screen before the run begins.
    QTimer::singleShot(0, this, [this] {
        auto running = _run();
        QCoro::connect(std::move(running), this, [] {});
    });
}

// Picks the runner, waits for its result and passes it on. The dialog can be destroyed while this
// is suspended, so the sink and the code after the wait check `self` first, and the local
// shared_ptr keeps the runner alive without the dialog's member.
QCoro::Task<void> ExecutionFlowDialog::_run() {
    QPointer<ExecutionFlowDialog> self(this);
    RunLogSink sink;
    sink.add = [self](const QString& kind, const QString& text, const std::optional<QString>& details) {
        if (self) self->_addEntry(kind, text, details);
    };
    std::optional<norbrel_api::ServerApiClient> client;
    // `client` stays empty without a scope or outside server mode, and an empty client selects the
    // local run.
    if (_scope && _scope->serverMode().isRemote()) client = _scope->serverMode().serverApiClient();
    bool success = false;
    if (client) {
        auto remote = std::make_shared<RemoteRun>(_task, *client, sink);
        // Stored before run() is called, so _cancelRun and the wording in askToCancel can see the
        // runner from its first step on.
        _remote = remote;
        auto running = remote->run();
        success = co_await running;
    } else {
        auto local = std::make_shared<LocalRun>(_task, sink);
        _local = local;
        auto running = local->run();
        success = co_await running;
    }
    if (!self) co_return;
    _finish(success);
}

// The order matters. The flags come first because _updateState reads them; it enables the close
// button, and Qt gives no focus to a disabled widget. The signal comes last, so its receivers find
// isFinished() and succeeded() already set.
void ExecutionFlowDialog::_finish(bool success) {
    _finished = true;
    _succeeded = success;
    _updateState();
    _close->setFocus(Qt::OtherFocusReason);
    Q_EMIT runFinished(success);
}

// Tells whichever runner exists to stop; _run sets one of the two members, never both. The first
// test is needed because the run may have ended while the question was open.
void ExecutionFlowDialog::_cancelRun() {
    if (_finished) return;
    norbrel::log.info(QStringLiteral("[ExecDialog] Run cancelled by the user: ") + _task.name());
    _cancel->setEnabled(false);
    if (_local) _local->cancel();
    if (_remote) {
        // The poll stops now; the server run goes on unless the server takes the cancel.
        const std::shared_ptr<RemoteRun> remote = _remote;
        remote->cancel();
        _addEntry(QStringLiteral("info"),
                  L::of().vbStoppingServerRun().arg(
                      std::chrono::duration_cast<std::chrono::seconds>(RemoteRun::kCancelTimeout).count()));
        QPointer<ExecutionFlowDialog> self(this);
        // The answer is an optional error: a value means the request failed and is appended to the
        // message, an empty one means it was sent. It can arrive after _finish and is still
        // logged, since _addEntry does not look at _finished.
        auto cancelling = remote->cancelOnServer();
        QCoro::connect(std::move(cancelling), this, [self](const std::optional<QString>& error) {
            if (!self) return;
            if (error) self->_addEntry(QStringLiteral("error"), L::of().vbCancelSendFailed() + *error);
            else self->_addEntry(QStringLiteral("info"), L::of().vbCancelSent());
        });
    }
}

// The run goes on while the question is open, so log entries can keep arriving behind it. If the
// run ends meanwhile, a late yes does nothing, because _cancelRun tests _finished again.
QCoro::Task<void> ExecutionFlowDialog::askToCancel() {
    // One question at a time: nothing while another dialog stands above this one.
    if (_finished || DialogLayer::of(this).topDialog() != this) co_return;
    QPointer<ExecutionFlowDialog> self(this);
    ConfirmOptions o;
    o.title = lookedUp(&L::runCancelTheRun);
    // In server mode the run is the server's: the question says what a cancel does there.
    o.text = lookedUp(_remote ? &L::runCancelQuestionServerText : &L::runCancelQuestionText);
    o.confirmLabel = lookedUp(&L::runCancelRun);
    o.cancelLabel = lookedUp(&L::runKeepRunning);
    o.destructive = true;
    auto asking = ConfirmDialog::ask(this, o);
    const bool yes = co_await asking;
    if (!self) co_return;
    if (yes) _cancelRun();
}

// Esc is used up here and not passed to the base class: it closes a finished dialog at once and
// asks the question during a run. Other keys go to the base class.
void ExecutionFlowDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        if (_finished) {
            done();
            return;
        }
        auto asking = askToCancel();
        QCoro::connect(std::move(asking), this, [] {});
        return;
    }
    AdaptiveDialogFrame::keyPressEvent(event);
}

// Holds back the close of the surrounding window during a run. ignore() tells Qt that the close
// was refused, and returning true keeps the event from the window's own handler, which could
// accept it again. After the run the event goes on to the base class filter.
bool ExecutionFlowDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _window && event->type() == QEvent::Close && !_finished) {
        event->ignore();
        auto asking = askToCancel();
        QCoro::connect(std::move(asking), this, [] {});
        return true;
    }
    return AdaptiveDialogFrame::eventFilter(watched, event);
}

void ExecutionFlowDialog::_copyLog() {
    Clipboard::setText(_log->model().toPlainText());
    SnackBar::show(this, L::of().runLogCopied(), SnackKind::neutral, SnackDuration::twoSeconds);
}

// Rows without details, and rows outside the list such as -1, open nothing. The dialog's
// constructor puts the text into its own view, so the reference into the log's entries is not
// needed once new entries can be appended.
void ExecutionFlowDialog::_openDetails(int row) {
    const auto& entries = _log->model().entries();
    if (row < 0 || row >= static_cast<int>(entries.size()) || !entries[static_cast<size_t>(row)].details) return;
    const LogEntry& e = entries[static_cast<size_t>(row)];
    auto* dialog = new DetailsDialog(e.kind == LogKind::system ? &L::runSystemPrompt : &L::runFullResult, *e.details);
    AdaptiveDialogFrame::present(this, dialog);
}

} // namespace norbrel
