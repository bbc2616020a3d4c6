/*
 * Shows one workflow task as cards on a canvas, lets the user change it, and runs it here or on a
 * server with a live log. The cards' add and delete actions go through _saveChange, which reads
 * the stored task again, applies a change function to it, writes the result and passes it to
 * _setTask for redrawing. A run reports back through _addEntry and setNodeState, and _isExecuting
 * decides what the actions offer meanwhile. The coroutines keep a QPointer to the page and test it
 * after a co_await before touching members, as the page can be destroyed while they are suspended.
 * Size changes lead to _syncLayout, which picks the orientation and then places the log window.
 */
#include "norbrel/screens/visual_builder/visual_builder_screen.h"

#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/screens/agent_edit/agent_edit_screen.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/screens/visual_builder/log_window.h"
#include "norbrel/screens/workflows/local_run.h"
#include "norbrel/screens/workflows/remote_run.h"
#include "norbrel/screens/workflows/workflow_edit_screen.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/relabel.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/navigator.h"
#include "norbrel/widgets/page_header.h"
#include "norbrel/widgets/screen_registry.h"
#include "norbrel/widgets/snack_bar.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/error_text.h"

#include <QAction>
#include <QCoroSignal>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>

namespace norbrel {

using norbrel_api::Agent;
using norbrel_api::Edge;
using norbrel_api::WorkflowTask;
using visual_builder::CardAction;

namespace {

// Starts a coroutine that nobody awaits and logs a std::exception that escapes it. The inner
// lambda takes the task and the name as parameters, not captures: parameters move into the
// coroutine's frame, while captures would die with the temporary lambda. `what` is kept as a bare
// pointer, so pass a string literal.
void launch(QCoro::Task<void> task, const char* what) {
    [](QCoro::Task<void> t, const char* name) -> QCoro::Task<void> {
        try {
            co_await t;
        } catch (const std::exception& e) {
            qWarning("[VisualBuilder] %s failed: %s", name, qPrintable(mcp_core::errorText(e)));
        }
    }(std::move(task), what);
}

// A kind not listed here, "info" among them, becomes LogKind::info, so an unknown kind still gives
// a visible line.
LogKind logKindOf(const QString& kind) {
    if (kind == QLatin1String("system")) return LogKind::system;
    if (kind == QLatin1String("assistant")) return LogKind::assistant;
    if (kind == QLatin1String("tool")) return LogKind::tool;
    if (kind == QLatin1String("success")) return LogKind::success;
    if (kind == QLatin1String("error")) return LogKind::error;
    return LogKind::info;
}

// The clipboard form of the builder's log: each entry's line, its details
// after a "Details:" line, an empty line; the whole trimmed.
QString builderCopyText(const std::vector<LogEntry>& entries) {
    QString out;
    for (const LogEntry& e : entries) {
        out += LogModel::lineOf(e) + QLatin1Char('\n');
        if (e.details && !e.details->isEmpty()) out += QStringLiteral("Details:\n") + *e.details + QLatin1Char('\n');
        out += QLatin1Char('\n');
    }
    // With no entries this is an empty string, which _copyLogsToClipboard takes to mean there is
    // nothing to copy.
    return out.trimmed();
}

QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

QString flagText(bool b) { return b ? L::of().vbFlagTrue() : L::of().vbFlagFalse(); }

} // namespace

// ---- registration ----

void VisualBuilderScreen::registerScreen(ScreenRegistry& registry) {
    registry.registerScreen(
        QString::fromLatin1(screens::kVisualBuilderScreen), [](const ScreenArgs& args, QWidget* parent) -> QWidget* {
            // Scope given in the arguments wins over the current one; with neither, there is
            // nothing to read the task from and the registry gets nullptr.
            AppScope* scope = args.scope ? args.scope : AppScope::current();
            if (!scope) return nullptr;
            const QString id = args.options.value(QStringLiteral("taskId")).toString();
            // The list holds summaries: the whole task is read now. Until it is
            // there the page shows a stand-in under the listed name (empty when
            // the list does not have it yet), and nothing of it is ever saved.
            QString name;
            for (const norbrel_api::TaskSummary& t : scope->taskList().tasks())
                if (t.id() == id) name = t.name();
            auto* screen = new VisualBuilderScreen(
                *scope, WorkflowTask(id, name, QString(), norbrel_api::ExecutionPlan(QStringLiteral("@manual"))),
                parent);
            // Must be false before the reload starts, because a QCoro task runs at once up to its
            // first suspension. While it is false _saveChange refuses to write, and a failed read
            // shows the message with the reload button.
            screen->_stored = false;
            launch(screen->_reloadTask(), "reload");
            return screen;
        });
}

// ---- construction ----

VisualBuilderScreen::VisualBuilderScreen(AppScope& scope, WorkflowTask task, QWidget* parent)
    : QWidget(parent), _scope(scope), _task(std::move(task)) {
    setObjectName(QStringLiteral("visualBuilderScreen"));
    const L& l = L::of(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _header = new PageHeader(l.vbTitle() + _task.name(), this);
    column->addWidget(_header);
    _body = new QWidget(this);
    column->addWidget(_body, 1);
    auto* bodyLayout = new QVBoxLayout(_body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    _canvas = new visual_builder::BuilderCanvas(*this, _body);
    bodyLayout->addWidget(_canvas);
    // A child of the body but not in its layout, so it floats over the canvas and _placeLogWindow
    // positions it by hand.
    _logWindow = new visual_builder::LogWindow(_body);
    _logWindow->hide();
    // Points into the view's own model: the run's entries, the floating window and the log dialogs
    // all draw on this one list.
    _log = &_logWindow->view()->model();
    _logWindow->view()->setCopyFormat(builderCopyText);
    connect(_logWindow->view(), &LogView::copied, this, [this](bool anything) {
        const L& lt = L::of(this);
        SnackBar::show(this, anything ? lt.vbLogsCopied() : lt.vbNoLogEntriesToCopy());
    });
    connect(_logWindow->closeButton(), &QAbstractButton::clicked, this, [this] {
        // Closing changes the flag alone. _placeLogWindow then hides the card and gives its strip
        // back to the canvas, while the entries and a dragged position are kept for the next
        // opening.
        _isLogWindowVisible = false;
        _placeLogWindow();
    });
    _logWindow->onDragged = [this](QPoint wanted, bool finished) {
        // Within the page's body, so that no part of it leaves the main window.
        const QPoint at = visual_builder::LogWindow::clampedPosition(wanted, _body->size(), _logWindow->size());
        // Once these two are set the card counts as dragged, and _placeLogWindow lets it float
        // there instead of docking it at the right edge.
        _logWindowLeft = at.x();
        _logWindowTop = at.y();
        _logWindow->move(at);
        // During the drag the card is simply moved. At the end the full placement runs, which
        // gives a formerly docked card its full width again and frees the strip it had reserved.
        if (finished) _placeLogWindow();
    };

    const QColor fg = palette().color(QPalette::WindowText);
    _addAction = new QAction(glyphIcon(Glyph::plus, fg), l.vbAddAgentTooltip(), this);
    _addAction->setObjectName(QStringLiteral("addAgentAction"));
    _addAction->setToolTip(l.vbAddAgentTooltip());
    _addAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    _refreshAction = new QAction(glyphIcon(Glyph::reload, fg), l.vbRefreshView(), this);
    _refreshAction->setObjectName(QStringLiteral("refreshAction"));
    _refreshAction->setShortcut(QKeySequence(Qt::Key_F5));
    _runAction = new QAction(this);
    _runAction->setObjectName(QStringLiteral("runAction"));
    _runAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    _logAction = new QAction(glyphIcon(Glyph::fileText, fg), l.vbShowExecutionLog(), this);
    _logAction->setObjectName(QStringLiteral("logAction"));
    _logAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    for (QAction* a : {_addAction, _refreshAction, _runAction, _logAction}) {
        // Keeps the keys to this page and its children, so another page in the same window can
        // bind the same ones without an ambiguous shortcut. The context is judged by the widgets
        // the action was added to, hence addAction on the page itself.
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(a);
        _header->addAction(a);
    }
    connect(_addAction, &QAction::triggered, this, [this] { launch(_addAgent(), "add"); });
    connect(_refreshAction, &QAction::triggered, this, [this] { launch(_refreshView(), "refresh"); });
    connect(_runAction, &QAction::triggered, this, [this] {
        // One action both starts and cancels; the choice is made when it is triggered, and
        // _updateActions keeps its text and icon in step.
        if (_isExecuting) launch(_cancelTaskExecution(), "cancel");
        else launch(_executeTask(), "run");
    });
    connect(_logAction, &QAction::triggered, this, &VisualBuilderScreen::_showLogWindow);
    const auto zoomKey = [this](QKeySequence key, std::function<void()> f) {
        auto* s = new QShortcut(key, this);
        s->setContext(Qt::WidgetWithChildrenShortcut);
        connect(s, &QShortcut::activated, this, std::move(f));
    };
    // Ctrl with "=" zooms in as well as Ctrl with "+", since on many keyboards plus is the shifted
    // equals key. The factors are inverses, so one step in and one out cancel: 1.25 * 0.8 = 1.
    zoomKey(QKeySequence(Qt::CTRL | Qt::Key_Equal), [this] { _canvas->zoomBy(1.25); });
    zoomKey(QKeySequence(Qt::CTRL | Qt::Key_Plus), [this] { _canvas->zoomBy(1.25); });
    zoomKey(QKeySequence(Qt::CTRL | Qt::Key_Minus), [this] { _canvas->zoomBy(0.8); });
    zoomKey(QKeySequence(Qt::CTRL | Qt::Key_0), [this] { _canvas->setScale(1.0); });
    // A flow driven from outside reads where the cards and the log window stand.
    connect(_canvas, &visual_builder::BuilderCanvas::viewChanged, this, [this](const QString& cause) {
        log.debug(QStringLiteral("[VisualBuilder] View after ") + cause + QStringLiteral(": ") + geometryText());
    });
    // The run action was created without text or icon; this gives it both.
    _updateActions();
    // A first drawing in the horizontal layout, before the real window width is known. The
    // _syncLayout call in showEvent rebuilds it if the window turns out to be narrow.
    _canvas->rebuild(true);
    // The actions (and the header's buttons that show them) and the title in a new language.
    mcp_ui_core::onLanguageChange(this, [this] {
        const L& lt = L::of(this);
        _addAction->setText(lt.vbAddAgentTooltip());
        _addAction->setToolTip(lt.vbAddAgentTooltip());
        _refreshAction->setText(lt.vbRefreshView());
        _logAction->setText(lt.vbShowExecutionLog());
        _updateActions();
    });
}

// The coroutine in _executeTask holds its own shared_ptr to the run, so the run object outlives
// this page until run() has returned.
VisualBuilderScreen::~VisualBuilderScreen() {
    // A run still under way goes on without this page; stop it.
    if (_localRun) _localRun->cancel();
}

// ---- layout ----

int VisualBuilderScreen::_windowWidth() const { return window() ? window()->width() : width(); }
int VisualBuilderScreen::_windowHeight() const { return window() ? window()->height() : height(); }

void VisualBuilderScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A page can be shown again under another window, so the resize filter moves along with it.
    // When the page is itself the window no filter is needed, as resizeEvent already covers it.
    if (window() != _watchedWindow) {
        if (_watchedWindow) _watchedWindow->removeEventFilter(this);
        _watchedWindow = window();
        if (_watchedWindow && _watchedWindow != this) _watchedWindow->installEventFilter(this);
    }
    if (auto* nav = Navigator::of(this)) {
        QPointer<VisualBuilderScreen> self(this);
        // A leave during a run stops it and waits a few seconds at most: the
        // server's answer to the cancel and the poll under way; the page goes
        // whether or not the server answers.
        nav->setLeaveGuard(this, [self]() -> QCoro::Task<bool> {
            if (self && self->_isExecuting) {
                // Rounded up to whole seconds, so that the message doesn't announce less than the
                // limit: 2500 ms would be shown as 3.
                SnackBar::show(self, L::of().vbLeavingAfterStop().arg(
                                         std::chrono::ceil<std::chrono::seconds>(kLeaveLimit).count()));
                QElapsedTimer waited;
                waited.start();
                auto cancelling = self->_cancelTaskExecution();
                co_await cancelling;
                if (self) {
                    // The time spent on the cancel counts against the limit. With a limit of 5 s,
                    // a cancel that took 2 s leaves 3 s for the run to end, and one that took 6 s
                    // leaves 0 rather than a negative wait.
                    const std::chrono::milliseconds left = std::max(
                        kLeaveLimit - std::chrono::milliseconds(waited.elapsed()), std::chrono::milliseconds(0));
                    auto finishing = self->runFinished(left);
                    co_await finishing;
                }
            }
            // The guard delays a leave but doesn't refuse it.
            co_return true;
        });
    }
    _syncLayout(false);
    // The page may still be given its final size after this: the canvas
    // shows the graph again at every resize until the user moves the view.
    QTimer::singleShot(0, this, [this] {
        if (!_canvas->isPlacedByUser()) _canvas->showGraph();
    });
}

void VisualBuilderScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _syncLayout(false);
}

bool VisualBuilderScreen::eventFilter(QObject* watched, QEvent* event) {
    // The window can change its width without the page being resized by the same step, so both are
    // watched. The event is passed on, not consumed.
    if (watched == _watchedWindow && event->type() == QEvent::Resize) _syncLayout(false);
    return QWidget::eventFilter(watched, event);
}

// Rebuilds the canvas when the orientation flips. `force` rebuilds it in the same orientation too,
// which _setTask needs because there the cards have changed and not the width.
void VisualBuilderScreen::_syncLayout(bool force) {
    const bool horizontal = visual_builder::horizontalLayoutFor(_windowWidth());
    if (force || horizontal != _canvas->isHorizontal()) _canvas->rebuild(horizontal);
    _placeLogWindow();
}

// Shows, hides, sizes and places the log card from the flag, the body's size and the dragged
// position. Call it after any of these changes; it can be repeated without harm, as it works
// everything out afresh.
void VisualBuilderScreen::_placeLogWindow() {
    using visual_builder::LogWindow;
    const bool wide = visual_builder::horizontalLayoutFor(_windowWidth());
    // On a narrow window the card is hidden but the flag keeps its value, so the card comes back
    // when the window widens. Clearing _loggedLogWindow makes the next showing get logged even if
    // it is at the same place.
    if (!wide || !_isLogWindowVisible) {
        _logWindow->hide();
        _canvas->reserveRight(0);
        _loggedLogWindow = QRect();
        return;
    }
    // Measured in the page's body, which lies inside the main window whatever
    // stands beside the page (the sidebar): the whole card stays visible.
    const QSize area = _body->size();
    // The body's height less a gap above and below, within the card's limits. With a gap of 10, a
    // body 300 high gives 280, one 900 high is held at 480 and one 150 high at 200.
    _logWindow->setFixedHeight(
        std::clamp(area.height() - 2 * kLogWindowGap, LogWindow::kMinHeight, LogWindow::kHeight));
    const bool dragged = _logWindowLeft && _logWindowTop;
    // Where it opens by itself it stands beside the canvas, which gives up
    // that strip, so no card lies under it. On a narrow page it narrows (and
    // comes closer to the edge) to leave the canvas its room; where the user
    // put it, it floats at its full width.
    int width = LogWindow::kWidth;
    int rightGap = 40;
    if (!dragged) {
        // The width left for the card once the canvas has its minimum and both gaps are taken off.
        // With a canvas minimum of 500 and a kLogWindowGap of 10, a body 900 wide gives 900 - 500
        // - 40 - 10 = 350.
        const auto fitting = [&](int gap) {
            return std::clamp(area.width() - kMinCanvasWidth - gap - kLogWindowGap, LogWindow::kMinWidth,
                              LogWindow::kWidth);
        };
        width = fitting(rightGap);
        // True when even the narrowest card leaves the canvas too little. With the same numbers a
        // body 800 wide gives a card of 280 and a canvas of 470, so the right gap drops from 40 to
        // 10; the card stays at 280 and the canvas gets its 500.
        if (area.width() - width - rightGap - kLogWindowGap < kMinCanvasWidth) {
            rightGap = kLogWindowGap;
            width = fitting(rightGap);
        }
    }
    // Height and width are both fixed before the position is worked out, since the clamping below
    // reads the card's size.
    _logWindow->setFixedWidth(width);
    // Docked in a body 1200 wide, a card of 400 with a gap of 40 starts at 760. The top comes from
    // the window's height: 900 gives 250, while 600 gives -50, which the clamping raises to 0.
    const QPoint wanted = dragged ? QPoint(*_logWindowLeft, *_logWindowTop)
                                  : QPoint(area.width() - width - rightGap, _windowHeight() - 650);
    const QPoint at = LogWindow::clampedPosition(wanted, area, _logWindow->size());
    _logWindow->move(at);
    _logWindow->show();
    _logWindow->raise();
    // The docked card reserves everything from one gap left of it to the body's right edge: 1200 -
    // 760 + 10 = 450. A dragged card reserves nothing and may cover cards of the graph.
    _canvas->reserveRight(dragged ? 0 : std::max(0, area.width() - at.x() + kLogWindowGap));
    const QRect placed(_logWindow->mapTo(window(), QPoint(0, 0)), _logWindow->size());
    // Layout passes come in quick succession during a resize; comparing with the last logged
    // rectangle writes a line only when the card has really changed its place or size.
    if (placed != _loggedLogWindow) {
        _loggedLogWindow = placed;
        log.debug(QStringLiteral("[VisualBuilder] Log window shown: ") + geometryText());
    }
}

QString VisualBuilderScreen::geometryText() const {
    const auto rectText = [](const QRect& r) {
        return QStringLiteral("%1,%2,%3,%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    QWidget* top = window();
    QWidget* viewport = _canvas->viewport();
    // Positions in the text are relative to the top-level window's corner, so the viewport's
    // origin is added to what the canvas maps from its scene.
    const QPoint origin = viewport->mapTo(top, QPoint(0, 0));
    QStringList cards;
    for (const auto& [id, rect] : _canvas->nodeSceneRects())
        cards << id + QLatin1Char(' ') + rectText(_canvas->mapFromScene(rect).boundingRect().translated(origin));
    const QString logWindow = _logWindow->isVisible()
                                  ? rectText(QRect(_logWindow->mapTo(top, QPoint(0, 0)), _logWindow->size()))
                                  : QStringLiteral("hidden");
    // The cards come last on purpose of order: a chained arg() fills the lowest marker still in
    // the string, so text from an id that looks like a marker has no later value left to pick up.
    return QStringLiteral("scale %1; window %2x%3; view %4; log %5; entries %6; cards %7")
        .arg(_canvas->scale(), 0, 'f', 3)
        .arg(top->width())
        .arg(top->height())
        .arg(rectText(QRect(origin, viewport->size())))
        .arg(logWindow)
        .arg(_log->entries().size())
        .arg(cards.join(QStringLiteral(" | ")));
}

QCoro::Task<void> VisualBuilderScreen::_refreshView() {
    QPointer<VisualBuilderScreen> self(this);
    auto reloading = _reloadTask();
    co_await reloading;
    // The graph is fitted after the read whether or not it brought a new task, as _reloadTask
    // reports its own failures and returns normally.
    if (self) self->_canvas->fitGraph();
}

// Call after a change to _isExecuting or _task. Adding and refreshing are blocked during a run;
// the run action stays enabled because it is then the way to cancel.
void VisualBuilderScreen::_updateActions() {
    const L& l = L::of(this);
    _addAction->setEnabled(!_isExecuting);
    _refreshAction->setEnabled(!_isExecuting);
    const QString runText = _isExecuting ? l.vbCancelExecution() : l.vbExecuteTask();
    _runAction->setText(runText);
    _runAction->setToolTip(runText);
    _runAction->setIcon(_isExecuting ? glyphIcon(Glyph::close, QColor(0xF4, 0x43, 0x36))
                                     : glyphIcon(Glyph::play, QColor(0x4C, 0xAF, 0x50)));
    _header->setTitle(l.vbTitle() + _task.name());
}

// Puts another task on screen. The member is replaced before the forced rebuild, so that what is
// redrawn comes from the new task. References into the old _task.agents() dangle after this, so
// callers that suspend keep copies.
void VisualBuilderScreen::_setTask(WorkflowTask task) {
    _task = std::move(task);
    _updateActions();
    _syncLayout(true);
}

bool VisualBuilderScreen::anyRunning() const {
    for (auto it = _nodeStates.begin(); it != _nodeStates.end(); ++it)
        if (it.value() == QLatin1String("running")) return true;
    return false;
}

// Records the state of one agent and redraws its card. The root card is redrawn as well when the
// agent enters or leaves "running": "running" to "success" does so, "success" to "inactive"
// doesn't. The old state has to be read before the insert overwrites it.
void VisualBuilderScreen::setNodeState(const QString& agentId, const QString& state) {
    const bool rootMayChange =
        state == QLatin1String("running") || _nodeStates.value(agentId) == QLatin1String("running");
    _nodeStates.insert(agentId, state);
    // A flow driven from outside sees the cards change through the log.
    log.debug(QStringLiteral("[VisualBuilder] Node state: ") + agentId + QLatin1Char(' ') + state);
    _canvas->refreshNode(agentId);
    if (rootMayChange) _canvas->refreshNode(QString::fromLatin1(visual_builder::kRootId));
}

// ---- cards ----

std::pair<QString, QString> VisualBuilderScreen::_resolveLlmInfo(const Agent& agent) {
    // Finds the names to show in three steps: the agent's own configuration, then the second
    // configured model if the provider reads "llm2", then the first one if no provider is known.
    // An empty model at the end is shown as "default".
    QString provider, model;
    if (agent.llmConfig()) {
        provider = agent.llmConfig()->provider();
        model = agent.llmConfig()->model();
    }
    const LlmSettingsService& settings = LlmSettingsService::instance();
    if (provider.toLower() == QLatin1String("llm2")) {
        provider = configKey(settings.llm2().provider);
        if (model.isEmpty()) model = settings.llm2().model;
    }
    // Provider and model are taken as a pair here, so a model the agent names without a provider
    // gives way to the one from the settings.
    if (provider.isEmpty()) {
        provider = configKey(settings.llm1().provider);
        model = settings.llm1().model;
    }
    static const std::pair<const char*, const char*> kLabels[] = {
        {"gemini", "Gemini"},    {"openai", "OpenAI"}, {"claude", "Claude"},
        {"mistral", "Mistral"},  {"ollama", "Ollama"}, {"openai_compatible", "OpenAI-Compatible"},
        {"embedded", "Embedded"}};
    // The fallback for a provider missing from the table: "abc" is shown as "ABC".
    QString label = provider.toUpper();
    for (const auto& [key, name] : kLabels)
        if (provider == QLatin1String(key)) label = QString::fromLatin1(name);
    return {label, model.isEmpty() ? QStringLiteral("default") : model};
}

// Gives the channel's label and its detail lines. The first channel that is set wins, in the order
// download, SFTP, email, Slack, WhatsApp, push, so an agent with both email and Slack shows email.
// Optional texts count as unset both when absent and when empty, and then a default label stands
// in for them.
std::pair<QString, QStringList> VisualBuilderScreen::outputChannelOf(const Agent& agent) {
    const L& l = L::of();
    const auto& n = agent.notification();
    if (const auto& d = n.download())
        return {l.vbChannelFile(),
                {l.vbDownloadPath() +
                     (d->downloadPath().value_or(QString()).isEmpty() ? l.vbDefaultDownloads() : *d->downloadPath()),
                 l.vbFileNamePattern() + (d->fileNamePattern().value_or(QString()).isEmpty()
                                              ? QStringLiteral("result_{date}.txt")
                                              : *d->fileNamePattern()),
                 l.vbZipOutput() + flagText(n.zipOutputFiles()), l.vbAddLog() + flagText(n.addExecutionLog())}};
    if (const auto& s = n.sftpOutput())
        return {l.vbChannelSftp(),
                {l.vbRemotePath() + s->remotePath(), l.vbUseGlobalSettings() + flagText(s->useConfiguredSshServer()),
                 l.vbCustomHost() + (s->useConfiguredSshServer() ? l.vbNo() : s->host())}};
    if (const auto& e = n.email())
        return {l.vbChannelEmail(),
                {l.vbSendTo() + e->recipients().join(QStringLiteral(", ")),
                 l.vbSubject() + (e->subject().value_or(QString()).isEmpty() ? l.vbAutoGenerated() : *e->subject()),
                 l.vbSendCondition() + e->sendCondition()}};
    if (const auto& s = n.slack())
        return {l.vbChannelSlack(),
                {l.vbChannel() +
                     (s->overrideChannel().value_or(QString()).isEmpty() ? l.vbGlobalDefault() : *s->overrideChannel()),
                 l.vbSendCondition() + s->sendCondition()}};
    if (const auto& w = n.whatsApp())
        return {l.vbChannelWhatsApp(),
                {l.vbRecipient() + (w->overrideRecipient().value_or(QString()).isEmpty() ? l.vbGlobalDefault()
                                                                                         : *w->overrideRecipient()),
                 l.vbSendCondition() + w->sendCondition()}};
    if (const auto& p = n.push())
        return {l.vbChannelPush(),
                {l.vbPushTitle() + (p->title().value_or(QString()).isEmpty() ? l.vbAutoGenerated() : *p->title()),
                 l.vbSendCondition() + p->condition()}};
    return {l.vbChannelLocal(), {l.vbNoChannel()}};
}

namespace {

// A dialog with a title, a selectable text and "Close".
void showTextDialog(QWidget* context, const QString& title, const QString& text) {
    auto* dialog = new AdaptiveDialogFrame(DialogOptions{});
    dialog->setObjectName(QStringLiteral("builderTextDialog"));
    auto* heading = new QLabel(title, dialog);
    QFont f = heading->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.2);
    heading->setFont(f);
    dialog->body()->addWidget(heading);
    // A plain text widget shows markup in a prompt as it was typed, and it scrolls when the text
    // is long.
    auto* body = new QPlainTextEdit(text, dialog);
    body->setReadOnly(true);
    body->setObjectName(QStringLiteral("dialogText"));
    dialog->body()->addWidget(body, 1);
    auto* close = makeButton(L::of(context).close(), dialog, QStringLiteral("text"));
    close->setObjectName(QStringLiteral("closeButton"));
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(close);
    dialog->body()->addLayout(row);
    QObject::connect(close, &QPushButton::clicked, dialog, [dialog] { dialog->done(); });
    dialog->setCancelButton(close);
    AdaptiveDialogFrame::present(context, dialog);
}

} // namespace

// Entry point for the buttons on the cards. Slow actions are launched as coroutines and report for
// themselves; the dialogs are opened directly.
void VisualBuilderScreen::cardAction(const QString& nodeId, CardAction action) {
    const auto& agents = _task.agents();
    // Stays -1 if no agent has this id, and the actions that need an agent then do nothing.
    // Editing the task and adding an agent don't look at it.
    int index = -1;
    for (std::size_t i = 0; i < agents.size(); ++i)
        if (agents[i].id() == nodeId) index = int(i);
    const L& l = L::of(this);
    switch (action) {
    case CardAction::editTask: launch(_openOrchestratorEditor(), "edit"); return;
    case CardAction::addAgent: launch(_addAgent(), "add"); return;
    case CardAction::configure:
        if (index >= 0) launch(_openAgentEditor(index), "configure");
        return;
    case CardAction::deleteAgent:
        // Greater than 0, not at least 0: the first agent can't be deleted from its card.
        if (index > 0) launch(_deleteAgent(index), "delete");
        return;
    case CardAction::showPrompt:
        if (index >= 0) {
            const Agent& a = agents[std::size_t(index)];
            showTextDialog(this, l.vbPromptTitle() + a.name(), a.prompt().isEmpty() ? l.vbNoPromptSet() : a.prompt());
        }
        return;
    case CardAction::showChannel:
        if (index >= 0) {
            const auto [name, details] = outputChannelOf(agents[std::size_t(index)]);
            showTextDialog(this, l.vbOutputChannelTitle() + name, details.join(QLatin1Char('\n')));
        }
        return;
    case CardAction::showLogs:
        if (index >= 0) _showAgentLogs(agents[std::size_t(index)]);
        return;
    }
}

// ---- editing ----

QCoro::Task<void> VisualBuilderScreen::_reloadTask() {
    // Three outcomes: a task that is found replaces the one on screen, a task that is gone leaves
    // the screen alone but blocks saving, and a failed read changes nothing if the task had been
    // read before.
    QPointer<VisualBuilderScreen> self(this);
    std::optional<WorkflowTask> fresh;
    // The error is kept and dealt with after the try block, so that a single test of `self` covers
    // success and failure alike.
    std::optional<QString> error;
    try {
        // The shared_ptr lives in the coroutine's frame and keeps the repository alive while the
        // read is suspended.
        std::shared_ptr<ITaskRepository> repository = _scope.repositories().repository();
        auto reading = repository->getTask(_task.id());
        fresh = co_await reading;
    } catch (...) {
        error = mcp_core::errorText(std::current_exception());
    }
    if (!self) co_return;
    if (error) {
        // A task read before stays on screen as it was. One never read is not
        // known to be gone: the page says the read failed and offers another.
        if (!self->_stored) {
            // Lets _saveChange tell a task that couldn't be read from one that is gone, and pick
            // the matching message.
            self->_readFailed = true;
            self->_showReadFailed(*error);
        }
        co_return;
    }
    self->_readFailed = false;
    // A task that is gone stays on screen as it was, but a save would write it anew under its old id.
    self->_stored = fresh.has_value();
    if (fresh) self->_setTask(std::move(*fresh));
    else self->_updateActions();
}

void VisualBuilderScreen::_showReadFailed(const QString& error) {
    const L& l = L::of(this);
    SnackBar::Message m;
    // An empty error means the cause is no longer at hand: _saveChange calls this for a read that
    // failed earlier.
    m.text = error.isEmpty() ? l.vbReadFailedNoCause() : l.vbReadFailed() + shownError(l, error);
    m.kind = SnackKind::error;
    m.duration = SnackDuration::tenSeconds;
    m.actionLabel = l.reload();
    QPointer<VisualBuilderScreen> self(this);
    // The message may still be on screen when the page is gone, so its button holds a QPointer and
    // not `this`.
    m.action = [self] {
        if (self) launch(self->_reloadTask(), "reload");
    };
    SnackBar::of(this).enqueue(std::move(m));
}

QCoro::Task<bool> VisualBuilderScreen::_saveChange(std::function<WorkflowTask(const WorkflowTask& stored)> change) {
    QPointer<VisualBuilderScreen> self(this);
    // Without a task known to be stored there is nothing to change. The user is told which of the
    // two cases it is, and no read is tried.
    if (!_stored) {
        if (_readFailed) _showReadFailed(QString());
        else SnackBar::show(this, L::of(this).vbTaskGone(), SnackKind::error);
        co_return false;
    }
    // The change is made to the task as stored now, not to the copy on screen:
    // a run recorded meanwhile (its history, its next run times) and what
    // another window saved stay. The editors' save then keeps a run that
    // lands between this read and the write.
    std::optional<WorkflowTask> written;
    std::optional<QString> error;
    try {
        std::shared_ptr<ITaskRepository> repository = _scope.repositories().repository();
        auto reading = repository->getTask(_task.id());
        const std::optional<WorkflowTask> stored = co_await reading;
        // If the page went away during the read, the change is dropped before anything is written.
        if (!self) co_return false;
        if (stored) {
            // `change` gets the stored task and must build its result from that, not from _task.
            // It runs without suspending, between the read and the write.
            written = change(*stored);
            auto saving = _scope.taskList().saveEditedTask(*written, false);
            co_await saving;
        }
    } catch (...) {
        error = mcp_core::errorText(std::current_exception());
    }
    if (!self) co_return false;
    const L& l = L::of(this);
    if (error) {
        SnackBar::show(this, l.vbSaveFailed() + shownError(l, *error), SnackKind::error);
        co_return false;
    }
    // No error and nothing written means the repository had no such task. Clearing _stored makes
    // the next edit stop at the check above without another read.
    if (!written) {
        _stored = false;
        _updateActions();
        SnackBar::show(this, l.vbTaskGone(), SnackKind::error);
        co_return false;
    }
    // The written copy goes on screen as it is, with no second read.
    _setTask(std::move(*written));
    co_return true;
}

QCoro::Task<void> VisualBuilderScreen::_addAgent() {
    // The card's button reaches this without passing through the action, so disabling the action
    // isn't enough to keep it out during a run.
    if (_isExecuting) co_return;
    QPointer<VisualBuilderScreen> self(this);
    QString name;
    const QString prefix = L::of(this).vbAgentNamePrefix();
    // Capturing by reference works because this coroutine stays suspended, with its frame intact,
    // until _saveChange is done. The name is filled in there and used in the message afterwards.
    const auto add = [&name, &prefix](const WorkflowTask& stored) {
        const auto& agents = stored.agents();
        // Numbered from the stored task and not from the one on screen: with three agents stored
        // the new one gets number 4.
        name = prefix + QString::number(agents.size() + 1);
        Agent::Options o;
        o.memoryScope = QStringLiteral("workflow_shared");
        Agent agent(newId(), name, QString(), o);
        std::vector<Edge> edges = stored.edges();
        if (!agents.empty()) {
            const QString last = agents.back().id();
            // The new agent is chained to the last one unless that one already leads somewhere. In
            // A to B, adding C gives B to C; if B already has an outgoing edge, C starts
            // unconnected. The very first agent gets no edge.
            const bool hasOutgoing =
                std::any_of(edges.begin(), edges.end(), [&](const Edge& e) { return e.sourceAgentId() == last; });
            if (!hasOutgoing)
                edges.emplace_back(newId(), last, QStringLiteral("task_result"), QStringLiteral("sequential"),
                                   QString(), agent.id());
        }
        std::vector<Agent> list = agents;
        list.push_back(agent);
        WorkflowTask::Changes c;
        c.agents = std::move(list);
        c.edges = std::move(edges);
        return stored.copyWith(c);
    };
    auto saving = _saveChange(add);
    const bool saved = co_await saving;
    // Failures have been reported by _saveChange already, so silence is right here when `saved` is
    // false.
    if (saved && self) SnackBar::show(self, L::of(self).vbAddedNewAgent() + name);
}

QCoro::Task<void> VisualBuilderScreen::_deleteAgent(int index) {
    if (index < 0 || std::size_t(index) >= _task.agents().size()) co_return;
    QPointer<VisualBuilderScreen> self(this);
    const L& l = L::of(this);
    // A copy, because _task may be replaced while the question is open and a reference into its
    // agents would then dangle.
    const Agent agent = _task.agents()[std::size_t(index)];
    ConfirmOptions o;
    o.title = lookedUp(&L::vbDeleteAgentTitle);
    o.text = l.vbDeleteAgentQuestion() + QStringLiteral(" \"") + agent.name() + QStringLiteral("\"?");
    o.confirmLabel = lookedUp(&L::vbDelete);
    o.destructive = true;
    auto asking = ConfirmDialog::ask(this, o);
    const bool confirmed = co_await asking;
    if (!confirmed || !self) co_return;
    // By id: the stored task may hold its agents in another order by now.
    const QString id = agent.id();
    const auto remove = [id](const WorkflowTask& stored) {
        std::vector<Agent> agents;
        for (const Agent& a : stored.agents())
            if (a.id() != id) agents.push_back(a);
        // Edges that start or end at the agent go with it, and its neighbours aren't joined up:
        // deleting B from A to B to C leaves A and C unconnected.
        std::vector<Edge> edges;
        for (const Edge& e : stored.edges())
            if (e.sourceAgentId() != id && e.targetAgentId() != id) edges.push_back(e);
        WorkflowTask::Changes c;
        c.agents = std::move(agents);
        c.edges = std::move(edges);
        return stored.copyWith(c);
    };
    auto saving = self->_saveChange(remove);
    co_await saving;
}

QCoro::Task<void> VisualBuilderScreen::_openOrchestratorEditor() {
    QPointer<VisualBuilderScreen> self(this);
    auto editing = WorkflowEditScreen::open(this, _task);
    const bool saved = co_await editing;
    // This editor returns just whether it saved, so the new content has to be read from the
    // repository.
    if (!saved || !self) co_return;
    auto reloading = self->_reloadTask();
    co_await reloading;
}

QCoro::Task<void> VisualBuilderScreen::_openAgentEditor(int index) {
    // The index is checked and used before the first co_await, while _task is still the one
    // cardAction looked it up in.
    if (index < 0 || index >= int(_task.agents().size())) co_return;
    QPointer<VisualBuilderScreen> self(this);
    auto editing = AgentEditScreen::open(this, _task.agents()[std::size_t(index)], _task);
    std::optional<WorkflowTask> saved = co_await editing;
    if (!saved || !self) co_return;
    // This editor hands the saved task back, so the cards change at once; the reload after it then
    // brings in the state the repository holds.
    self->_setTask(std::move(*saved));
    auto reloading = self->_reloadTask();
    co_await reloading;
}

// ---- log ----

void VisualBuilderScreen::_addEntry(const QString& kind, const QString& text, const std::optional<QString>& details) {
    LogEntry e;
    e.kind = logKindOf(kind);
    // The time at which the entry arrives here. The sink passes no time of its own, so a server
    // run's lines carry this clock too.
    e.time = mcp_core::Clock::instance().now();
    e.text = text;
    e.details = details;
    _logWindow->view()->append(std::move(e));
}

std::vector<LogEntry> VisualBuilderScreen::agentEntries(const std::vector<LogEntry>& entries,
                                                        const QString& agentName) {
    // Entries carry no agent id, so they are matched by name within the text, ignoring case. For
    // an agent "Writer" the texts "[writer] done" and "Step \"Writer\" started" match, while
    // "Writer started" doesn't. Agents with the same name get the same entries.
    const QString name = agentName.toLower();
    const QString bracket = QLatin1Char('[') + name + QLatin1Char(']');
    const QString executing = QStringLiteral("executing step \"") + name + QLatin1Char('"');
    const QString step = QStringLiteral("step \"") + name + QLatin1Char('"');
    std::vector<LogEntry> out;
    for (const LogEntry& e : entries) {
        const QString t = e.text.toLower();
        if (t.contains(bracket) || t.contains(executing) || t.contains(step)) out.push_back(e);
    }
    return out;
}

namespace {

// The log lines of `entries` in a dialog: full screen on narrow windows.
void showLogDialog(QWidget* context, const QString& title, const std::vector<LogEntry>& entries,
                   const QString& emptyText, bool fullScreen, const QString& copyLabel,
                   std::function<void(std::vector<LogEntry>)> copy) {
    DialogOptions options;
    options.maxWidth = 640;
    if (fullScreen) options.fillBelowWidth = 100000;
    auto* dialog = new AdaptiveDialogFrame(options);
    dialog->setObjectName(QStringLiteral("builderLogDialog"));
    auto* heading = new QLabel(title, dialog);
    QFont f = heading->font();
    f.setBold(true);
    heading->setFont(f);
    dialog->body()->addWidget(heading);
    if (entries.empty()) {
        auto* none = new QLabel(emptyText, dialog);
        none->setObjectName(QStringLiteral("emptyLog"));
        none->setAlignment(Qt::AlignCenter);
        none->setMinimumHeight(fullScreen ? 200 : 400);
        dialog->body()->addWidget(none, 1);
    } else {
        auto* view = new LogView(dialog);
        // The view's own button would copy without the page's message, so the dialog's button
        // below calls the `copy` function instead.
        view->copyButton()->hide();
        // The entries are copied into a separate view: the dialog shows the log as it was when
        // opened, and lines a run adds later don't appear in it.
        for (const LogEntry& e : entries) view->model().append(e);
        if (!fullScreen) view->setMinimumSize(600, 400);
        dialog->body()->addWidget(view, 1);
    }
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* copyButton = makeButton(copyLabel, dialog, QStringLiteral("text"));
    copyButton->setObjectName(QStringLiteral("copyLogsButton"));
    row->addWidget(copyButton);
    auto* close = makeButton(L::of(context).close(), dialog, QStringLiteral("text"));
    close->setObjectName(QStringLiteral("closeButton"));
    row->addWidget(close);
    dialog->body()->addLayout(row);
    // Captured by value, since both parameters are references or locals of a function that has
    // returned by the time of the click.
    QObject::connect(copyButton, &QPushButton::clicked, dialog, [entries, copy] { copy(entries); });
    QObject::connect(close, &QPushButton::clicked, dialog, [dialog] { dialog->done(); });
    dialog->setCancelButton(close);
    AdaptiveDialogFrame::present(context, dialog);
}

} // namespace

void VisualBuilderScreen::_showLogWindow() {
    const L& l = L::of(this);
    // A wide window toggles the floating card. A narrow one has no room for it, so the whole log
    // opens in a full-screen dialog and the flag stays as it was.
    if (visual_builder::horizontalLayoutFor(_windowWidth())) {
        _isLogWindowVisible = !_isLogWindowVisible;
        _placeLogWindow();
        return;
    }
    QPointer<VisualBuilderScreen> self(this);
    showLogDialog(this, l.vbExecutionLog(), _log->entries(), l.vbNoLogEntriesYet(), true, l.copy(),
                  [self](std::vector<LogEntry> e) {
                      if (self) self->_copyLogsToClipboard(std::move(e));
                  });
}

void VisualBuilderScreen::_showAgentLogs(const Agent& agent) {
    const L& l = L::of(this);
    const bool wide = visual_builder::horizontalLayoutFor(_windowWidth());
    QPointer<VisualBuilderScreen> self(this);
    showLogDialog(this, wide ? l.vbExecutionLogsFor() + agent.name() : agent.name(),
                  agentEntries(_log->entries(), agent.name()), l.vbNoAgentLogs(), !wide, l.vbCopyLogs(),
                  [self](std::vector<LogEntry> e) {
                      if (self) self->_copyLogsToClipboard(std::move(e));
                  });
}

void VisualBuilderScreen::_copyLogsToClipboard(const std::optional<std::vector<LogEntry>>& customLogs) {
    // Without a list the window's own view does the copying, and its `copied` signal brings up the
    // message connected in the constructor.
    if (!customLogs) {
        _logWindow->view()->copyToClipboard();
        return;
    }
    const QString text = builderCopyText(*customLogs);
    const L& l = L::of(this);
    if (text.isEmpty()) {
        SnackBar::show(this, l.vbNoLogEntriesToCopy());
        return;
    }
    // A view that is never shown, used for its way to the clipboard. Nothing is connected to its
    // `copied` signal, so the message has to be shown here.
    LogView scratch;
    for (const LogEntry& e : *customLogs) scratch.model().append(e);
    scratch.setCopyFormat(builderCopyText);
    scratch.copyToClipboard();
    SnackBar::show(this, l.vbLogsCopied());
}

// ---- runs ----

QCoro::Task<void> VisualBuilderScreen::runFinished(std::chrono::milliseconds limit) {
    // With no run there is no signal to wait for. Nothing suspends between this test and the wait,
    // so runEnded can't slip through in between. The wait ends at the signal or at the limit, and
    // the caller isn't told which.
    if (!_isExecuting) co_return;
    auto ending = qCoro(this, &VisualBuilderScreen::runEnded, limit);
    co_await ending;
}

QCoro::Task<void> VisualBuilderScreen::_executeTask() {
    if (_isExecuting) co_return;
    QPointer<VisualBuilderScreen> self(this);
    // Set before the first co_await, so that a second trigger finds it and turns back or cancels.
    _isExecuting = true;
    _cancelRequested = false;
    _nodeStates.clear();
    _log->clear();
    // A new run opens the log window even if the user had closed it, starting from an emptied log.
    _isLogWindowVisible = true;
    _updateActions();
    _canvas->refreshAll();
    _placeLogWindow();

    // The run works on the task as it is now, whatever is edited meanwhile.
    const WorkflowTask snapshot = _task;
    RunLogSink sink;
    // Both callbacks go through the QPointer, as a run may still report after the page has been
    // destroyed.
    sink.add = [self](const QString& kind, const QString& text, const std::optional<QString>& details) {
        if (self) self->_addEntry(kind, text, details);
    };
    const auto nodeState = [self](const QString& id, const QString& state) {
        if (self) self->setNodeState(id, state);
    };
    std::optional<norbrel_api::ServerApiClient> client;
    if (_scope.serverMode().isRemote()) client = _scope.serverMode().serverApiClient();
    // Whether there is a client, not the mode by itself, decides between server and local run.
    if (client) {
        auto remote = std::make_shared<RemoteRun>(snapshot, *client, sink);
        remote->setNodeObserver(nodeState);
        // Two holders on purpose of lifetime: the member lets _cancelTaskExecution reach the run,
        // and the local pointer keeps the run alive across the co_await if the page goes.
        _remoteRun = remote;
        auto running = remote->run();
        co_await running;
    } else {
        LocalRun::Options options;
        options.builder = LocalRun::BuilderProfile{nodeState};
        auto local = std::make_shared<LocalRun>(snapshot, sink, options);
        _localRun = local;
        auto running = local->run();
        co_await running;
    }
    if (!self) co_return;
    // Dropped before _isExecuting is cleared, so a later cancel can't reach a finished run.
    _localRun.reset();
    _remoteRun.reset();
    // Clean-up: a node still running ended with the run; one never reached is inactive.
    for (auto it = _nodeStates.begin(); it != _nodeStates.end(); ++it)
        if (it.value() == QLatin1String("running")) it.value() = QStringLiteral("error");
    // Goes by the snapshot, since those are the agents that ran. If A succeeded, B was running
    // when the run stopped and C was not reached, the cards end as "success", "error" and
    // "inactive".
    for (const Agent& a : snapshot.agents())
        if (!_nodeStates.contains(a.id())) _nodeStates.insert(a.id(), QStringLiteral("inactive"));
    _isExecuting = false;
    _updateActions();
    _canvas->refreshAll();
    log.debug(QStringLiteral("[VisualBuilder] Run ended"));
    // Comes last, after the flag and the cards are settled: whoever waits in runFinished resumes
    // on it, and a leave that was held back may then go ahead. Keep further use of members above
    // this line.
    Q_EMIT runEnded();
}

// Asks the current run to stop but doesn't wait for its end: _isExecuting stays true until
// _executeTask has come back from the run and tidied up.
QCoro::Task<void> VisualBuilderScreen::_cancelTaskExecution() {
    if (!_isExecuting) co_return;
    QPointer<VisualBuilderScreen> self(this);
    _addEntry(QStringLiteral("error"), L::of().vbCancelRequested());
    _cancelRequested = true;
    if (_remoteRun) {
        // The poll stops now rather than when the server says the run ended
        // (which a gone server never says); the server is asked to stop too.
        const std::shared_ptr<RemoteRun> remote = _remoteRun;
        // Called on the local copy of the pointer, because _executeTask may reset _remoteRun while
        // the request to the server is still awaited.
        remote->cancel();
        _addEntry(QStringLiteral("info"),
                  L::of().vbStoppingServerRun().arg(
                      std::chrono::duration_cast<std::chrono::seconds>(RemoteRun::kCancelTimeout).count()));
        auto cancelling = remote->cancelOnServer();
        const std::optional<QString> error = co_await cancelling;
        if (!self) co_return;
        // The request hands its failure back as a text instead of throwing, and either result
        // becomes a line in the log.
        if (error) self->_addEntry(QStringLiteral("error"), L::of().vbCancelSendFailed() + *error);
        else self->_addEntry(QStringLiteral("error"), L::of().vbCancelSent());
        co_return;
    }
    // Reached when there is no server run. The null test covers a cancel that comes before the
    // local run has been created.
    if (_localRun) _localRun->cancel();
    _addEntry(QStringLiteral("error"), L::of().vbLocalCancelled());
}

} // namespace norbrel
